#include "app/main_window_win32.h"

#include <commctrl.h>

#include <algorithm>
#include <string_view>
#include <utility>

#include "app/quarn_tray_app.h"
#include "common/error.h"
#include "storage/exception_log.h"
#include "win32/errors.h"
#include "win32/gui.h"
#include "win32/wide.h"

namespace quarn {
namespace {

constexpr wchar_t MAIN_WINDOW_CLASS[] = L"QUARNDavodeTrayLiteMainWindow";
constexpr int FIRST_CONTROL_ID = 1000;

constexpr wchar_t UI_FONT_FACE[] = L"Segoe UI";
constexpr int UI_FONT_POINTS = 9;
constexpr int TITLE_FONT_POINTS = 14;
constexpr int TEXT_FONT_POINTS = 10;

// Pixel metrics at 96 DPI.
constexpr int MARGIN_X = 10;
constexpr int BAR_MARGIN_Y = 8;
constexpr int BUTTON_GAP = 4;
constexpr int STATUS_MARGIN_BELOW = 6;
constexpr int TEXT_MARGIN_Y = 6;
constexpr int BUTTON_PADDING_X = 16;
constexpr int BUTTON_PADDING_Y = 10;
constexpr int LINE_PADDING_Y = 4;
constexpr int TEXT_INNER_MARGIN = 4;

win32::unique_gdi_object make_font(int points, int weight, unsigned dpi) {
    return win32::make_font(UI_FONT_FACE, points, weight, dpi);
}

}  // namespace

bool is_window_viewable(HWND window) noexcept {
    return window != nullptr && ::IsWindow(window) && ::IsWindowVisible(window) && !::IsIconic(window);
}

Win32MainWindow::Win32MainWindow(MainWindowCommands commands, UiExceptionHandler on_exception)
    : commands_(std::move(commands)),
      on_exception_(on_exception ? std::move(on_exception)
                                 : UiExceptionHandler([](std::exception_ptr error) {
                                       log_tk_callback_exception(std::move(error));
                                   })) {
    win32::register_program_window_class(MAIN_WINDOW_CLASS, &win32::object_window_proc<Win32MainWindow>);
    // No position is chosen: the system places the window. The size follows once the DPI is known.
    // Not WS_VISIBLE: the window is never shown before show_window_raised.
    const HWND created = ::CreateWindowExW(0, MAIN_WINDOW_CLASS, win32::to_wide(APP_NAME).c_str(),
                                           WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN, CW_USEDEFAULT, CW_USEDEFAULT,
                                           CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr,
                                           ::GetModuleHandleW(nullptr), this);
    if (created == nullptr) win32::throw_last_error("CreateWindowExW");
    try {
        dpi_ = win32::window_dpi(window_);
        make_fonts();
        on_create_controls();
        apply_fonts();

        // Never larger than the screen's work area, and wholly on it.
        win32::place_within_work_area(window_,
                                      win32::window_size_for_client(window_, scaled(CLIENT_WIDTH), scaled(CLIENT_HEIGHT), dpi_));
        layout();
    } catch (...) {
        destroy();
        throw;
    }
}

Win32MainWindow::~Win32MainWindow() { destroy(); }

LRESULT Win32MainWindow::handle_message(UINT message, WPARAM wparam, LPARAM lparam) {
    const HWND window = window_;
    switch (message) {
    case WM_COMMAND:
        if (HIWORD(wparam) == BN_CLICKED && lparam != 0) {
            on_command(LOWORD(wparam));
            return 0;
        }
        break;
    case WM_SIZE:
        if (wparam != SIZE_MINIMIZED) layout();
        return 0;
    case WM_CLOSE:
        on_close();
        return 0;
    case WM_KEYDOWN:
        if (wparam == VK_ESCAPE) {
            on_escape();
            return 0;
        }
        break;
    case WM_DPICHANGED:
        on_dpi_changed(LOWORD(wparam), *reinterpret_cast<const RECT*>(lparam));
        return 0;
    case WM_ACTIVATE:
        on_activate(wparam);
        return 0;
    case WM_SETFOCUS:
        on_set_focus();
        return 0;
    case WM_CTLCOLORSTATIC:
        return on_ctl_color_static(reinterpret_cast<HDC>(wparam), reinterpret_cast<HWND>(lparam));
    case WM_NCDESTROY:
        on_nc_destroy();
        break;
    default:
        break;
    }
    return ::DefWindowProcW(window, message, wparam, lparam);
}

void Win32MainWindow::on_create_controls() {
    struct ControlLayout {
        Control control;
        const wchar_t* window_class;
        std::string_view text;
        DWORD style;
        DWORD ex_style;
    };
    // Labels take no prefix characters: status texts may hold "&".
    constexpr DWORD LINE = SS_LEFTNOWORDWRAP | SS_NOPREFIX | SS_ENDELLIPSIS;
    constexpr DWORD BUTTON = WS_TABSTOP | BS_PUSHBUTTON;
    // Word-wrapped: neither ES_AUTOHSCROLL nor a horizontal scroll bar. No scroll bars at all; the
    // caret, the keys and the wheel still scroll.
    constexpr DWORD NOTICE = WS_TABSTOP | ES_MULTILINE | ES_READONLY | ES_AUTOVSCROLL;
    const ControlLayout layout[] = {
        {Control::pause, L"BUTTON", "Pausieren", BUTTON, 0},
        {Control::sound, L"BUTTON", "Sound", BUTTON, 0},
        {Control::read_aloud, L"BUTTON", "Vorlesen", BUTTON, 0},
        {Control::stop_reading, L"BUTTON", "Vorlesen stoppen", BUTTON, 0},
        {Control::interval, L"BUTTON", "Intervall", BUTTON, 0},
        {Control::check_now, L"BUTTON", "Jetzt prüfen", BUTTON, 0},
        {Control::open_page, L"BUTTON", "QUARN-Seite öffnen", BUTTON, 0},
        {Control::hide_window, L"BUTTON", "Fenster ausblenden", BUTTON, 0},
        {Control::title, L"STATIC", APP_NAME, SS_LEFT | SS_NOPREFIX | SS_ENDELLIPSIS, 0},
        {Control::interval_line, L"STATIC", "", LINE, 0},
        {Control::tray_status_line, L"STATIC", "", LINE, 0},
        {Control::status_line, L"STATIC", "", LINE, 0},
        {Control::notice_text, L"EDIT", "", NOTICE, WS_EX_CLIENTEDGE},
    };
    const HINSTANCE instance = ::GetModuleHandleW(nullptr);
    for (const ControlLayout& entry : layout) {
        const int id = FIRST_CONTROL_ID + static_cast<int>(entry.control);
        const HWND child = ::CreateWindowExW(entry.ex_style, entry.window_class, win32::to_wide(entry.text).c_str(),
                                             WS_CHILD | WS_VISIBLE | entry.style, 0, 0, 0, 0, window_,
                                             reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), instance, nullptr);
        if (child == nullptr) win32::throw_last_error("CreateWindowExW");
        controls_[static_cast<std::size_t>(entry.control)] = child;
        // The UI loop is a plain message loop without a dialog manager, so Escape and Tab reach
        // the focused control; they are handled here for every control that can take the focus.
        if ((entry.style & WS_TABSTOP) != 0) win32::handle_dialog_keys(child, &keys_);
    }
    // Room for any number of notices: the default limit is about 32,000 characters.
    ::SendMessageW(control(Control::notice_text), EM_SETLIMITTEXT, 0, 0);
}

void Win32MainWindow::on_command(int id) {
    switch (static_cast<Control>(id - FIRST_CONTROL_ID)) {
    case Control::pause: run_command(commands_.on_pause); break;
    case Control::sound: run_command(commands_.on_sound); break;
    case Control::read_aloud: run_command(commands_.on_read_aloud); break;
    case Control::stop_reading: run_command(commands_.on_stop_reading); break;
    case Control::interval: run_command(commands_.on_interval); break;
    case Control::check_now: run_command(commands_.on_check_now); break;
    case Control::open_page: run_command(commands_.on_open_page); break;
    case Control::hide_window: run_command(commands_.on_hide); break;
    default: break;
    }
}

void Win32MainWindow::on_escape() { run_command(commands_.on_escape); }

void Win32MainWindow::on_close() { run_command(commands_.on_close_button); }

void Win32MainWindow::run_command(const std::function<void()>& command) {
    if (!command) return;
    // A command's exception must not unwind through the system's window procedures.
    try {
        command();
    } catch (...) {
        report_exception(std::current_exception());
    }
}

void Win32MainWindow::report_exception(std::exception_ptr failure) noexcept {
    try {
        on_exception_(failure);
    } catch (...) {
        // The handler is the last line; nothing is left to tell.
    }
}

void Win32MainWindow::on_dpi_changed(unsigned dpi, const RECT& suggested) {
    dpi_ = dpi != 0 ? dpi : 96;
    // The old fonts stay alive until the controls have the new ones.
    auto old_ui = std::move(ui_font_);
    auto old_title = std::move(title_font_);
    auto old_text = std::move(text_font_);
    try {
        make_fonts();
    } catch (const Error&) {
        // Without new fonts the controls keep the old ones; only the window follows the new DPI.
        ui_font_ = std::move(old_ui);
        title_font_ = std::move(old_title);
        text_font_ = std::move(old_text);
    }
    apply_fonts();
    ::SetWindowPos(window_, nullptr, suggested.left, suggested.top, suggested.right - suggested.left,
                   suggested.bottom - suggested.top, SWP_NOZORDER | SWP_NOACTIVATE);
    layout();
}

void Win32MainWindow::on_activate(WPARAM wparam) {
    if (LOWORD(wparam) == WA_INACTIVE) {
        const HWND focus = ::GetFocus();
        if (focus != nullptr && ::IsChild(window_, focus)) last_focus_ = focus;
    } else if (HIWORD(wparam) == 0) {  // not minimised
        on_set_focus();
    }
}

void Win32MainWindow::on_set_focus() {
    // The window itself takes no input: the focus goes to the control that had it last, at first
    // to the notices, so that the keys scroll them.
    HWND target = last_focus_;
    if (target == nullptr || !::IsWindow(target)) target = control(Control::notice_text);
    if (target != nullptr) ::SetFocus(target);
}

LRESULT Win32MainWindow::on_ctl_color_static(HDC dc, HWND control_window) {
    // A read-only edit paints like a label; the notices keep the look of a text area.
    if (control_window == control(Control::notice_text)) {
        ::SetTextColor(dc, ::GetSysColor(COLOR_WINDOWTEXT));
        ::SetBkColor(dc, ::GetSysColor(COLOR_WINDOW));
        return reinterpret_cast<LRESULT>(::GetSysColorBrush(COLOR_WINDOW));
    }
    return ::DefWindowProcW(window_, WM_CTLCOLORSTATIC, reinterpret_cast<WPARAM>(dc),
                            reinterpret_cast<LPARAM>(control_window));
}

void Win32MainWindow::on_nc_destroy() {
    // The controls are gone by now, so their fonts can go too.
    ::SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
    window_ = nullptr;
    controls_.fill(nullptr);
    last_focus_ = nullptr;
    ui_font_.reset();
    title_font_.reset();
    text_font_.reset();
}

void Win32MainWindow::make_fonts() {
    ui_font_ = make_font(UI_FONT_POINTS, FW_NORMAL, dpi_);
    title_font_ = make_font(TITLE_FONT_POINTS, FW_BOLD, dpi_);
    text_font_ = make_font(TEXT_FONT_POINTS, FW_NORMAL, dpi_);
}

void Win32MainWindow::apply_fonts() {
    for (std::size_t i = 0; i < CONTROL_COUNT; ++i) {
        const auto which = static_cast<Control>(i);
        const HGDIOBJ font = which == Control::title         ? title_font_.get()
                             : which == Control::notice_text ? text_font_.get()
                                                             : ui_font_.get();
        ::SendMessageW(controls_[i], WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
    }
    const WPARAM inner = static_cast<WPARAM>(scaled(TEXT_INNER_MARGIN));
    ::SendMessageW(control(Control::notice_text), EM_SETMARGINS, EC_LEFTMARGIN | EC_RIGHTMARGIN,
                   MAKELPARAM(inner, inner));
}

int Win32MainWindow::scaled(int pixels) const noexcept { return win32::scaled(pixels, dpi_); }

// Top to bottom: the top bar, the three lines, the notices taking what is left, the bottom bar
// pinned to the bottom edge. Margins of neighbouring rows add up, as packed rows do.
void Win32MainWindow::layout() {
    if (window_ == nullptr || control(Control::notice_text) == nullptr) return;
    RECT client{};
    ::GetClientRect(window_, &client);
    const int width = client.right;
    const int height = client.bottom;

    HDC dc = ::GetDC(window_);
    const int ui_height = win32::font_height(dc, ui_font_.get());
    const SIZE title_size = win32::text_extent(dc, title_font_.get(), win32::window_text(control(Control::title)));
    std::array<int, CONTROL_COUNT> button_width{};
    for (Control c : {Control::pause, Control::sound, Control::read_aloud, Control::stop_reading, Control::interval,
                      Control::check_now, Control::open_page, Control::hide_window}) {
        button_width[static_cast<std::size_t>(c)] =
            win32::text_extent(dc, ui_font_.get(), win32::window_text(control(c))).cx + scaled(BUTTON_PADDING_X);
    }
    ::ReleaseDC(window_, dc);

    const int margin_x = scaled(MARGIN_X);
    const int bar_margin_y = scaled(BAR_MARGIN_Y);
    const int button_height = ui_height + scaled(BUTTON_PADDING_Y);
    const int line_height = ui_height + scaled(LINE_PADDING_Y);
    const int content_width = std::max(0, width - 2 * margin_x);

    HDWP batch = ::BeginDeferWindowPos(static_cast<int>(CONTROL_COUNT));
    auto place = [&batch](HWND child, int x, int y, int w, int h) {
        const UINT flags = SWP_NOZORDER | SWP_NOACTIVATE;
        if (batch != nullptr) batch = ::DeferWindowPos(batch, child, nullptr, x, y, std::max(0, w), std::max(0, h), flags);
        if (batch == nullptr) ::SetWindowPos(child, nullptr, x, y, std::max(0, w), std::max(0, h), flags);
    };
    auto button_w = [&](Control c) { return button_width[static_cast<std::size_t>(c)]; };

    // Top bar: the six buttons from the right edge leftwards, "Jetzt prüfen" rightmost.
    const int bar_top = bar_margin_y;
    const int bar_height = std::max<int>(title_size.cy, button_height);
    const int buttons_top = bar_top + (bar_height - button_height) / 2;
    int right = width - margin_x;
    for (Control c : {Control::check_now, Control::interval, Control::stop_reading, Control::read_aloud,
                      Control::sound, Control::pause}) {
        right -= button_w(c);
        place(control(c), right, buttons_top, button_w(c), button_height);
        right -= scaled(BUTTON_GAP);
    }
    const int title_room = right - margin_x;
    place(control(Control::title), margin_x, bar_top + (bar_height - title_size.cy) / 2,
          std::min<int>(title_size.cx + scaled(2), title_room), title_size.cy);

    int y = bar_top + bar_height + bar_margin_y;
    for (Control c : {Control::interval_line, Control::tray_status_line, Control::status_line}) {
        place(control(c), margin_x, y, content_width, line_height);
        y += line_height;
    }
    y += scaled(STATUS_MARGIN_BELOW);

    // Bottom bar.
    const int bottom_top = height - bar_margin_y - button_height;
    place(control(Control::open_page), margin_x, bottom_top, button_w(Control::open_page), button_height);
    place(control(Control::hide_window), width - margin_x - button_w(Control::hide_window), bottom_top,
          button_w(Control::hide_window), button_height);

    // The notices take the rest.
    const int text_top = y + scaled(TEXT_MARGIN_Y);
    const int text_bottom = bottom_top - bar_margin_y - scaled(TEXT_MARGIN_Y);
    place(control(Control::notice_text), margin_x, text_top, content_width, text_bottom - text_top);

    if (batch != nullptr) ::EndDeferWindowPos(batch);
}

void Win32MainWindow::set_control_text(Control c, const std::wstring& text) {
    if (window_ != nullptr) ::SetWindowTextW(control(c), text.c_str());
}

void Win32MainWindow::set_interval_text(const std::string& text) {
    set_control_text(Control::interval_line, win32::to_wide(text));
}

void Win32MainWindow::set_tray_status_text(const std::string& text) {
    set_control_text(Control::tray_status_line, win32::to_wide(text));
}

void Win32MainWindow::set_status_text(const std::string& text) {
    set_control_text(Control::status_line, win32::to_wide(text));
}

void Win32MainWindow::set_notice_text(const std::string& text) {
    if (window_ == nullptr) return;
    const HWND notice = control(Control::notice_text);
    ::SetWindowTextW(notice, win32::with_crlf(text).c_str());
    // From the start, nothing selected.
    ::SendMessageW(notice, EM_SETSEL, 0, 0);
    ::SendMessageW(notice, WM_VSCROLL, SB_TOP, 0);
    ::SendMessageW(notice, EM_SCROLLCARET, 0, 0);
}

void Win32MainWindow::show_window_raised() {
    if (window_ == nullptr) return;
    // SW_SHOWNORMAL also brings a minimised or maximised window back to its normal state.
    ::ShowWindow(window_, SW_SHOWNORMAL);
    // The process's first ShowWindow may be given the show command of whoever started it instead
    // (a shortcut set to "minimised", a start with SW_HIDE); a second one is obeyed as asked.
    if (!::IsWindowVisible(window_) || ::IsIconic(window_)) ::ShowWindow(window_, SW_SHOWNORMAL);
    ::SetWindowPos(window_, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    ::SetForegroundWindow(window_);
    on_set_focus();
}

void Win32MainWindow::hide() {
    if (window_ != nullptr) ::ShowWindow(window_, SW_HIDE);
}

bool Win32MainWindow::is_viewable() const { return is_window_viewable(window_); }

void Win32MainWindow::destroy() {
    if (window_ != nullptr) ::DestroyWindow(window_);  // WM_NCDESTROY forgets the handles
}

}  // namespace quarn
