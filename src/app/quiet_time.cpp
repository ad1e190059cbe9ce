// The quiet time: the alert's speech (and, when asked, its push messages) held until the quiet
// time ends. Checks, blinking, the archive and the Windows notifications go on as always, and what
// the user asks for (reading aloud, switching the sound on) is spoken at once. Everything here runs
// on the UI thread.

#include <algorithm>
#include <cstdio>
#include <utility>

#include "alerting/quiet_hours.h"
#include "app/quarn_tray_app.h"
#include "storage/log.h"

namespace quarn {
namespace {

using namespace std::chrono_literals;

// The wall clock can jump (daylight saving time, a changed time zone, a PC waking from sleep), so
// the end is looked at again at least this often while something is held.
constexpr std::chrono::milliseconds QUIET_HOURS_RECHECK = 15min;
// The notices one held announcement speaks of, the newest kept; one check a night that finds a
// fresh list must not make it grow without end.
constexpr std::size_t QUIET_HOURS_MAX_HELD_NOTICES = 50;

std::string clock_text(int minute_of_day) {
    char buffer[8];
    std::snprintf(buffer, sizeof buffer, "%02d:%02d", minute_of_day / 60 % 24, minute_of_day % 60);
    return buffer;
}

}  // namespace

LocalTime QuarnTrayApp::local_now_() const { return seams_.local_time ? seams_.local_time() : local_now(); }

bool QuarnTrayApp::_in_quiet_hours() const {
    return in_quiet_hours(read_quiet_hours(seams_.settings_store), local_now_());
}

void QuarnTrayApp::_arm_quiet_hours_end() {
    if (_quiet_hold.end_job) return;
    const auto left = time_until_quiet_hours_end(read_quiet_hours(seams_.settings_store), local_now_());
    _quiet_hold.end_job = seams_.ui.schedule(std::clamp<std::chrono::milliseconds>(left, 1s, QUIET_HOURS_RECHECK),
                                             [this] { _quiet_hours_end_tick(); });
}

void QuarnTrayApp::_hold_announcement(const std::vector<NoticeItem>& notices) {
    // A newer version of a held notice takes its place; the reminder series of an earlier change
    // is superseded, as an announcement would supersede it.
    for (const NoticeItem& notice : notices) {
        const auto same = std::find_if(_quiet_hold.notices.begin(), _quiet_hold.notices.end(),
                                       [&notice](const NoticeItem& held) { return held.url == notice.url; });
        if (same != _quiet_hold.notices.end()) {
            *same = notice;
        } else {
            _quiet_hold.notices.push_back(notice);
        }
    }
    if (_quiet_hold.notices.size() > QUIET_HOURS_MAX_HELD_NOTICES) {
        _quiet_hold.notices.erase(_quiet_hold.notices.begin(),
                                  _quiet_hold.notices.end() - QUIET_HOURS_MAX_HELD_NOTICES);
    }
    _cancel_sound_reminder();
    _quiet_hold.speech = true;
    append_log("QUIET_HOURS_HOLD what=announcement count=" + std::to_string(notices.size()) + " until=" +
               clock_text(read_quiet_hours(seams_.settings_store).end_minute));
    _arm_quiet_hours_end();
}

void QuarnTrayApp::_hold_reminder() {
    _quiet_hold.speech = true;
    append_log("QUIET_HOURS_HOLD what=reminder until=" + clock_text(read_quiet_hours(seams_.settings_store).end_minute));
    _arm_quiet_hours_end();
}

void QuarnTrayApp::_send_push(PushMessage message) {
    const QuietHours quiet = read_quiet_hours(seams_.settings_store);
    if (!quiet.hold_push || !in_quiet_hours(quiet, local_now_())) {
        push_delivery.send(std::move(message));
        return;
    }
    const std::string event(push_event_name(message.event));
    if (_quiet_hold.pushes.size() >= PUSH_QUEUE_LIMIT) {
        append_log("PUSH_DROPPED event=" + std::string(push_event_name(_quiet_hold.pushes.front().event)) +
                   " held=" + std::to_string(_quiet_hold.pushes.size()));
        _quiet_hold.pushes.erase(_quiet_hold.pushes.begin());
    }
    _quiet_hold.pushes.push_back(std::move(message));
    append_log("QUIET_HOURS_HOLD what=push event=" + event + " until=" + clock_text(quiet.end_minute));
    _arm_quiet_hours_end();
}

void QuarnTrayApp::_quiet_hours_end_tick() {
    _quiet_hold.end_job.reset();
    if (stop_event.is_set()) return;
    if (_in_quiet_hours()) {
        _arm_quiet_hours_end();
        return;
    }
    std::vector<PushMessage> pushes = std::exchange(_quiet_hold.pushes, {});
    std::vector<NoticeItem> notices = std::exchange(_quiet_hold.notices, {});
    const bool speak = std::exchange(_quiet_hold.speech, false) && _has_unacknowledged_change() && _sound_enabled();
    if (speak && !notices.empty()) _new_message_items = std::move(notices);
    const std::vector<NoticeItem> to_speak = speak ? _alert_items() : std::vector<NoticeItem>{};
    append_log(std::string("QUIET_HOURS_END announced=") + (speak ? "True" : "False") +
               " count=" + std::to_string(to_speak.size()) + " pushes=" + std::to_string(pushes.size()));
    for (PushMessage& message : pushes) push_delivery.send(std::move(message));
    if (speak) {
        _announce_new_messages_async(to_speak);
        _queue_sound_reminder_if_needed(/*reset=*/true);
    }
}

void QuarnTrayApp::_release_held_pushes() {
    if (_quiet_hold.end_job) seams_.ui.cancel(*_quiet_hold.end_job);
    _quiet_hold.end_job.reset();
    std::vector<PushMessage> pushes = std::exchange(_quiet_hold.pushes, {});
    if (pushes.empty()) return;
    append_log("QUIET_HOURS_RELEASE pushes=" + std::to_string(pushes.size()));
    for (PushMessage& message : pushes) push_delivery.send(std::move(message));
}

}  // namespace quarn
