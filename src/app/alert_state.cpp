// The alert that a change is not yet acknowledged, and its growing series of spoken reminders.
// Everything here runs on the UI thread.

#include <algorithm>
#include <charconv>

#include "alerting/notice_filter.h"
#include "app/quarn_tray_app.h"
#include "common/json.h"
#include "storage/log.h"

namespace quarn {

std::string format_tenths(double seconds) {
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, seconds,
                                      std::chars_format::fixed, 1);
    return std::string(buffer, result.ptr);
}

bool QuarnTrayApp::_sound_enabled() const { return settings.get().sound_enabled; }

bool QuarnTrayApp::_has_unacknowledged_change() const {
    if (!blinking) return false;
    return state.read([](const StateDocument& document) {
        return json_optional_text(document, "fingerprint") !=
               json_optional_text(document, "acknowledged_fingerprint");
    });
}

void QuarnTrayApp::_cancel_sound_reminder() {
    if (!_sound_reminder_job) return;
    seams_.ui.cancel(*_sound_reminder_job);
    _sound_reminder_job.reset();
}

void QuarnTrayApp::suppress_sound_reminder_on_user_action() {
    if (_sound_reminder_job || _has_unacknowledged_change()) {
        append_log("SOUND_REMINDER_SUPPRESSED reason=user_action");
    }
    _sound_reminder_suppressed = true;
    _sound_reminder_started_at.reset();
    _sound_reminder_delay_seconds = SOUND_REMINDER_INITIAL_SECONDS;
    _cancel_sound_reminder();
    // The user is at the PC: what the quiet time held back is not spoken at its end either.
    _quiet_hold.speech = false;
    _quiet_hold.notices.clear();
    // ... and the phone's notification of the change is taken back.
    _clear_phone_notification();
}

void QuarnTrayApp::_queue_sound_reminder_if_needed(bool reset) {
    if (!(_has_unacknowledged_change() && _sound_enabled())) {
        _cancel_sound_reminder();
        _sound_reminder_delay_seconds = SOUND_REMINDER_INITIAL_SECONDS;
        _sound_reminder_started_at.reset();
        _sound_reminder_suppressed = false;
        return;
    }
    if (reset) {
        _sound_reminder_suppressed = false;
        _cancel_sound_reminder();
        _sound_reminder_delay_seconds = SOUND_REMINDER_INITIAL_SECONDS;
        _sound_reminder_started_at = now();
    }
    if (_sound_reminder_suppressed) return;
    if (!_sound_reminder_started_at) _sound_reminder_started_at = now();
    if (_sound_reminder_job) return;
    // Whole milliseconds, fractions cut off, never below a second.
    const auto delay_ms = std::max<std::int64_t>(
        1000, static_cast<std::int64_t>(_sound_reminder_delay_seconds * 1000.0));
    _sound_reminder_job =
        seams_.ui.schedule(std::chrono::milliseconds(delay_ms), [this] { _sound_reminder_tick(); });
}

void QuarnTrayApp::_sound_reminder_tick() {
    _sound_reminder_job.reset();
    if (!(_has_unacknowledged_change() && _sound_enabled())) {
        _sound_reminder_delay_seconds = SOUND_REMINDER_INITIAL_SECONDS;
        _sound_reminder_started_at.reset();
        return;
    }
    if (_sound_reminder_started_at &&
        now() - *_sound_reminder_started_at >=
            std::chrono::seconds(static_cast<std::int64_t>(SOUND_REMINDER_MAX_SECONDS))) {
        append_log("SOUND_REMINDER_STOP reason=max_duration");
        _sound_reminder_suppressed = true;
        _sound_reminder_started_at.reset();
        _sound_reminder_delay_seconds = SOUND_REMINDER_INITIAL_SECONDS;
        return;
    }
    const std::vector<NoticeItem> to_remind = _alert_items();
    if (to_remind.empty() && _notice_filter_active()) {
        // Nothing that the filter lets through (a series started by switching the sound on).
        _sound_reminder_delay_seconds = SOUND_REMINDER_INITIAL_SECONDS;
        _sound_reminder_started_at.reset();
        return;
    }
    if (_in_quiet_hours()) {
        _hold_reminder();  // the series waits for the end of the quiet time
        return;
    }
    append_log("SOUND_REMINDER_TICK delay_seconds=" + format_tenths(_sound_reminder_delay_seconds));
    _announce_new_messages_async(to_remind);
    _sound_reminder_delay_seconds = std::min(_sound_reminder_delay_seconds * SOUND_REMINDER_MULTIPLIER,
                                             SOUND_REMINDER_MAX_SECONDS);
    _queue_sound_reminder_if_needed(/*reset=*/false);
}

std::vector<NoticeItem> QuarnTrayApp::_alert_items() const {
    if (!_new_message_items.empty()) return _new_message_items;
    // With a filter set, only notices that passed it are spoken of.
    if (_notice_filter_active()) return {};
    std::vector<NoticeItem> current = items.get();
    if (current.size() > 1) current.resize(1);
    return current;
}

bool QuarnTrayApp::_notice_filter_active() const {
    return read_notice_filter(seams_.settings_store).active();
}

void QuarnTrayApp::_acknowledge_change() {
    suppress_sound_reminder_on_user_action();
    blinking = false;
    phone_ack.stop();
    const bool has_fingerprint = state.read([](const StateDocument& document) {
        return !json_text(document, "fingerprint").empty();
    });
    if (has_fingerprint) {
        state.change_and_save([](StateDocument& document) {
            document["acknowledged_fingerprint"] = document["fingerprint"];
        });
    }
    _new_message_items.clear();
}

void QuarnTrayApp::_watch_phone_ack() {
    if (!_has_unacknowledged_change()) return;
    phone_ack.watch(state.read([](const StateDocument& document) { return json_text(document, "fingerprint"); }));
}

void QuarnTrayApp::_clear_phone_notification() {
    if (!_has_unacknowledged_change()) return;
    const std::string fingerprint =
        state.read([](const StateDocument& document) { return json_text(document, "fingerprint"); });
    if (fingerprint.empty() || fingerprint != _phone_pushed_fingerprint || fingerprint == _phone_cleared_fingerprint) return;
    _phone_cleared_fingerprint = fingerprint;
    phone_ack.clear_on_phone(fingerprint);
}

void QuarnTrayApp::_phone_acknowledged(const std::string& fingerprint) {
    // Only the change still waiting: an acknowledgement of an older one silences nothing newer.
    const std::string current =
        state.read([](const StateDocument& document) { return json_text(document, "fingerprint"); });
    if (fingerprint != current || !_has_unacknowledged_change()) return;
    append_log("PHONE_ACKNOWLEDGED fingerprint=" + fingerprint);
    // The tap has cleared the phone's notification already.
    _phone_cleared_fingerprint = fingerprint;
    _acknowledge_change();
    _render_items();
    tray_hooks._save_runtime_state();
}

void QuarnTrayApp::_announce_new_messages_async(const std::vector<NoticeItem>& to_announce) {
    speech._announce_new_messages_async(to_announce);
}

}  // namespace quarn
