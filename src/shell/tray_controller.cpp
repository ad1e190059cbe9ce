#include "shell/tray_controller.h"

#include <chrono>
#include <exception>
#include <utility>

#include "common/time_text.h"
#include "storage/log.h"
#include "storage/paths.h"

namespace quarn {

std::string tray_status_text_for(bool registered, bool visible) {
    if (visible) return std::string(TRAY_STATUS_VISIBLE);
    if (registered) return std::string(TRAY_STATUS_REGISTERED);
    return std::string(TRAY_STATUS_NOT_REGISTERED);
}

TrayController::TrayController(TrayControllerSeams seams) : seams_(std::move(seams)) {}

void TrayController::log(std::string_view message) const {
    if (seams_.log) {
        seams_.log(message);
    } else {
        append_log(message);
    }
}

void TrayController::attach(std::unique_ptr<TrayIcon> icon) {
    tray_ = std::move(icon);
    if (!tray_) return;
    const TrayIconHandles handles = tray_->icons();
    icon_normal = handles.normal;
    icon_paused = handles.paused;
    icon_alert_a = handles.alert_a;
    icon_alert_b = handles.alert_b;
    ensure_tray_icon();
}

void TrayController::start_timers() {
    seams_.ui.schedule(std::chrono::milliseconds(TRAY_EVENT_POLL_DELAY_MS), [this] { _tray_tick(); });
}

void TrayController::_tray_tick() {
    if (stopping()) return;
    // Scheduled first, so that a drain stuck in a modal loop does not stop the picture and the
    // heartbeat: the modal loop runs the next ticks.
    seams_.ui.schedule(std::chrono::milliseconds(TRAY_EVENT_POLL_DELAY_MS), [this] { _tray_tick(); });
    // Counted before the drain: ticks that a modal loop inside it runs count on from here.
    const std::uint64_t tick = ++_ticks;
    std::exception_ptr drain_failure;
    if (!_draining) {
        _draining = true;
        try {
            _process_tray_events();
        } catch (...) {
            drain_failure = std::current_exception();
        }
        _draining = false;
    }
    // A drained "Beenden" may have shut the program down: the icon is gone and stays gone.
    if (!stopping()) {
        if (tick % (BLINK_DELAY_MS / TRAY_EVENT_POLL_DELAY_MS) == 0) _blink_tick();
        if (tick % (TRAY_RETRY_DELAY_MS / TRAY_EVENT_POLL_DELAY_MS) == 0) _heartbeat();
    }
    if (drain_failure) std::rethrow_exception(drain_failure);
}

void TrayController::stop_tray() {
    if (tray_) tray_->stop();
}

void TrayController::ensure_tray_icon() {
    if (!tray_) return;
    tray_->ensure_icon();
    _refresh_tray_label();
    _save_runtime_state();
    const TrayState state{tray_->is_registered(), tray_->is_visible(), tray_->last_error()};
    if (_last_logged_tray_state != state) {
        _last_logged_tray_state = state;
        log(std::string("ENSURE_TRAY_ICON registered=") + tray_bool_text(state.registered) +
            " visible=" + tray_bool_text(state.visible) + " error=" + std::to_string(state.error));
    }
}

void TrayController::_refresh_tray_label() {
    if (!tray_ || !seams_.set_tray_status_text) return;
    std::string text = tray_status_text_for(tray_->is_registered(), tray_->is_visible());
    if (_last_tray_status_text == text) return;
    _last_tray_status_text = text;
    seams_.set_tray_status_text(std::move(text));
}

void TrayController::_save_runtime_state() {
    RuntimeStatus status;
    status.pid = seams_.pid;
    status.started_at = seams_.started_at;
    if (_executable.empty()) {
        _executable = seams_.executable.empty() ? path_to_utf8(data_paths().executable) : seams_.executable;
    }
    status.executable = _executable;
    // Before the icon exists the record says so rather than not being written.
    if (tray_) {
        status.hwnd = tray_->hwnd();
        status.tray_icon_registered = tray_->is_registered();
        status.tray_icon_visible = tray_->is_visible();
        status.tray_icon_last_error = tray_->last_error();
    }
    status.tray_icon_checked_at = seams_.now ? seams_.now() : now_text();
    const RuntimeDocument document = make_runtime_document(status);
    if (seams_.save_runtime) {
        seams_.save_runtime(document);
    } else {
        save_runtime_state(document);
    }
}

void TrayController::_apply_tray_icon(IconHandle handle) {
    // An unchanged picture costs the shell nothing: the blink tick runs every 700 ms for good.
    if (_last_icon_handle == handle) return;
    _last_icon_handle = handle;
    if (tray_) tray_->set_icon(handle);
    _refresh_tray_label();
    _save_runtime_state();
}

void TrayController::_blink_tick() {
    IconHandle handle = 0;
    if (seams_.blinking && seams_.blinking()) {
        // The toggle starts false, so a blinking phase opens with the amber dot.
        handle = _blink_toggle ? icon_alert_a : icon_alert_b;
        _blink_toggle = !_blink_toggle;
    } else {
        _blink_toggle = false;
        handle = seams_.paused && seams_.paused() ? icon_paused : icon_normal;
    }
    _apply_tray_icon(handle);
}

void TrayController::_process_tray_events() {
    if (tray_) tray_->drain_actions();
}

void TrayController::_heartbeat() { ensure_tray_icon(); }

}  // namespace quarn
