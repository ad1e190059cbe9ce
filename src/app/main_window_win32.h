#pragma once
// The main window over Win32: one window class, the controls laid out by hand, per-monitor DPI
// aware. UI thread only: the thread that constructs it runs its messages and must destroy it.

#include <windows.h>

#include <array>
#include <exception>
#include <string>

#include "app/main_view.h"
#include "common/ui_loop.h"
#include "win32/gui.h"
#include "win32/handles.h"

namespace quarn {

// Shown on screen: the window and its ancestors visible, and not minimised.
bool is_window_viewable(HWND window) noexcept;

class Win32MainWindow final : public MainView {
public:
    // The client area at 96 DPI; scaled with the window's DPI.
    static constexpr int CLIENT_WIDTH = 760;
    static constexpr int CLIENT_HEIGHT = 640;

    // Creates the window hidden. `on_exception` receives whatever a command throws; empty means
    // the program's own (log_tk_callback_exception). Raises quarn::Error ("Win32Error") when the
    // window or a control cannot be created.
    explicit Win32MainWindow(MainWindowCommands commands, UiExceptionHandler on_exception = {});
    ~Win32MainWindow() override;

    void set_interval_text(const std::string& text) override;
    void set_tray_status_text(const std::string& text) override;
    void set_status_text(const std::string& text) override;
    void set_notice_text(const std::string& text) override;
    void show_window_raised() override;
    void hide() override;
    bool is_viewable() const override;
    void destroy() override;

    // Null once destroyed. Owner of the program's other windows and message boxes.
    HWND hwnd() const noexcept { return window_; }
    // The DPI the layout and fonts currently use (96 when the process is not DPI aware).
    unsigned dpi() const noexcept { return dpi_; }

private:
    enum class Control : int {
        pause, sound, read_aloud, stop_reading, interval, check_now, open_page, hide_window,
        title, interval_line, tray_status_line, status_line, notice_text,
        count
    };
    static constexpr std::size_t CONTROL_COUNT = static_cast<std::size_t>(Control::count);

    // The window procedure hands each message to handle_message (win32::object_window_proc).
    friend LRESULT CALLBACK win32::object_window_proc<Win32MainWindow>(HWND, UINT, WPARAM, LPARAM);
    void attach(HWND window) {
        window_ = window;
        keys_.window = window;
    }

    LRESULT handle_message(UINT message, WPARAM wparam, LPARAM lparam);
    void on_create_controls();
    void on_command(int id);
    void on_escape();
    void on_close();
    void on_dpi_changed(unsigned dpi, const RECT& suggested);
    void on_activate(WPARAM wparam);
    void on_set_focus();
    LRESULT on_ctl_color_static(HDC dc, HWND control);
    void on_nc_destroy();
    void run_command(const std::function<void()>& command);
    // Hands a failure to the loop's exception handler (which logs it); never throws.
    void report_exception(std::exception_ptr failure) noexcept;

    void make_fonts();
    void apply_fonts();
    void layout();
    void set_control_text(Control control, const std::wstring& text);
    HWND control(Control c) const noexcept { return controls_[static_cast<std::size_t>(c)]; }
    int scaled(int pixels) const noexcept;

    MainWindowCommands commands_;
    UiExceptionHandler on_exception_;
    HWND window_ = nullptr;
    unsigned dpi_ = 96;
    std::array<HWND, CONTROL_COUNT> controls_{};
    HWND last_focus_ = nullptr;
    win32::DialogKeys keys_{nullptr, [this] { on_escape(); }};
    win32::unique_gdi_object ui_font_;
    win32::unique_gdi_object title_font_;
    win32::unique_gdi_object text_font_;
};

}  // namespace quarn
