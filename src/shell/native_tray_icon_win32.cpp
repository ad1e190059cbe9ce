// The Win32 steps under NativeTrayIcon: the hidden window and its class, the icon loader and the
// shell's notification-area calls.

#include <windows.h>
#include <shellapi.h>

#include <cstddef>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "shell/native_tray_icon.h"
#include "storage/paths.h"
#include "win32/wide.h"

namespace quarn {
namespace {

static_assert(TRAY_WM_LBUTTONUP == WM_LBUTTONUP);
static_assert(TRAY_WM_LBUTTONDBLCLK == WM_LBUTTONDBLCLK);
static_assert(TRAY_WM_RBUTTONUP == WM_RBUTTONUP);
static_assert(TRAY_WM_QUERYENDSESSION == WM_QUERYENDSESSION && TRAY_WM_ENDSESSION == WM_ENDSESSION);
static_assert(WM_TRAYICON == WM_USER + 20);
static_assert(WM_APP_EXIT == WM_APP + 42);
static_assert(TRAY_NIM_ADD == NIM_ADD && TRAY_NIM_MODIFY == NIM_MODIFY && TRAY_NIM_DELETE == NIM_DELETE);
static_assert(TRAY_NIF_MESSAGE_ICON_TIP == (NIF_MESSAGE | NIF_ICON | NIF_TIP));
static_assert(TRAY_ERROR_CLASS_ALREADY_EXISTS == ERROR_CLASS_ALREADY_EXISTS);
static_assert(TRAY_S_OK == S_OK);
static_assert(offsetof(NOTIFYICONDATAW, dwState) == NOTIFYICONDATAW_BASE_SIZE);
static_assert(sizeof(NOTIFYICONDATAW) == NOTIFYICONDATAW_FULL_SIZE);
static_assert(TRAY_NIF_INFO == NIF_INFO && TRAY_NIIF_USER == NIIF_USER &&
              TRAY_NIIF_RESPECT_QUIET_TIME == NIIF_RESPECT_QUIET_TIME && TRAY_NIN_BALLOONUSERCLICK == NIN_BALLOONUSERCLICK);
static_assert(offsetof(NOTIFYICONDATAW, szTip) + sizeof(NOTIFYICONDATAW{}.szTip) == NOTIFYICONDATAW_BASE_SIZE);
static_assert(sizeof(NOTIFYICONIDENTIFIER) == NOTIFYICONIDENTIFIER_SIZE);
static_assert(TRAY_MF_STRING == MF_STRING && TRAY_MF_CHECKED == MF_CHECKED && TRAY_MF_SEPARATOR == MF_SEPARATOR);
static_assert(TRAY_TPM_RETURNCMD == TPM_RETURNCMD && TRAY_TPM_RIGHTBUTTON == TPM_RIGHTBUTTON);
static_assert(TRAY_WM_NULL == WM_NULL);

using ShellNotifyIconGetRectFn = HRESULT(WINAPI*)(const NOTIFYICONIDENTIFIER*, RECT*);

HWND to_hwnd(WindowHandle hwnd) { return reinterpret_cast<HWND>(hwnd); }
WindowHandle from_hwnd(HWND hwnd) { return reinterpret_cast<WindowHandle>(hwnd); }
HMENU to_hmenu(MenuHandle menu) { return reinterpret_cast<HMENU>(menu); }

// `text` into a fixed field of the structure, cut to leave room for the closing NUL; a cut never
// leaves half a surrogate pair behind.
template <std::size_t N>
void copy_cut(const std::string& text, WCHAR (&field)[N]) {
    const std::wstring wide = win32::to_wide(text);
    std::size_t length = wide.size() < N - 1 ? wide.size() : N - 1;
    if (length < wide.size() && length > 0 && IS_HIGH_SURROGATE(wide[length - 1])) --length;
    wide.copy(field, length);
    field[length] = L'\0';
}

// The procedure of every tray window. The window finds its handler through the pointer stored with
// it once CreateWindowExW has returned; the messages of the creation itself need only the default.
LRESULT CALLBACK tray_window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    const auto* procedure = reinterpret_cast<const TrayWindowProcedure*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
    if (procedure != nullptr && *procedure) {
        try {
            // Called through a copy: the end of the session destroys the window, and with it the
            // stored procedure, while the procedure runs.
            const TrayWindowProcedure call = *procedure;
            if (call(message, static_cast<std::uintptr_t>(wparam), static_cast<std::intptr_t>(lparam))) {
                return 0;
            }
        } catch (...) {
            // Queuing can fail here (out of memory), and the end of the session's shutdown; no
            // exception may cross into user32.
        }
    }
    return ::DefWindowProcW(window, message, wparam, lparam);
}

class Win32TrayPlatform final : public TrayPlatform {
public:
    Win32TrayPlatform() {
        // Looked up at run time: shells before Windows 7 do not export it.
        if (const HMODULE shell = ::GetModuleHandleW(L"shell32.dll")) {
            get_rect_ = reinterpret_cast<ShellNotifyIconGetRectFn>(
                reinterpret_cast<void*>(::GetProcAddress(shell, "Shell_NotifyIconGetRect")));
        }
    }

    std::uint32_t process_id() override { return ::GetCurrentProcessId(); }

    bool can_query_rect() override { return get_rect_ != nullptr; }

    std::uint32_t register_window_message(std::string_view name) override {
        return ::RegisterWindowMessageW(win32::to_wide(name).c_str());
    }

    IconLoadResult load_icon_file(const std::filesystem::path& path) override {
        // With zero sizes and LR_DEFAULTSIZE the loader picks the system's icon size from the file.
        const HANDLE image = ::LoadImageW(nullptr, path.c_str(), IMAGE_ICON, 0, 0, LR_LOADFROMFILE | LR_DEFAULTSIZE);
        if (image == nullptr) return {0, ::GetLastError()};
        return {reinterpret_cast<IconHandle>(image), 0};
    }

    IconHandle load_stock_icon(std::uint32_t stock_id) override {
        return reinterpret_cast<IconHandle>(::LoadIconW(nullptr, MAKEINTRESOURCEW(stock_id)));
    }

    TrayCallResult register_window_class(const std::string& class_name) override {
        const std::wstring name = win32::to_wide(class_name);
        WNDCLASSW wc{};
        wc.lpfnWndProc = &tray_window_procedure;
        wc.hInstance = instance_;
        wc.lpszClassName = name.c_str();
        if (::RegisterClassW(&wc) == 0) return {false, ::GetLastError()};
        return {true, 0};
    }

    WindowCreation create_window(const std::string& class_name, const std::string& title,
                                 TrayWindowProcedure procedure) override {
        // The names outlive the call, so that nothing runs between it and GetLastError.
        const std::wstring wide_class = win32::to_wide(class_name);
        const std::wstring wide_title = win32::to_wide(title);
        const HWND window = ::CreateWindowExW(0, wide_class.c_str(), wide_title.c_str(), 0, 0, 0, 0, 0, nullptr,
                                              nullptr, instance_, nullptr);
        if (window == nullptr) return {0, ::GetLastError()};
        auto stored = std::make_unique<TrayWindowProcedure>(std::move(procedure));
        ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(stored.get()));
        procedures_.push_back({window, std::move(stored)});
        return {from_hwnd(window), 0};
    }

    bool is_window(WindowHandle hwnd) override { return ::IsWindow(to_hwnd(hwnd)) != FALSE; }

    void destroy_window(WindowHandle hwnd) override {
        const HWND window = to_hwnd(hwnd);
        // Messages sent during the destruction get the default handling, and the procedure can go.
        if (::IsWindow(window)) ::SetWindowLongPtrW(window, GWLP_USERDATA, 0);
        ::DestroyWindow(window);
        std::erase_if(procedures_, [window](const Entry& entry) { return entry.window == window; });
    }

    void unregister_window_class(const std::string& class_name) override {
        ::UnregisterClassW(win32::to_wide(class_name).c_str(), instance_);
    }

    TrayCallResult notify_icon(std::uint32_t request, const NotifyIconData& data) override {
        NOTIFYICONDATAW nid{};
        nid.cbSize = data.cb_size;
        nid.hWnd = to_hwnd(data.hwnd);
        nid.uID = data.uid;
        nid.uFlags = data.flags;
        nid.uCallbackMessage = data.callback_message;
        nid.hIcon = reinterpret_cast<HICON>(data.icon);
        copy_cut(data.tip, nid.szTip);
        // With cbSize 296 the shell reads nothing from dwState on; only a notification sends more.
        if (data.cb_size >= sizeof(NOTIFYICONDATAW)) {
            copy_cut(data.info_title, nid.szInfoTitle);
            copy_cut(data.info_text, nid.szInfo);
            nid.dwInfoFlags = data.info_flags;
            nid.hBalloonIcon = reinterpret_cast<HICON>(data.balloon_icon);
        }
        if (::Shell_NotifyIconW(request, &nid)) return {true, 0};
        return {false, ::GetLastError()};
    }

    std::int32_t get_icon_rect(const NotifyIconIdentifier& identifier) override {
        if (get_rect_ == nullptr) return E_NOTIMPL;
        NOTIFYICONIDENTIFIER id{};
        id.cbSize = identifier.cb_size;
        id.hWnd = to_hwnd(identifier.hwnd);
        id.uID = identifier.uid;
        RECT rect{};
        return get_rect_(&id, &rect);
    }

    MenuHandle create_popup_menu() override { return reinterpret_cast<MenuHandle>(::CreatePopupMenu()); }

    void append_menu(MenuHandle menu, std::uint32_t flags, std::uint32_t id, std::string_view label) override {
        const std::wstring text = win32::to_wide(label);
        ::AppendMenuW(to_hmenu(menu), flags, id, label.empty() ? nullptr : text.c_str());
    }

    CursorPosition get_cursor_pos() override {
        POINT point{};
        ::GetCursorPos(&point);
        return {point.x, point.y};
    }

    void set_foreground_window(WindowHandle hwnd) override { ::SetForegroundWindow(to_hwnd(hwnd)); }

    std::uint32_t track_popup_menu(MenuHandle menu, std::uint32_t flags, std::int32_t x, std::int32_t y,
                                   WindowHandle owner) override {
        const BOOL chosen = ::TrackPopupMenu(to_hmenu(menu), flags, x, y, 0, to_hwnd(owner), nullptr);
        return chosen > 0 ? static_cast<std::uint32_t>(chosen) : 0;
    }

    void post_message(WindowHandle hwnd, std::uint32_t message) override {
        ::PostMessageW(to_hwnd(hwnd), message, 0, 0);
    }

    void destroy_menu(MenuHandle menu) override { ::DestroyMenu(to_hmenu(menu)); }

private:
    struct Entry {
        HWND window;
        std::unique_ptr<TrayWindowProcedure> procedure;
    };

    const HINSTANCE instance_ = ::GetModuleHandleW(nullptr);
    ShellNotifyIconGetRectFn get_rect_ = nullptr;
    std::vector<Entry> procedures_;
};

}  // namespace

std::unique_ptr<TrayPlatform> make_win32_tray_platform() { return std::make_unique<Win32TrayPlatform>(); }

}  // namespace quarn
