/*
 * Window helpers built on user32 and GDI. The per-monitor DPI functions are looked up once at run
 * time, with older fallbacks when they are absent. The sizing, placing and font helpers scale by
 * that DPI. The text measures select the font into the caller's DC and then restore the DC's
 * previous font. handle_dialog_keys subclasses a control so that Tab and Escape act as in a
 * dialog.
 */
#include "win32/gui.h"

#include <commctrl.h>

#include <algorithm>

#include "win32/errors.h"
#include "win32/wide.h"

namespace quarn::win32 {
namespace {

// The DPI functions came with Windows 10 1607; older systems (and some Wine versions) lack them.
struct DpiApi {
    using GetDpiForWindowFn = UINT(WINAPI*)(HWND);
    using AdjustWindowRectExForDpiFn = BOOL(WINAPI*)(LPRECT, DWORD, BOOL, DWORD, UINT);
    GetDpiForWindowFn get_dpi_for_window = nullptr;
    AdjustWindowRectExForDpiFn adjust_window_rect_ex_for_dpi = nullptr;
};

template <class Fn>
Fn lookup(HMODULE module, const char* name) {
    // Through void(*)(), which the compiler accepts as a neutral function pointer type.
    return reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(::GetProcAddress(module, name)));
}

// Looked up once, on first use, with thread-safe static initialisation; when a function is missing
// its pointer stays null and callers take their fallback.
const DpiApi& dpi_api() {
    static const DpiApi api = [] {
        DpiApi found;
        if (HMODULE user32 = ::GetModuleHandleW(L"user32.dll")) {
            found.get_dpi_for_window = lookup<DpiApi::GetDpiForWindowFn>(user32, "GetDpiForWindow");
            found.adjust_window_rect_ex_for_dpi =
                lookup<DpiApi::AdjustWindowRectExForDpiFn>(user32, "AdjustWindowRectExForDpi");
        }
        return found;
    }();
    return api;
}

}  // namespace

unsigned window_dpi(HWND window) {
    if (const auto get = dpi_api().get_dpi_for_window) {
        // GetDpiForWindow gives 0 for an invalid window; that case falls through to the screen's
        // system-wide DPI.
        if (const UINT dpi = get(window); dpi != 0) return dpi;
    }
    unsigned dpi = 96;
    if (HDC screen = ::GetDC(nullptr)) {
        const int pixels = ::GetDeviceCaps(screen, LOGPIXELSY);
        if (pixels > 0) dpi = static_cast<unsigned>(pixels);
        ::ReleaseDC(nullptr, screen);
    }
    return dpi;
}

SIZE window_size_for_client(HWND window, int width, int height, unsigned dpi) {
    RECT frame{0, 0, width, height};
    const auto style = static_cast<DWORD>(::GetWindowLongPtrW(window, GWL_STYLE));
    const auto ex_style = static_cast<DWORD>(::GetWindowLongPtrW(window, GWL_EXSTYLE));
    if (const auto adjust = dpi_api().adjust_window_rect_ex_for_dpi) {
        adjust(&frame, style, FALSE, ex_style, dpi);
    } else {
        ::AdjustWindowRectEx(&frame, style, FALSE, ex_style);
    }
    return {frame.right - frame.left, frame.bottom - frame.top};
}

void place_within_work_area(HWND window, SIZE size) {
    RECT place{};
    ::GetWindowRect(window, &place);
    MONITORINFO monitor{};
    monitor.cbSize = sizeof(monitor);
    if (!::GetMonitorInfoW(::MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST), &monitor)) {
        ::SystemParametersInfoW(SPI_GETWORKAREA, 0, &monitor.rcWork, 0);
    }
    const RECT& work = monitor.rcWork;
    // The size is cut first, so that work.right - width is never below work.left and the clamp's
    // bounds stay ordered. Example: work area 0..1920, width 800, left 1500 gives x = 1120.
    const int width = std::min<int>(size.cx, work.right - work.left);
    const int height = std::min<int>(size.cy, work.bottom - work.top);
    const int x = std::clamp<int>(place.left, work.left, work.right - width);
    const int y = std::clamp<int>(place.top, work.top, work.bottom - height);
    ::SetWindowPos(window, nullptr, x, y, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
}

unique_gdi_object make_font(const wchar_t* face, int points, int weight, unsigned dpi) {
    // A negative height asks for the character height without internal leading. Example: 9 points
    // at 144 DPI gives -18 pixels.
    unique_gdi_object font(::CreateFontW(-::MulDiv(points, static_cast<int>(dpi), 72), 0, 0, 0, weight, FALSE,
                                         FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS,
                                         CLEARTYPE_QUALITY, DEFAULT_PITCH | FF_DONTCARE, face));
    if (!font) throw_last_error("CreateFontW");
    return font;
}

SIZE text_extent(HDC dc, HGDIOBJ font, const std::wstring& text) {
    // The font is selected only for the measurement, and the old one is put back so that the
    // caller's DC is left as it was.
    const HGDIOBJ old = ::SelectObject(dc, font);
    SIZE size{};
    ::GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size);
    ::SelectObject(dc, old);
    return size;
}

int font_height(HDC dc, HGDIOBJ font) {
    const HGDIOBJ old = ::SelectObject(dc, font);
    TEXTMETRICW metrics{};
    ::GetTextMetricsW(dc, &metrics);
    ::SelectObject(dc, old);
    return metrics.tmHeight;
}

int average_char_width(HDC dc, HGDIOBJ font) {
    // The way dialog units are measured: the mean width of the Latin letters.
    static const std::wstring letters = L"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    // Half of the width of 26 letters, rounded. Example: 52 letters 312 pixels wide give 312 / 26
    // = 12, then (12 + 1) / 2 = 6.
    return (text_extent(dc, font, letters).cx / 26 + 1) / 2;
}

int wrapped_text_height(HDC dc, HGDIOBJ font, const std::wstring& text, int width) {
    // An empty text still takes one line's height.
    if (text.empty()) return font_height(dc, font);
    const HGDIOBJ old = ::SelectObject(dc, font);
    // With DT_CALCRECT the width stays fixed and DrawTextW only extends the bottom to the height
    // needed. DT_EDITCONTROL breaks long words, and DT_NOPREFIX keeps "&" as written.
    RECT rect{0, 0, width, 0};
    ::DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &rect,
                DT_CALCRECT | DT_WORDBREAK | DT_EDITCONTROL | DT_NOPREFIX | DT_EXPANDTABS);
    ::SelectObject(dc, old);
    return rect.bottom - rect.top;
}

void register_program_window_class(const wchar_t* name, WNDPROC procedure) {
    // Windows takes the executable's icon from the first icon resource; the program's carries id 1.
    constexpr WORD PROGRAM_ICON_ID = 1;
    const HINSTANCE instance = ::GetModuleHandleW(nullptr);
    WNDCLASSEXW existing{};
    existing.cbSize = sizeof(existing);
    // An already registered class is kept, which turns later calls into no-ops; a registration
    // that raced ahead is accepted below through ERROR_CLASS_ALREADY_EXISTS.
    if (::GetClassInfoExW(instance, name, &existing)) return;
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = procedure;
    wc.hInstance = instance;
    wc.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
    // The system colour index plus one is the convention for using a system colour as the class
    // brush.
    wc.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(COLOR_BTNFACE + 1));
    wc.lpszClassName = name;
    wc.hIcon = ::LoadIconW(instance, MAKEINTRESOURCEW(PROGRAM_ICON_ID));
    if (wc.hIcon == nullptr) wc.hIcon = ::LoadIconW(nullptr, IDI_APPLICATION);
    if (::RegisterClassExW(&wc) == 0 && ::GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
        throw_last_error("RegisterClassExW");
    }
}

namespace {

// Together with dialog_keys_proc, this id tells this subclass apart from any other on the same
// control.
constexpr UINT_PTR DIALOG_KEYS_SUBCLASS_ID = 1;

LRESULT CALLBACK dialog_keys_proc(HWND control, UINT message, WPARAM wparam, LPARAM lparam, UINT_PTR subclass_id,
                                  DWORD_PTR ref_data) {
    // ref_data is the DialogKeys pointer given to handle_dialog_keys; it is dereferenced on every
    // key, hence the lifetime rule.
    const auto* keys = reinterpret_cast<const DialogKeys*>(ref_data);
    switch (message) {
    case WM_KEYDOWN:
        if (wparam == VK_ESCAPE) {
            if (keys->on_escape) keys->on_escape();
            return 0;
        }
        if (wparam == VK_TAB) {
            // A negative GetKeyState means Shift is held, which walks back to the previous tab
            // stop of `window`.
            if (const HWND next = ::GetNextDlgTabItem(keys->window, control, ::GetKeyState(VK_SHIFT) < 0)) {
                ::SetFocus(next);
            }
            return 0;
        }
        break;
    case WM_CHAR:
        // Their key-down did the work; an edit control would insert the tab or beep.
        if (wparam == VK_ESCAPE || wparam == L'\t') return 0;
        break;
    case WM_NCDESTROY:
        ::RemoveWindowSubclass(control, &dialog_keys_proc, subclass_id);
        break;
    default:
        break;
    }
    return ::DefSubclassProc(control, message, wparam, lparam);
}

}  // namespace

void handle_dialog_keys(HWND control, DialogKeys* keys) {
    if (!::SetWindowSubclass(control, &dialog_keys_proc, DIALOG_KEYS_SUBCLASS_ID, reinterpret_cast<DWORD_PTR>(keys))) {
        throw_last_error("SetWindowSubclass");
    }
}

std::wstring window_text(HWND window) {
    // One extra character makes room for the terminator. GetWindowTextLengthW may report more than
    // there is, so the string is cut to the count actually copied.
    std::wstring text(static_cast<std::size_t>(::GetWindowTextLengthW(window)) + 1, L'\0');
    text.resize(static_cast<std::size_t>(::GetWindowTextW(window, text.data(), static_cast<int>(text.size()))));
    return text;
}

std::wstring with_crlf(std::string_view text) {
    const std::wstring wide = to_wide(text);
    std::wstring out;
    out.reserve(wide.size() + wide.size() / 16);
    for (std::size_t i = 0; i < wide.size(); ++i) {
        // A line feed that already follows a CR is not doubled. Example: "a\nb\r\nc" becomes
        // "a\r\nb\r\nc".
        if (wide[i] == L'\n' && (i == 0 || wide[i - 1] != L'\r')) out += L'\r';
        out += wide[i];
    }
    return out;
}

}  // namespace quarn::win32
