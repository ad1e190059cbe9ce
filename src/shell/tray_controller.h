#pragma once
// The controller's side of the tray icon: the hook that creates it, the timers that keep it alive
// (drain every 100 ms, blink tick every 700 ms, heartbeat every 2000 ms), the main window's tray
// line and the runtime record. The three run off one 100 ms tick of the UI loop: the blink tick
// every 7th, the heartbeat every 20th. Three loop timers of their own would fall due at three
// different moments, and every one of those wakes the UI thread and moves the loop's system timer,
// a round trip to the window system each (under Wine a request to its server), while the tray sits
// idle for good. QuarnTrayApp owns one TrayController and forwards its operations of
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
static_assert(BLINK_DELAY_MS % TRAY_EVENT_POLL_DELAY_MS == 0 && TRAY_RETRY_DELAY_MS % TRAY_EVENT_POLL_DELAY_MS == 0,
              "the blink tick and the heartbeat run on whole drain ticks");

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

    // Starts the three repeating timers: drain first after 100 ms, blink tick after 700 ms,
    // heartbeat after 2000 ms, each then at its period, until the first tick after `stopping` says
    // yes. A drain that runs a modal loop (the menu, a message box) holds up neither the blink tick
    // nor the heartbeat, and the drain itself never nests: the ticks that fall due meanwhile leave
    // the queue to the drain that is running.
    void start_timers();

    // The shutdown hook: removes the icon and its window. Errors go on to the caller.
    void stop_tray();

    // The icon, or null before attach.
    TrayIcon* tray() const { return tray_.get(); }

    // Adds or refreshes the icon, then the tray line and the runtime record; logs
    // "ENSURE_TRAY_ICON ..." when the (registered, visible, error) triple changed.
    void ensure_tray_icon();
    // Sets the tray line for the icon's state; the same text as the last one set is not set again
    // (the heartbeat would otherwise rewrite an unchanged label every 2 s).
    void _refresh_tray_label();
    // Writes the runtime record (also called by show_window).
    void _save_runtime_state();
    // Shows `handle` unless it is the picture applied last.
    void _apply_tray_icon(IconHandle handle);
    // The work of each timer; the 100 ms tick (_tray_tick) runs them and stops at `stopping`.
    void _blink_tick();
    void _process_tray_events();
    void _heartbeat();
    // One 100 ms tick: schedules the next one, then drains (unless a drain is running further up
    // the stack), runs the blink tick on every 7th and the heartbeat on every 20th. A failing drain
    // goes on to the UI loop's exception hook after the rest of the tick has run.
    void _tray_tick();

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
    std::optional<std::string> _last_tray_status_text;
    // The runtime record's executable, found once: the program's file does not move while it runs.
    std::string _executable;
    std::uint64_t _ticks = 0;
    bool _draining = false;
};

}  // namespace quarn
