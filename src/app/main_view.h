#pragma once
// The main window and the message boxes as the controller sees them. The program uses the Win32
// forms (app/main_window_win32.h, app/dialogs_win32.h); controller tests pass fakes.
//
// Threads: everything here is UI thread only, except open_url, which any thread may call.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace quarn {

// The largest interval the settings store can keep (a registry DWORD); the interval prompt refuses
// anything above it rather than accepting a value whose save is bound to fail.
inline constexpr std::int64_t MAX_INTERVAL_PROMPT_MINUTES = 4294967295;

// What the main window's buttons and keys do. Each runs on the UI thread inside the window's
// message handling; an empty function does nothing. Whatever one throws goes to the window's
// exception handler and the window stays usable.
struct MainWindowCommands {
    std::function<void()> on_pause;         // "Pausieren"
    std::function<void()> on_sound;         // "Sound"
    std::function<void()> on_read_aloud;    // "Vorlesen"
    std::function<void()> on_stop_reading;  // "Vorlesen stoppen"
    std::function<void()> on_interval;      // "Intervall"
    std::function<void()> on_check_now;     // "Jetzt prüfen"
    std::function<void()> on_open_page;     // "QUARN-Seite öffnen"
    std::function<void()> on_hide;          // "Fenster ausblenden"
    // Escape pressed anywhere in the window, whichever control has the focus.
    std::function<void()> on_escape;
    // The window's close button (and Alt+F4): the window does not close by itself.
    std::function<void()> on_close_button;
};

// The main window. It is created hidden and stays hidden until show_window_raised.
class MainView {
public:
    MainView() = default;
    MainView(const MainView&) = delete;
    MainView& operator=(const MainView&) = delete;
    virtual ~MainView() = default;

    virtual void set_interval_text(const std::string& text) = 0;
    virtual void set_tray_status_text(const std::string& text) = 0;
    virtual void set_status_text(const std::string& text) = 0;
    // Lines separated by line feeds. Replaces the whole notice text; the view then shows its start
    // with nothing selected.
    virtual void set_notice_text(const std::string& text) = 0;

    // Shows the window in its normal state (neither minimised nor maximised), raises it above the
    // other windows and gives it the keyboard focus.
    virtual void show_window_raised() = 0;
    virtual void hide() = 0;
    // Shown on screen: neither hidden nor minimised (nor destroyed).
    virtual bool is_viewable() const = 0;
    // Destroys the window for good; later calls of any operation do nothing. Safe to call twice.
    virtual void destroy() = 0;
};

// Modal message boxes and the integer prompt. Each is owned by the main window while it is
// viewable, otherwise by a hidden window kept on top, so that it shows above other programs.
// Raises quarn::Error when the box cannot be shown.
class Dialogs {
public:
    Dialogs() = default;
    Dialogs(const Dialogs&) = delete;
    Dialogs& operator=(const Dialogs&) = delete;
    virtual ~Dialogs() = default;

    virtual void show_error(const std::string& title, const std::string& text) = 0;
    virtual void show_warning(const std::string& title, const std::string& text) = 0;
    virtual void show_info(const std::string& title, const std::string& text) = 0;
    // True for Yes; No and closing the box give false.
    virtual bool ask_yes_no(const std::string& title, const std::string& text) = 0;
    // Asks for a whole number from `minimum` to `maximum`, pre-filled with `initial`. Any other
    // input gets a warning and the question again; Cancel (or closing the prompt) gives no value.
    virtual std::optional<std::int64_t> ask_integer(const std::string& title, const std::string& prompt,
                                                    std::int64_t initial, std::int64_t minimum,
                                                    std::int64_t maximum) = 0;
};

// Logs "OPEN_URL {url}" and hands the address to the system's default handler as one argument
// (never through a command interpreter). The outcome is not examined and nothing is reported.
// Needs no window and no controller; any thread. Platform step.
void open_url(const std::string& url);

// Opens a file with its default action in the shell (what a double click in Explorer does), without
// waiting for the program that shows it. Raises quarn::Error ("ShellError") when the shell cannot:
// no program is associated with the file's type, or the file is missing. Platform step.
void open_with_default_action(const std::filesystem::path& file);

}  // namespace quarn
