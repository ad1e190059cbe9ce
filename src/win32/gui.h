#pragma once
// Small pieces shared by the program's windows: per-monitor DPI, fonts, text measuring, and the
// edit control's line ends. UI thread only.

#include <windows.h>

#include <exception>
#include <functional>
#include <string>
#include <string_view>

#include "win32/handles.h"

namespace quarn::win32 {

// The DPI of the monitor the window is on (96 when the system cannot tell).
unsigned window_dpi(HWND window);

// `pixels` at 96 DPI, at `dpi`.
inline int scaled(int pixels, unsigned dpi) noexcept { return ::MulDiv(pixels, static_cast<int>(dpi), 96); }

// The outer size of a window of `style` whose client area is width x height, at `dpi`.
SIZE window_size_for_client(HWND window, int width, int height, unsigned dpi);

// Sizes the window to `size`, cut to its monitor's work area, and moves it as far as needed to lie
// wholly on that area.
void place_within_work_area(HWND window, SIZE size);

// A font of `face` at `points` for `dpi`; raises quarn::Error when it cannot be made.
unique_gdi_object make_font(const wchar_t* face, int points, int weight, unsigned dpi);

SIZE text_extent(HDC dc, HGDIOBJ font, const std::wstring& text);
int font_height(HDC dc, HGDIOBJ font);
// The average character width of `font`, as dialog units count it.
int average_char_width(HDC dc, HGDIOBJ font);
// The height of `text` word-wrapped at `width` (long words broken as an edit control does).
int wrapped_text_height(HDC dc, HGDIOBJ font, const std::wstring& text, int width);

// The window procedure of a window object of type `Window`, given as the creation parameter of
// CreateWindowExW: at WM_NCCREATE the object is told its handle (`attach`) and kept in the
// window's user data; every message then goes to its `handle_message`. No exception may unwind
// through the system's frames that called the procedure: one goes to the object's
// `report_exception` and the message counts as handled.
template <class Window>
LRESULT CALLBACK object_window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_NCCREATE) {
        auto* self = static_cast<Window*>(reinterpret_cast<const CREATESTRUCTW*>(lparam)->lpCreateParams);
        self->attach(window);
        ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
    }
    auto* self = reinterpret_cast<Window*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
    if (self == nullptr) return ::DefWindowProcW(window, message, wparam, lparam);
    try {
        return self->handle_message(message, wparam, lparam);
    } catch (...) {
        self->report_exception(std::current_exception());
        return 0;
    }
}

// Registers a window class of the program's windows (the program's icon, the dialog background,
// the arrow cursor) once per process; later calls do nothing. Raises quarn::Error on failure.
void register_program_window_class(const wchar_t* name, WNDPROC procedure);

// The keys a dialog manager would handle, for windows of a plain message loop: Tab and Shift+Tab
// move the focus among `window`'s controls, Escape calls `on_escape`, from whichever control has
// the focus. The object must outlive the controls it is attached to.
struct DialogKeys {
    HWND window = nullptr;
    std::function<void()> on_escape;
};
// Attaches `keys` to `control`; raises quarn::Error on failure.
void handle_dialog_keys(HWND control, DialogKeys* keys);

// The window's own text (of this process's windows).
std::wstring window_text(HWND window);

// The edit control wants CR LF; the program's texts use line feeds.
std::wstring with_crlf(std::string_view text);

}  // namespace quarn::win32
