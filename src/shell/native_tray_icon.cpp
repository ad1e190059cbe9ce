#include "shell/native_tray_icon.h"

#include <array>
#include <stdexcept>
#include <utility>

#include "common/app_info.h"
#include "common/error.h"
#include "common/utf8.h"
#include "shell/icon_files.h"
#include "storage/log.h"
#include "storage/paths.h"

namespace quarn {
namespace {

// Each picture's stand-in when its file cannot be written or loaded, in ICON_VARIANTS order
// (normal, paused, alert_a, alert_b).
constexpr std::array<std::uint32_t, 4> STOCK_FALLBACKS = {
    TRAY_IDI_APPLICATION, TRAY_IDI_INFORMATION, TRAY_IDI_WARNING, TRAY_IDI_ERROR};

}  // namespace

void TrayActionQueue::push(std::string name) {
    const std::lock_guard lock(mutex_);
    names_.push_back(std::move(name));
}

std::optional<std::string> TrayActionQueue::take() {
    const std::lock_guard lock(mutex_);
    if (names_.empty()) return std::nullopt;
    std::string name = std::move(names_.front());
    names_.pop_front();
    return name;
}

std::vector<std::string> TrayActionQueue::snapshot() const {
    const std::lock_guard lock(mutex_);
    return {names_.begin(), names_.end()};
}

NativeTrayIcon::NativeTrayIcon(TrayCommands app_commands, std::unique_ptr<TrayPlatform> platform,
                               TrayLogSink log_sink)
    : app(std::move(app_commands)),
      _message_map(_build_message_map(app)),
      platform_(std::move(platform)),
      log_(std::move(log_sink)),
      _tip(APP_NAME) {
    if (!platform_) throw std::invalid_argument("NativeTrayIcon: no platform");
    _can_query_rect = platform_->can_query_rect();

    // All four files are written before the first is loaded, in the order normal, paused,
    // alert_a, alert_b.
    std::array<std::optional<std::filesystem::path>, 4> paths;
    for (std::size_t i = 0; i < ICON_VARIANTS.size(); ++i) {
        const IconVariant& variant = ICON_VARIANTS[i];
        paths[i] = ensure_icon_file(variant.file_name, variant.body_colour,
                                    variant.alert_colour.empty()
                                        ? std::nullopt
                                        : std::optional<std::string_view>(variant.alert_colour));
    }
    std::array<IconHandle, 4> handles{};
    for (std::size_t i = 0; i < handles.size(); ++i) handles[i] = _load_icon(paths[i], STOCK_FALLBACKS[i]);
    icons_ = {handles[0], handles[1], handles[2], handles[3]};

    _current_icon = icons_.normal;
    _taskbar_created_message = platform_->register_window_message(TASKBAR_CREATED_MESSAGE_NAME);
    _window_class_name = std::string(TRAY_WINDOW_CLASS_PREFIX) + std::to_string(platform_->process_id());

    _register_window_class();
    hwnd_ = _create_message_window();
    const bool valid = hwnd_ != 0 && platform_->is_window(hwnd_);
    log("TRAY_HWND hwnd=" + std::to_string(hwnd_) + " valid=" + tray_bool_text(valid));

    ensure_icon();
}

NativeTrayIcon::~NativeTrayIcon() {
    if (hwnd_ == 0 && !_registered) return;
    try {
        stop();
    } catch (...) {
        // A destructor has nobody to tell; the process is usually ending anyway.
    }
}

void NativeTrayIcon::log(std::string_view message) const {
    if (log_) {
        log_(message);
    } else {
        append_log(message);
    }
}

IconHandle NativeTrayIcon::_load_icon(const std::optional<std::filesystem::path>& path,
                                      std::uint32_t stock_id) {
    if (path) {
        const IconLoadResult loaded = platform_->load_icon_file(*path);
        if (loaded.handle != 0) return loaded.handle;
        log("LOAD_IMAGE_FAILED path=" + path_to_utf8(*path) + " error=" + std::to_string(loaded.error));
    }
    return platform_->load_stock_icon(stock_id);
}

void NativeTrayIcon::_register_window_class() {
    const TrayCallResult result = platform_->register_window_class(_window_class_name);
    // A class of this name left by an earlier icon of this process has the same procedure.
    if (!result.ok && result.error != TRAY_ERROR_CLASS_ALREADY_EXISTS) {
        throw Error("Win32Error", "RegisterClassW fehlgeschlagen: " + std::to_string(result.error));
    }
}

WindowHandle NativeTrayIcon::_create_message_window() {
    const WindowCreation created = platform_->create_window(
        _window_class_name, APP_NAME,
        [this](std::uint32_t message, std::uintptr_t wparam, std::intptr_t lparam) {
            return _handle_message(message, wparam, lparam);
        });
    if (created.hwnd == 0) {
        platform_->unregister_window_class(_window_class_name);
        throw Error("Win32Error", "CreateWindowExW fehlgeschlagen: " + std::to_string(created.error));
    }
    return created.hwnd;
}

NotifyIconData NativeTrayIcon::_notify_data(std::uint32_t cb_size) const {
    NotifyIconData data;
    data.cb_size = cb_size;
    data.hwnd = hwnd_;
    data.uid = TRAY_ICON_ID;
    data.flags = TRAY_NIF_MESSAGE_ICON_TIP;
    data.callback_message = WM_TRAYICON;
    data.icon = _current_icon;
    data.tip = _tip;
    // With the leading part the shell reads a tooltip of the first structure version, 63 units at
    // most; a longer one goes with the whole structure.
    if (utf16_length(_tip) > TRAY_SHORT_TIP_UNITS) data.cb_size = NOTIFYICONDATAW_FULL_SIZE;
    return data;
}

NotifyIconIdentifier NativeTrayIcon::_icon_identifier() const {
    NotifyIconIdentifier identifier;
    identifier.hwnd = hwnd_;
    return identifier;
}

bool NativeTrayIcon::_notify(std::uint32_t request, const std::optional<NotifyIconData>& data) {
    const NotifyIconData sent = data ? *data : _notify_data();
    const TrayCallResult result = platform_->notify_icon(request, sent);
    _last_error = result.ok ? 0 : result.error;
    if (!result.ok) {
        // A shell that keeps refusing would otherwise write a line every heartbeat.
        const NotifyFailure failure{request, result.error};
        if (_last_notify_failure != failure) {
            log("SHELL_NOTIFYICON_FAILED message=" + std::to_string(request) +
                " error=" + std::to_string(result.error) + " cbSize=" + std::to_string(sent.cb_size));
            _last_notify_failure = failure;
        }
    } else if (_last_notify_failure) {
        log("SHELL_NOTIFYICON_RECOVERED message=" + std::to_string(request));
        _last_notify_failure.reset();
    }
    return result.ok;
}

bool NativeTrayIcon::ensure_icon() {
    if (!_registered) {
        if (!_notify(TRAY_NIM_ADD, _notify_data(NOTIFYICONDATAW_BASE_SIZE)) && !_shell_still_has_icon()) {
            _visible = false;
            return false;
        }
        _registered = true;
    } else if (!_notify(TRAY_NIM_MODIFY)) {
        // The shell lost the icon (it restarted, say): the next call adds it anew.
        _registered = false;
        _visible = false;
        return false;
    }
    return _refresh_visibility();
}

// A shell that announces "TaskbarCreated" without having lost the icon (some do so on a display
// change) refuses the new add as a duplicate; a quiet modify tells whether the icon is still there,
// so it does not count as unregistered for good.
bool NativeTrayIcon::_shell_still_has_icon() {
    if (!platform_->notify_icon(TRAY_NIM_MODIFY, _notify_data()).ok) return false;
    _last_error = 0;
    if (_last_notify_failure) {
        log("SHELL_NOTIFYICON_RECOVERED message=" + std::to_string(TRAY_NIM_MODIFY));
        _last_notify_failure.reset();
    }
    return true;
}

bool NativeTrayIcon::_refresh_visibility() {
    if (!_registered || !_can_query_rect) {
        _visible = false;
    } else {
        _visible = platform_->get_icon_rect(_icon_identifier()) == TRAY_S_OK;
    }
    return _visible;
}

void NativeTrayIcon::set_icon(IconHandle handle) {
    _current_icon = handle;
    ensure_icon();
}

void NativeTrayIcon::set_tip(std::string tip) {
    if (tip == _tip) return;
    _tip = std::move(tip);
    if (_registered) ensure_icon();
}

bool NativeTrayIcon::show_notification(std::string_view title, std::string_view text) {
    if (!_registered) return false;
    NotifyIconData data = _notify_data(NOTIFYICONDATAW_FULL_SIZE);
    data.flags = TRAY_NIF_INFO;
    data.info_title = std::string(title);
    data.info_text = std::string(text);
    data.info_flags = TRAY_NIIF_USER | TRAY_NIIF_RESPECT_QUIET_TIME;
    data.balloon_icon = icons_.normal;
    return _notify(TRAY_NIM_MODIFY, data);
}

void NativeTrayIcon::stop() {
    if (_registered) {
        _notify(TRAY_NIM_DELETE);
        _registered = false;
        _visible = false;
    }
    if (hwnd_ != 0) {
        platform_->destroy_window(hwnd_);
        hwnd_ = 0;
    }
    platform_->unregister_window_class(_window_class_name);
}

void NativeTrayIcon::_queue_action(std::string_view name) {
    _pending_actions.push(std::string(name));
    log("TRAY_QUEUE " + std::string(name));
}

bool NativeTrayIcon::_handle_message(std::uint32_t message, std::uintptr_t wparam, std::intptr_t lparam) {
    // A failed RegisterWindowMessageW leaves 0, which must not turn WM_NULL into a shell restart.
    if (_taskbar_created_message != 0 && message == _taskbar_created_message) {
        log("TRAY_MESSAGE TaskbarCreated");
        _queue_action(ACTION_TASKBAR_CREATED);
        return true;
    }
    if (message == TRAY_WM_QUERYENDSESSION) {
        log("SESSION_END_QUERY");
        return false;
    }
    if (message == TRAY_WM_ENDSESSION) {
        // A false WPARAM: another program refused, the session goes on.
        if (wparam != 0) {
            log("SESSION_END");
            if (app.end_session) app.end_session();
        }
        return true;
    }
    if (message == WM_APP_EXIT) {
        log("TRAY_MESSAGE WM_APP_EXIT");
        _queue_action(ACTION_EXIT_FOR_RESTART);
        return true;
    }
    if (message == WM_TRAYICON) {
        // No NIM_SETVERSION is ever sent, so LPARAM is the mouse message itself.
        log("TRAY_MESSAGE WM_TRAYICON lparam=" + std::to_string(lparam));
        // A click on the icon's notification counts as a click on the icon.
        if (lparam == TRAY_WM_LBUTTONUP || lparam == TRAY_WM_LBUTTONDBLCLK || lparam == TRAY_NIN_BALLOONUSERCLICK) {
            _queue_action(ACTION_SHOW_WINDOW);
            return true;
        }
        if (lparam == TRAY_WM_RBUTTONUP) {
            _queue_action(ACTION_SHOW_MENU);
            return true;
        }
    }
    return false;
}

void NativeTrayIcon::drain_actions() {
    // Actions queued while one runs (a menu or message box pumps messages) are taken by this same
    // loop. A failing action leaves the loop with its error; the rest wait for the next drain.
    while (const std::optional<std::string> name = _pending_actions.take()) {
        log("TRAY_DRAIN " + *name);
        const std::function<void()>* command = nullptr;
        if (*name == ACTION_SHOW_MENU) {
            _show_menu();
        } else if (*name == ACTION_TASKBAR_CREATED) {
            // The shell restarted and knows no icon any more.
            _registered = false;
            _visible = false;
            command = &app.ensure_tray_icon;
        } else if (*name == ACTION_EXIT_FOR_RESTART) {
            command = &app.exit_for_restart;
        } else if (*name == ACTION_SHOW_WINDOW) {
            command = &app.show_window;
        }
        if (command != nullptr && *command) (*command)();
    }
}

}  // namespace quarn
