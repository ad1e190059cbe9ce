#pragma once
// The program's icon in the notification area. NativeTrayIcon registers the icon with the shell on
// a hidden top-level window of its own; that window's procedure only turns the icon's clicks, the
// shell's "TaskbarCreated" broadcast and the exit request into named actions in a queue, and the
// controller drains the queue on the UI thread (shell/tray_controller.h keeps the icon alive and its
// picture current).
//
// The bookkeeping (which request failed with which code, when the icon counts as registered or
// visible, what the window procedure queues, the drain) is portable and runs over TrayPlatform, the
// handful of Win32 steps underneath: make_win32_tray_platform() on Windows, a fake in native tests.
//
// Threads: everything here belongs to the UI thread, the thread that created the object (the system
// calls the window procedure on it). The action queue is locked all the same, so a stray caller can
// never tear it.

#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/tray_menu.h"

namespace quarn {

using IconHandle = std::uintptr_t;    // an HICON; 0 is none
using WindowHandle = std::uintptr_t;  // an HWND; 0 is none
using MenuHandle = std::uintptr_t;    // an HMENU; 0 is none

// Window messages of the tray window.
inline constexpr std::uint32_t WM_TRAYICON = 1044;         // WM_USER + 20: the icon's callback
inline constexpr std::uint32_t WM_APP_EXIT = 0x8000 + 42;  // WM_APP + 42 = 0x802A: "please end"

// windows.h defines the Win32 names of the following values as macros, so they cannot be declared
// under those names here; the Win32 side checks each against its macro.
inline constexpr std::uint32_t TRAY_WM_LBUTTONUP = 0x0202;      // WM_LBUTTONUP
inline constexpr std::uint32_t TRAY_WM_LBUTTONDBLCLK = 0x0203;  // WM_LBUTTONDBLCLK
inline constexpr std::uint32_t TRAY_WM_RBUTTONUP = 0x0205;      // WM_RBUTTONUP
inline constexpr std::uint32_t TRAY_WM_QUERYENDSESSION = 0x0011;  // WM_QUERYENDSESSION
inline constexpr std::uint32_t TRAY_WM_ENDSESSION = 0x0016;       // WM_ENDSESSION
inline constexpr std::uint32_t TRAY_NIM_ADD = 0;                // NIM_ADD
inline constexpr std::uint32_t TRAY_NIM_MODIFY = 1;             // NIM_MODIFY
inline constexpr std::uint32_t TRAY_NIM_DELETE = 2;             // NIM_DELETE
inline constexpr std::uint32_t TRAY_NIF_MESSAGE_ICON_TIP = 7;   // NIF_MESSAGE | NIF_ICON | NIF_TIP
inline constexpr std::uint32_t TRAY_NIF_INFO = 0x10;            // NIF_INFO
inline constexpr std::uint32_t TRAY_NIIF_USER = 0x04;           // NIIF_USER: hBalloonIcon is the picture
inline constexpr std::uint32_t TRAY_NIIF_RESPECT_QUIET_TIME = 0x80;  // NIIF_RESPECT_QUIET_TIME
inline constexpr std::uint32_t TRAY_NIN_BALLOONUSERCLICK = 0x0405;   // NIN_BALLOONUSERCLICK (WM_USER + 5)
inline constexpr std::uint32_t TRAY_IDI_APPLICATION = 32512;    // IDI_APPLICATION
inline constexpr std::uint32_t TRAY_IDI_ERROR = 32513;          // IDI_ERROR
inline constexpr std::uint32_t TRAY_IDI_WARNING = 32515;        // IDI_WARNING
inline constexpr std::uint32_t TRAY_IDI_INFORMATION = 32516;    // IDI_INFORMATION
inline constexpr std::uint32_t TRAY_ERROR_CLASS_ALREADY_EXISTS = 1410;  // ERROR_CLASS_ALREADY_EXISTS

// The leading part of NOTIFYICONDATAW up to and including szTip on 64-bit Windows: every
// Shell_NotifyIconW call sends this as cbSize, never the full 976 bytes.
inline constexpr std::uint32_t NOTIFYICONDATAW_BASE_SIZE = 296;
// The whole NOTIFYICONDATAW on 64-bit Windows: only a notification (NIF_INFO) is sent with it, as
// the notification's fields and hBalloonIcon lie beyond the leading part.
inline constexpr std::uint32_t NOTIFYICONDATAW_FULL_SIZE = 976;
// The tooltip units that a shell reads from the leading part (the first version's szTip[64]).
inline constexpr std::size_t TRAY_SHORT_TIP_UNITS = 63;
// sizeof(NOTIFYICONIDENTIFIER) on 64-bit Windows.
inline constexpr std::uint32_t NOTIFYICONIDENTIFIER_SIZE = 40;
inline constexpr std::uint32_t TRAY_ICON_ID = 1;  // uID: the window's only icon
inline constexpr std::int32_t TRAY_S_OK = 0;

inline constexpr std::string_view TRAY_WINDOW_CLASS_PREFIX = "QUARNDavodeTrayLiteWindow";
inline constexpr std::string_view TASKBAR_CREATED_MESSAGE_NAME = "TaskbarCreated";

// The only action names ever queued.
inline constexpr std::string_view ACTION_TASKBAR_CREATED = "taskbar_created";
inline constexpr std::string_view ACTION_EXIT_FOR_RESTART = "exit_for_restart";
inline constexpr std::string_view ACTION_SHOW_WINDOW = "show_window";
inline constexpr std::string_view ACTION_SHOW_MENU = "show_menu";

// Where log lines go; empty means append_log.
using TrayLogSink = std::function<void(std::string_view)>;

// The Win32 structures as the portable side fills them.
struct NotifyIconData {
    std::uint32_t cb_size = NOTIFYICONDATAW_BASE_SIZE;
    WindowHandle hwnd = 0;
    std::uint32_t uid = TRAY_ICON_ID;
    std::uint32_t flags = TRAY_NIF_MESSAGE_ICON_TIP;
    std::uint32_t callback_message = WM_TRAYICON;
    IconHandle icon = 0;
    // UTF-8; cut to the 127 UTF-16 units szTip holds. A tip longer than TRAY_SHORT_TIP_UNITS is
    // sent with cb_size NOTIFYICONDATAW_FULL_SIZE.
    std::string tip;
    // Read by the shell only with cb_size NOTIFYICONDATAW_FULL_SIZE and TRAY_NIF_INFO.
    std::string info_title;  // UTF-8; cut to the 63 UTF-16 units szInfoTitle holds
    std::string info_text;   // UTF-8; cut to the 255 UTF-16 units szInfo holds
    std::uint32_t info_flags = 0;
    IconHandle balloon_icon = 0;
    friend bool operator==(const NotifyIconData&, const NotifyIconData&) = default;
};

struct NotifyIconIdentifier {
    std::uint32_t cb_size = NOTIFYICONIDENTIFIER_SIZE;
    WindowHandle hwnd = 0;
    std::uint32_t uid = TRAY_ICON_ID;  // guidItem stays all zero
    friend bool operator==(const NotifyIconIdentifier&, const NotifyIconIdentifier&) = default;
};

// A call that reports failure through the thread's last error, taken right after the call.
struct TrayCallResult {
    bool ok = false;
    std::uint32_t error = 0;
};

struct IconLoadResult {
    IconHandle handle = 0;  // 0: failed
    std::uint32_t error = 0;
};

struct CursorPosition {
    std::int32_t x = 0;
    std::int32_t y = 0;
};

struct WindowCreation {
    WindowHandle hwnd = 0;  // 0: failed
    std::uint32_t error = 0;
};

// The tray window's procedure as the platform calls it: true when the message was handled (the
// window procedure then returns 0), false for the default handling (DefWindowProcW).
using TrayWindowProcedure =
    std::function<bool(std::uint32_t message, std::uintptr_t wparam, std::intptr_t lparam)>;

// The Win32 steps under the tray icon, one call each. UI thread only.
class TrayPlatform {
public:
    TrayPlatform() = default;
    TrayPlatform(const TrayPlatform&) = delete;
    TrayPlatform& operator=(const TrayPlatform&) = delete;
    virtual ~TrayPlatform() = default;

    virtual std::uint32_t process_id() = 0;
    // Whether the shell library exports Shell_NotifyIconGetRect (older shells do not).
    virtual bool can_query_rect() = 0;
    // RegisterWindowMessageW; 0 when it failed.
    virtual std::uint32_t register_window_message(std::string_view name) = 0;
    // LoadImageW(no module, path, IMAGE_ICON, 0, 0, LR_LOADFROMFILE | LR_DEFAULTSIZE).
    virtual IconLoadResult load_icon_file(const std::filesystem::path& path) = 0;
    // LoadIconW(no module, stock id).
    virtual IconHandle load_stock_icon(std::uint32_t stock_id) = 0;
    // RegisterClassW of a class whose procedure hands each window's messages to the procedure given
    // at create_window.
    virtual TrayCallResult register_window_class(const std::string& class_name) = 0;
    // CreateWindowExW of a hidden, never shown top-level window (so that it gets broadcasts), in
    // the module of the executable. The platform keeps `procedure` until destroy_window.
    virtual WindowCreation create_window(const std::string& class_name, const std::string& title,
                                         TrayWindowProcedure procedure) = 0;
    virtual bool is_window(WindowHandle hwnd) = 0;
    virtual void destroy_window(WindowHandle hwnd) = 0;
    virtual void unregister_window_class(const std::string& class_name) = 0;
    // Shell_NotifyIconW(request, data); cbSize is data.cb_size as given.
    virtual TrayCallResult notify_icon(std::uint32_t request, const NotifyIconData& data) = 0;
    // Shell_NotifyIconGetRect's HRESULT; only called when can_query_rect() said yes.
    virtual std::int32_t get_icon_rect(const NotifyIconIdentifier& identifier) = 0;

    // The popup menu's steps. Their failures are not looked at: a menu is shown as far as it was
    // built, and a failed TrackPopupMenu reads as "nothing chosen".
    virtual MenuHandle create_popup_menu() = 0;
    // AppendMenuW; an empty label is passed as no text (separators).
    virtual void append_menu(MenuHandle menu, std::uint32_t flags, std::uint32_t id, std::string_view label) = 0;
    virtual CursorPosition get_cursor_pos() = 0;
    virtual void set_foreground_window(WindowHandle hwnd) = 0;
    // TrackPopupMenu with the menu's upper-left corner at (x, y); modal until the menu closes. With
    // TRAY_TPM_RETURNCMD the result is the chosen id, 0 when the menu was dismissed.
    virtual std::uint32_t track_popup_menu(MenuHandle menu, std::uint32_t flags, std::int32_t x, std::int32_t y,
                                           WindowHandle owner) = 0;
    virtual void post_message(WindowHandle hwnd, std::uint32_t message) = 0;
    virtual void destroy_menu(MenuHandle menu) = 0;
};

#if defined(_WIN32)
// The real steps (shell32, user32, kernel32).
std::unique_ptr<TrayPlatform> make_win32_tray_platform();
#endif

// The four pictures' icon handles.
struct TrayIconHandles {
    IconHandle normal = 0;
    IconHandle paused = 0;
    IconHandle alert_a = 0;  // red dot
    IconHandle alert_b = 0;  // amber dot
    friend bool operator==(const TrayIconHandles&, const TrayIconHandles&) = default;
};

// "True" / "False", as the log writes booleans.
inline const char* tray_bool_text(bool value) { return value ? "True" : "False"; }

// The tray icon as the controller sees it (shell/tray_controller.h). UI thread only.
class TrayIcon {
public:
    TrayIcon() = default;
    TrayIcon(const TrayIcon&) = delete;
    TrayIcon& operator=(const TrayIcon&) = delete;
    virtual ~TrayIcon() = default;

    virtual TrayIconHandles icons() const = 0;
    // The picture shown, or to be shown once the shell takes the icon.
    virtual IconHandle icon() const = 0;
    // Shows another picture: remembers it, then ensure_icon().
    virtual void set_icon(IconHandle handle) = 0;
    virtual bool is_registered() const = 0;
    virtual bool is_visible() const = 0;
    // Error code of the last failed Shell_NotifyIconW call; 0 after a success.
    virtual std::uint32_t last_error() const = 0;
    // The hidden window, 0 after stop(). Published in the runtime record so that another process
    // can post WM_APP_EXIT to it.
    virtual WindowHandle hwnd() const = 0;
    // Adds the icon (or sends it again when the shell has it) and asks where it is; true when the
    // shell confirmed a position.
    virtual bool ensure_icon() = 0;
    // Handles the queued actions in order until none is left; a failing action ends the drain with
    // its error, and the actions behind it wait for the next one.
    virtual void drain_actions() = 0;
    // The menu is rebuilt at every opening, so a changed setting needs nothing here.
    virtual void update_menu() {}
    // The icon's tooltip from now on (APP_NAME until changed); sent at once when the shell has the
    // icon, and with every later add or refresh.
    virtual void set_tip(std::string tip) = 0;
    virtual const std::string& tip() const = 0;
    // Shows a notification from the icon with the program's own picture; on current Windows a toast
    // that follows the user's notification settings. A click on it acts like a left click on the
    // icon. False when the shell does not have the icon or refused.
    virtual bool show_notification(std::string_view title, std::string_view text) = 0;
    // Removes the icon, destroys the window, unregisters the window class. Results are not
    // looked at: shutdown goes on whatever the shell says.
    virtual void stop() = 0;
};

// What the drain and the popup menu call on the controller. An empty member does nothing.
struct TrayCommands {
    std::function<void()> ensure_tray_icon;  // after "taskbar_created"
    std::function<void()> exit_for_restart;
    std::function<void()> show_window;  // left click, and the menu's "Anzeigen"
    // The session ends (log-off, shutdown, or an installer closing the program): called at once from
    // inside WM_ENDSESSION, not queued, because the process may be ended as soon as that message
    // returns. It may stop the icon (and so destroy its window) while the message is handled.
    std::function<void()> end_session;

    // The menu's label and check marks, read at each opening; empty reads TrayMenuState{}.
    std::function<TrayMenuState()> menu_state;
    // Runs before every command chosen from the menu.
    std::function<void()> suppress_sound_reminder_on_user_action;
    // The menu's commands.
    std::function<void()> check_now;
    std::function<void()> toggle_pause;
    std::function<void()> set_interval;
    std::function<void()> toggle_autostart;
    std::function<void()> open_list_page;  // reads the configured list address when chosen
    std::function<void()> show_help;
    std::function<void()> show_info;
    std::function<void()> exit_app;
    std::function<void()> check_for_updates_now;
    std::function<void()> show_log_window;
    std::function<void()> report_error;
    std::function<void()> show_message_archive;
    std::function<void()> show_versions;
    std::function<void()> toggle_sound;
    std::function<void()> toggle_read_full_message;
    std::function<void()> read_current_messages_aloud;
    std::function<void()> stop_speech;
    std::function<void()> show_settings;  // "Einstellungen…"
};

// First-in first-out queue of action names.
class TrayActionQueue {
public:
    void push(std::string name);
    std::optional<std::string> take();
    std::vector<std::string> snapshot() const;

private:
    mutable std::mutex mutex_;
    std::deque<std::string> names_;
};

class NativeTrayIcon final : public TrayIcon {
public:
    // Writes the four picture files (shell/icon_files.h) and loads them, stock icons standing in
    // for those that cannot be written or loaded; registers the window class
    // "QUARNDavodeTrayLiteWindow{pid}", creates the hidden window titled APP_NAME and adds the icon.
    // Raises quarn::Error ("Win32Error") with "RegisterClassW fehlgeschlagen: {error}" or
    // "CreateWindowExW fehlgeschlagen: {error}"; a shell that refuses the icon is no error here (the
    // controller's heartbeat tries again).
    NativeTrayIcon(TrayCommands app, std::unique_ptr<TrayPlatform> platform, TrayLogSink log = {});
    // Stops first when stop() has not run, so that the window never outlives the object its
    // procedure calls.
    ~NativeTrayIcon() override;

    TrayIconHandles icons() const override { return icons_; }
    IconHandle icon() const override { return _current_icon; }
    void set_icon(IconHandle handle) override;
    bool is_registered() const override { return _registered; }
    bool is_visible() const override { return _visible; }
    std::uint32_t last_error() const override { return _last_error; }
    WindowHandle hwnd() const override { return hwnd_; }
    bool ensure_icon() override;
    void drain_actions() override;
    void stop() override;
    void set_tip(std::string tip) override;
    const std::string& tip() const override { return _tip; }
    bool show_notification(std::string_view title, std::string_view text) override;

    const std::string& window_class_name() const { return _window_class_name; }
    std::uint32_t taskbar_created_message() const { return _taskbar_created_message; }
    // The queued action names, oldest first, without taking them.
    std::vector<std::string> pending_actions() const { return _pending_actions.snapshot(); }

    // The window procedure: queues an action for the messages it knows (true), leaves everything
    // else to the default handling (false). Never does more than queue and log, except for the end
    // of the session: WM_QUERYENDSESSION is logged ("SESSION_END_QUERY") and answered by the
    // default (the session may end), WM_ENDSESSION with a true WPARAM is logged ("SESSION_END")
    // and runs app.end_session before it returns.
    bool _handle_message(std::uint32_t message, std::uintptr_t wparam, std::intptr_t lparam);
    void _queue_action(std::string_view name);
    NotifyIconData _notify_data(std::uint32_t cb_size = NOTIFYICONDATAW_BASE_SIZE) const;
    NotifyIconIdentifier _icon_identifier() const;
    // One Shell_NotifyIconW call with fresh data unless given; logs a failure once per distinct
    // (request, error) pair and the recovery after it.
    bool _notify(std::uint32_t request, const std::optional<NotifyIconData>& data = std::nullopt);
    bool _shell_still_has_icon();
    bool _refresh_visibility();

    // The popup menu (shell/tray_menu.cpp): builds it from app.menu_state, shows it at the mouse,
    // destroys it, then runs the chosen entry's command through _invoke_action.
    void _show_menu();
    void _append_menu_item(MenuHandle menu, std::uint32_t id, std::string_view label, bool checked = false);
    // Logs the start, silences the spoken reminders, runs `command`, logs the end. A failure is
    // logged as "TRAY_ACTION_FAILED command={id}" with its report and goes on unchanged.
    void _invoke_action(std::uint32_t id, const std::function<void()>& command);

    TrayCommands app;
    // Menu command ids to the controller's commands, built from `app` at construction.
    const std::map<std::uint32_t, std::function<void()>> _message_map;

private:
    static std::map<std::uint32_t, std::function<void()>> _build_message_map(const TrayCommands& commands);
    IconHandle _load_icon(const std::optional<std::filesystem::path>& path, std::uint32_t stock_id);
    void _register_window_class();
    WindowHandle _create_message_window();
    void log(std::string_view message) const;

    std::unique_ptr<TrayPlatform> platform_;
    TrayLogSink log_;
    std::string _tip;
    TrayIconHandles icons_;
    IconHandle _current_icon = 0;
    bool _registered = false;
    bool _visible = false;
    std::uint32_t _last_error = 0;
    struct NotifyFailure {
        std::uint32_t request;
        std::uint32_t error;
        friend bool operator==(const NotifyFailure&, const NotifyFailure&) = default;
    };
    std::optional<NotifyFailure> _last_notify_failure;
    std::uint32_t _taskbar_created_message = 0;
    bool _can_query_rect = false;
    std::string _window_class_name;
    TrayActionQueue _pending_actions;
    WindowHandle hwnd_ = 0;
};

}  // namespace quarn
