#pragma once
// The controller's side of the tray icon: the hook that creates it, the timers that keep it alive
// (drain every 100 ms, blink tick every 700 ms, heartbeat every 2000 ms), the main window's tray
// line and the runtime record. QuarnTrayApp owns one TrayController and forwards its operations of
// the same names to it; everything the controller owns itself (the stop event, the alert, the
// settings, the tray line) is reached through TrayControllerSeams.
//
// Threads: UI thread only, like the tray icon itself.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "common/ui_loop.h"
#include "shell/native_tray_icon.h"
#include "storage/state.h"

namespace quarn {

inline constexpr int TRAY_EVENT_POLL_DELAY_MS = 100;
inline constexpr int BLINK_DELAY_MS = 700;
inline constexpr int TRAY_RETRY_DELAY_MS = 2000;

// The main window's tray line.
inline constexpr std::string_view TRAY_STATUS_VISIBLE = "Tray-Symbol: von Windows bestaetigt.";
inline constexpr std::string_view TRAY_STATUS_REGISTERED =
    "Tray-Symbol: registriert, sichtbare Position aber nicht bestaetigt.";
inline constexpr std::string_view TRAY_STATUS_NOT_REGISTERED =
    "Tray-Symbol: noch nicht registriert, erneuter Versuch laeuft.";

// The tray line for an icon in that state.
std::string tray_status_text_for(bool registered, bool visible);

struct TrayControllerSeams {
    UiLoop& ui;                                 // the tray timers run here
    std::function<bool()> stopping;             // the controller's stop event is set
    std::function<bool()> blinking;             // an alert is raised and not acknowledged
    std::function<bool()> paused;               // `paused` of Settings
    std::function<void(std::string)> set_tray_status_text;
    // The runtime record's fixed values.
    std::uint32_t pid = 0;
    std::string started_at;
    std::string executable;  // absolute, links resolved; empty means data_paths().executable
    // Empty members mean the program's own: now_text, save_runtime_state, append_log.
    std::function<std::string()> now;
    std::function<void(const RuntimeDocument&)> save_runtime;
    TrayLogSink log;
};

class TrayController {
public:
    explicit TrayController(TrayControllerSeams seams);
    TrayController(const TrayController&) = delete;
    TrayController& operator=(const TrayController&) = delete;

    // The construction hook: takes the created icon (whose TrayCommands::ensure_tray_icon should
    // call this object's ensure_tray_icon), its four pictures, and makes sure it is shown.
    void attach(std::unique_ptr<TrayIcon> icon);

    // Registers the three repeating timers: drain after 100 ms, blink tick after 700 ms,
    // heartbeat after 2000 ms. Each re-arms itself until `stopping` says yes.
    void start_timers();

    // The shutdown hook: removes the icon and its window. Errors go on to the caller.
    void stop_tray();

    // The icon, or null before attach.
    TrayIcon* tray() const { return tray_.get(); }

    // Adds or refreshes the icon, then the tray line and the runtime record; logs
    // "ENSURE_TRAY_ICON ..." when the (registered, visible, error) triple changed.
    void ensure_tray_icon();
    void _refresh_tray_label();
    // Writes the runtime record (also called by show_window).
    void _save_runtime_state();
    // Shows `handle` unless it is the picture applied last.
    void _apply_tray_icon(IconHandle handle);
    void _blink_tick();
    void _process_tray_events();
    void _heartbeat();

    IconHandle icon_normal = 0;
    IconHandle icon_paused = 0;
    IconHandle icon_alert_a = 0;
    IconHandle icon_alert_b = 0;

private:
    struct TrayState {
        bool registered;
        bool visible;
        std::uint32_t error;
        friend bool operator==(const TrayState&, const TrayState&) = default;
    };

    bool stopping() const { return seams_.stopping && seams_.stopping(); }
    void log(std::string_view message) const;

    TrayControllerSeams seams_;
    std::unique_ptr<TrayIcon> tray_;
    bool _blink_toggle = false;
    std::optional<IconHandle> _last_icon_handle;
    std::optional<TrayState> _last_logged_tray_state;
};

}  // namespace quarn
