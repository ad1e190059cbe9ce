// A small helper for the end-to-end tests: it runs inside the same Wine prefix as the program and
// does what the shell and a user would do to it: find its windows, read their texts, post window
// messages, click buttons and answer message boxes. One command per run:
//
//   e2e_driver list-windows [PID]              top-level windows (of PID):
//                                              [{hwnd, pid, class, title, visible}]
//   e2e_driver list-children HWND              child windows:
//                                              [{hwnd, id, class, registered_class, text, visible}]
//   e2e_driver find-window CLASS TITLE         first matching top-level window ("-" matches any)
//   e2e_driver window-info HWND                {exists, visible, iconic, class, title, pid, rect}
//   e2e_driver is-visible HWND                 true or false
//   e2e_driver get-text HWND                   the window text as a JSON string (WM_GETTEXT)
//   e2e_driver set-text HWND TEXT              WM_SETTEXT, e.g. to type into an edit field
//   e2e_driver post HWND MSG WPARAM LPARAM     PostMessageW
//   e2e_driver send HWND MSG WPARAM LPARAM     SendMessageTimeoutW; prints the result
//   e2e_driver click-button TOPHWND LABEL      posts BM_CLICK to the child button labelled LABEL
//   e2e_driver find-messagebox TITLE           a visible message box (#32770) titled TITLE
//   e2e_driver press-messagebox-button HWND ID posts BM_CLICK to the box's button ID (IDYES = 6)
//   e2e_driver desktop                         {rect} of the desktop window the driver sees
//   e2e_driver window-dpi HWND                 {dpi, rect, work_area}: the window's DPI, and its
//                                              rectangle and its monitor's work area in physical
//                                              pixels (a window's font cannot be read from another
//                                              process: GetObject refuses its handle)
//   e2e_driver resources EXE                   version strings, icon group and manifest of EXE
//   e2e_driver tooltips PID                    the tooltip windows of PID (the shell showing the
//                                              tray): [{hwnd, balloon, visible, texts}], the texts
//                                              of their tools as the user would read them
//
// Output is one JSON value on stdout (UTF-8), or with "--out FILE" in that file, so that no caller
// has to read Wine's output through a pipe. Numbers accept decimal or 0x hex. Text arguments may
// carry %XX escapes of UTF-8 bytes, so that labels with umlauts survive any locale. Exit code 0
// when the command did its work, 1 when the window, button or resource was not found, 2 for usage
// errors. BM_CLICK is posted rather than sent: a click that opens a modal box would otherwise keep
// the driver waiting.

#include <windows.h>
#include <commctrl.h>

#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <string>
#include <vector>

namespace {

std::string utf8(const std::wstring& wide) {
    if (wide.empty()) return {};
    const int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()),
                                      nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), out.data(), n,
                        nullptr, nullptr);
    return out;
}

std::wstring wide(const std::string& text) {
    if (text.empty()) return {};
    const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                      nullptr, 0);
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
    return out;
}

int hex_digit(wchar_t c) {
    if (c >= L'0' && c <= L'9') return c - L'0';
    if (c >= L'a' && c <= L'f') return c - L'a' + 10;
    if (c >= L'A' && c <= L'F') return c - L'A' + 10;
    return -1;
}

// %XX escapes are UTF-8 bytes; everything else is taken as it arrived.
std::wstring unescape(const std::wstring& arg) {
    std::wstring out;
    std::string bytes;
    auto flush = [&] {
        out += wide(bytes);
        bytes.clear();
    };
    for (std::size_t i = 0; i < arg.size(); ++i) {
        if (arg[i] == L'%' && i + 2 < arg.size() && hex_digit(arg[i + 1]) >= 0 &&
            hex_digit(arg[i + 2]) >= 0) {
            bytes += static_cast<char>(hex_digit(arg[i + 1]) * 16 + hex_digit(arg[i + 2]));
            i += 2;
        } else {
            flush();
            out += arg[i];
        }
    }
    flush();
    return out;
}

std::string json_string(const std::wstring& text) {
    const std::string bytes = utf8(text);
    std::string out = "\"";
    for (const unsigned char c : bytes) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20) {
                    char buffer[8];
                    std::snprintf(buffer, sizeof buffer, "\\u%04x", c);
                    out += buffer;
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    return out + "\"";
}

const char* json_bool(bool value) { return value ? "true" : "false"; }

bool parse_number(const std::wstring& text, unsigned long long& value) {
    if (text.empty()) return false;
    wchar_t* end = nullptr;
    const bool negative = text[0] == L'-';
    value = std::wcstoull(text.c_str() + (negative ? 1 : 0), &end, 0);
    if (end == nullptr || *end != L'\0') return false;
    if (negative) value = 0ULL - value;
    return true;
}

HWND to_hwnd(unsigned long long value) {
    return reinterpret_cast<HWND>(static_cast<ULONG_PTR>(value));
}

unsigned long long from_hwnd(HWND hwnd) {
    return static_cast<unsigned long long>(reinterpret_cast<ULONG_PTR>(hwnd));
}

std::wstring class_name(HWND hwnd) {
    wchar_t buffer[256] = {};
    const int n = GetClassNameW(hwnd, buffer, 256);
    return std::wstring(buffer, n > 0 ? static_cast<std::size_t>(n) : 0);
}

// The name the window's class was registered under. Classes that come from the common controls v6
// (the application manifest asks for them) carry a version prefix there, "6.0.2600.2982!Button",
// while GetClassNameW says "Button" either way. Wine keeps class atoms in the global atom table.
std::wstring registered_class_name(HWND hwnd) {
    const ATOM atom = static_cast<ATOM>(GetClassLongPtrW(hwnd, GCW_ATOM));
    wchar_t buffer[256] = {};
    const UINT n = atom != 0 ? GlobalGetAtomNameW(atom, buffer, 256) : 0;
    return std::wstring(buffer, n);
}

// WM_GETTEXT through SendMessageTimeoutW: it reads controls of other processes too (GetWindowTextW
// does not), and a hung program cannot block the driver.
std::wstring window_text(HWND hwnd) {
    DWORD_PTR length = 0;
    if (!SendMessageTimeoutW(hwnd, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, 5000, &length)) {
        return {};
    }
    std::wstring buffer(static_cast<std::size_t>(length) + 1, L'\0');
    DWORD_PTR copied = 0;
    if (!SendMessageTimeoutW(hwnd, WM_GETTEXT, buffer.size(),
                             reinterpret_cast<LPARAM>(buffer.data()), SMTO_ABORTIFHUNG, 5000,
                             &copied)) {
        return {};
    }
    buffer.resize(static_cast<std::size_t>(copied));
    return buffer;
}

// A button's label without the '&' that marks its access key.
std::wstring plain_label(const std::wstring& text) {
    std::wstring out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == L'&' && i + 1 < text.size()) {
            ++i;
        }
        out += text[i];
    }
    return out;
}

std::vector<HWND> top_level_windows() {
    std::vector<HWND> windows;
    EnumWindows(
        [](HWND hwnd, LPARAM param) -> BOOL {
            reinterpret_cast<std::vector<HWND>*>(param)->push_back(hwnd);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&windows));
    return windows;
}

std::vector<HWND> child_windows(HWND parent) {
    std::vector<HWND> windows;
    EnumChildWindows(
        parent,
        [](HWND hwnd, LPARAM param) -> BOOL {
            reinterpret_cast<std::vector<HWND>*>(param)->push_back(hwnd);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&windows));
    return windows;
}

DWORD window_pid(HWND hwnd) {
    DWORD pid = 0;
    GetWindowThreadProcessId(hwnd, &pid);
    return pid;
}

struct Output {
    std::string text;
    void add(const std::string& more) { text += more; }
};

int usage() {
    std::fputs("usage: e2e_driver [--out FILE] COMMAND ARGS... (see the source for the commands)\n",
               stderr);
    return 2;
}

int list_windows(Output& out, bool filter, DWORD only_pid) {
    out.add("[");
    bool first = true;
    for (HWND hwnd : top_level_windows()) {
        const DWORD pid = window_pid(hwnd);
        if (filter && pid != only_pid) continue;
        wchar_t title[512] = {};
        GetWindowTextW(hwnd, title, 512);  // top-level captions come from the window manager
        char head[96];
        std::snprintf(head, sizeof head, "%s{\"hwnd\": %llu, \"pid\": %lu, \"class\": ",
                      first ? "" : ",\n ", from_hwnd(hwnd), static_cast<unsigned long>(pid));
        out.add(head);
        out.add(json_string(class_name(hwnd)));
        out.add(", \"title\": " + json_string(title));
        out.add(std::string(", \"visible\": ") + json_bool(IsWindowVisible(hwnd)) + "}");
        first = false;
    }
    out.add("]");
    return 0;
}

int list_children(Output& out, HWND parent) {
    if (!IsWindow(parent)) return 1;
    out.add("[");
    bool first = true;
    for (HWND hwnd : child_windows(parent)) {
        char head[96];
        std::snprintf(head, sizeof head, "%s{\"hwnd\": %llu, \"id\": %ld, \"class\": ",
                      first ? "" : ",\n ", from_hwnd(hwnd),
                      static_cast<long>(GetDlgCtrlID(hwnd)));
        out.add(head);
        out.add(json_string(class_name(hwnd)));
        out.add(", \"registered_class\": " + json_string(registered_class_name(hwnd)));
        out.add(", \"text\": " + json_string(window_text(hwnd)));
        out.add(std::string(", \"visible\": ") + json_bool(IsWindowVisible(hwnd)) + "}");
        first = false;
    }
    out.add("]");
    return 0;
}

// A tooltip control keeps its tools' texts in its own process: each is copied into a buffer
// there (TTM_ENUMTOOLSW) and read back.
int tooltips(Output& out, DWORD pid) {
    HANDLE process = OpenProcess(PROCESS_VM_OPERATION | PROCESS_VM_READ | PROCESS_VM_WRITE, FALSE, pid);
    if (process == nullptr) return 1;
    constexpr SIZE_T TEXT_CHARS = 1024;  // INFOTIPSIZE: the most a tool's text can hold
    const SIZE_T size = sizeof(TTTOOLINFOW) + TEXT_CHARS * sizeof(wchar_t);
    auto* remote = static_cast<char*>(VirtualAllocEx(process, nullptr, size, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
    if (remote == nullptr) {
        CloseHandle(process);
        return 1;
    }
    auto* remote_text = reinterpret_cast<wchar_t*>(remote + sizeof(TTTOOLINFOW));
    out.add("[");
    bool first = true;
    for (HWND hwnd : top_level_windows()) {
        if (window_pid(hwnd) != pid || class_name(hwnd) != TOOLTIPS_CLASSW) continue;
        DWORD_PTR count = 0;
        SendMessageTimeoutW(hwnd, TTM_GETTOOLCOUNT, 0, 0, SMTO_ABORTIFHUNG, 5000, &count);
        char head[128];
        std::snprintf(head, sizeof head, "%s{\"hwnd\": %llu, \"balloon\": %s, \"visible\": %s, \"texts\": [",
                      first ? "" : ",\n ", from_hwnd(hwnd),
                      json_bool((GetWindowLongW(hwnd, GWL_STYLE) & TTS_BALLOON) != 0),
                      json_bool(IsWindowVisible(hwnd)));
        out.add(head);
        for (DWORD_PTR i = 0; i < count; ++i) {
            TTTOOLINFOW info{};
            info.cbSize = sizeof info;
            info.lpszText = remote_text;
            const wchar_t empty = L'\0';
            WriteProcessMemory(process, remote, &info, sizeof info, nullptr);
            WriteProcessMemory(process, remote_text, &empty, sizeof empty, nullptr);
            DWORD_PTR found = 0;
            SendMessageTimeoutW(hwnd, TTM_ENUMTOOLSW, i, reinterpret_cast<LPARAM>(remote), SMTO_ABORTIFHUNG, 5000, &found);
            std::wstring text(TEXT_CHARS, L'\0');
            if (found == 0 || !ReadProcessMemory(process, remote_text, text.data(), TEXT_CHARS * sizeof(wchar_t), nullptr)) {
                text.clear();
            }
            text.resize(wcsnlen(text.c_str(), TEXT_CHARS));
            out.add((i == 0 ? "" : ", ") + json_string(text));
        }
        out.add("]}");
        first = false;
    }
    out.add("]");
    VirtualFreeEx(process, remote, 0, MEM_RELEASE);
    CloseHandle(process);
    return 0;
}

int window_info(Output& out, HWND hwnd) {
    if (!IsWindow(hwnd)) {
        out.add("{\"exists\": false}");
        return 0;
    }
    RECT rect{};
    GetWindowRect(hwnd, &rect);
    wchar_t title[512] = {};
    GetWindowTextW(hwnd, title, 512);
    char buffer[256];
    std::snprintf(buffer, sizeof buffer,
                  "{\"exists\": true, \"visible\": %s, \"iconic\": %s, \"pid\": %lu, "
                  "\"rect\": [%ld, %ld, %ld, %ld], \"class\": ",
                  json_bool(IsWindowVisible(hwnd)), json_bool(IsIconic(hwnd)),
                  static_cast<unsigned long>(window_pid(hwnd)), static_cast<long>(rect.left),
                  static_cast<long>(rect.top), static_cast<long>(rect.right),
                  static_cast<long>(rect.bottom));
    out.add(buffer);
    out.add(json_string(class_name(hwnd)) + ", \"title\": " + json_string(title) + "}");
    return 0;
}

int window_dpi(Output& out, HWND hwnd) {
    if (!IsWindow(hwnd)) return 1;
    // Physical pixels whatever the window's own awareness: the driver reads as a per-monitor aware
    // program would.
    SetThreadDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);
    RECT rect{};
    GetWindowRect(hwnd, &rect);
    MONITORINFO monitor{};
    monitor.cbSize = sizeof monitor;
    GetMonitorInfoW(MonitorFromWindow(hwnd, MONITOR_DEFAULTTONEAREST), &monitor);
    char buffer[256];
    std::snprintf(buffer, sizeof buffer,
                  "{\"dpi\": %u, \"rect\": [%ld, %ld, %ld, %ld], \"work_area\": [%ld, %ld, %ld, %ld]}",
                  GetDpiForWindow(hwnd), static_cast<long>(rect.left), static_cast<long>(rect.top),
                  static_cast<long>(rect.right), static_cast<long>(rect.bottom),
                  static_cast<long>(monitor.rcWork.left), static_cast<long>(monitor.rcWork.top),
                  static_cast<long>(monitor.rcWork.right), static_cast<long>(monitor.rcWork.bottom));
    out.add(buffer);
    return 0;
}

int click_button(Output& out, HWND top, const std::wstring& label) {
    if (!IsWindow(top)) return 1;
    for (HWND hwnd : child_windows(top)) {
        if (_wcsicmp(class_name(hwnd).c_str(), L"Button") != 0) continue;
        if (plain_label(window_text(hwnd)) != plain_label(label)) continue;
        const bool posted = PostMessageW(hwnd, BM_CLICK, 0, 0) != 0;
        out.add("{\"button\": " + std::to_string(from_hwnd(hwnd)) +
                ", \"posted\": " + json_bool(posted) + "}");
        return posted ? 0 : 1;
    }
    return 1;
}

HWND find_messagebox(const std::wstring& title) {
    for (HWND hwnd : top_level_windows()) {
        if (class_name(hwnd) != L"#32770" || !IsWindowVisible(hwnd)) continue;
        wchar_t text[512] = {};
        GetWindowTextW(hwnd, text, 512);
        if (title == text) return hwnd;
    }
    return nullptr;
}

int press_messagebox_button(Output& out, HWND box, int id) {
    if (!IsWindow(box)) return 1;
    HWND button = GetDlgItem(box, id);
    bool posted = false;
    if (button != nullptr) {
        posted = PostMessageW(button, BM_CLICK, 0, 0) != 0;
    } else {
        posted = PostMessageW(box, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), 0) != 0;
    }
    out.add(std::string("{\"posted\": ") + json_bool(posted) + "}");
    return posted ? 0 : 1;
}

int resources(Output& out, const std::wstring& exe) {
    out.add("{\"version\": {");
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(exe.c_str(), &ignored);
    std::vector<unsigned char> block(size);
    bool have_version = size != 0 && GetFileVersionInfoW(exe.c_str(), 0, size, block.data());
    if (have_version) {
        VS_FIXEDFILEINFO* fixed = nullptr;
        UINT fixed_size = 0;
        if (VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &fixed_size) &&
            fixed != nullptr) {
            char buffer[160];
            std::snprintf(buffer, sizeof buffer,
                          "\"FixedFileVersion\": \"%u,%u,%u,%u\", "
                          "\"FixedProductVersion\": \"%u,%u,%u,%u\"",
                          HIWORD(fixed->dwFileVersionMS), LOWORD(fixed->dwFileVersionMS),
                          HIWORD(fixed->dwFileVersionLS), LOWORD(fixed->dwFileVersionLS),
                          HIWORD(fixed->dwProductVersionMS), LOWORD(fixed->dwProductVersionMS),
                          HIWORD(fixed->dwProductVersionLS), LOWORD(fixed->dwProductVersionLS));
            out.add(buffer);
        }
        struct Translation {
            WORD language;
            WORD codepage;
        };
        Translation* translations = nullptr;
        UINT translations_size = 0;
        if (VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation",
                           reinterpret_cast<void**>(&translations), &translations_size) &&
            translations_size >= sizeof(Translation)) {
            wchar_t prefix[64];
            std::swprintf(prefix, 64, L"\\StringFileInfo\\%04x%04x\\", translations->language,
                          translations->codepage);
            char buffer[64];
            std::snprintf(buffer, sizeof buffer, ", \"Translation\": \"0x%04x,%u\"",
                          translations->language, translations->codepage);
            out.add(buffer);
            for (const wchar_t* name :
                 {L"CompanyName", L"FileDescription", L"FileVersion", L"InternalName",
                  L"OriginalFilename", L"ProductName", L"ProductVersion"}) {
                wchar_t* value = nullptr;
                UINT length = 0;
                if (VerQueryValueW(block.data(), (std::wstring(prefix) + name).c_str(),
                                   reinterpret_cast<void**>(&value), &length) &&
                    value != nullptr) {
                    out.add(", " + json_string(name) + ": " + json_string(value));
                }
            }
        }
    }
    out.add("}");

    HMODULE module = LoadLibraryExW(exe.c_str(), nullptr,
                                    LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    bool icon_group = false;
    std::string manifest;
    if (module != nullptr) {
        icon_group = FindResourceW(module, MAKEINTRESOURCEW(1), RT_GROUP_ICON) != nullptr;
        if (HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(1), RT_MANIFEST)) {
            if (HGLOBAL loaded = LoadResource(module, found)) {
                const char* bytes = static_cast<const char*>(LockResource(loaded));
                if (bytes != nullptr) manifest.assign(bytes, SizeofResource(module, found));
            }
        }
        FreeLibrary(module);
    }
    out.add(std::string(", \"icon_group_1\": ") + json_bool(icon_group));
    out.add(", \"manifest_1\": " + json_string(wide(manifest)) + "}");
    return have_version ? 0 : 1;
}

int run(Output& out, const std::vector<std::wstring>& args) {
    if (args.empty()) return usage();
    const std::wstring& command = args[0];
    auto number = [&](std::size_t i, unsigned long long& value) {
        return i < args.size() && parse_number(args[i], value);
    };
    unsigned long long a = 0, b = 0, c = 0, d = 0;

    if (command == L"list-windows") {
        if (args.size() > 1 && !number(1, a)) return usage();
        return list_windows(out, args.size() > 1, static_cast<DWORD>(a));
    }
    if (command == L"list-children") {
        if (!number(1, a)) return usage();
        return list_children(out, to_hwnd(a));
    }
    if (command == L"find-window") {
        if (args.size() != 3) return usage();
        const std::wstring cls = unescape(args[1]);
        const std::wstring title = unescape(args[2]);
        HWND hwnd = FindWindowW(cls == L"-" ? nullptr : cls.c_str(),
                                title == L"-" ? nullptr : title.c_str());
        out.add(std::to_string(from_hwnd(hwnd)));
        return hwnd != nullptr ? 0 : 1;
    }
    if (command == L"window-info") {
        if (!number(1, a)) return usage();
        return window_info(out, to_hwnd(a));
    }
    if (command == L"is-visible") {
        if (!number(1, a)) return usage();
        const HWND hwnd = to_hwnd(a);
        out.add(json_bool(IsWindow(hwnd) && IsWindowVisible(hwnd)));
        return IsWindow(hwnd) ? 0 : 1;
    }
    if (command == L"get-text") {
        if (!number(1, a)) return usage();
        if (!IsWindow(to_hwnd(a))) return 1;
        out.add(json_string(window_text(to_hwnd(a))));
        return 0;
    }
    if (command == L"set-text") {
        if (args.size() != 3 || !number(1, a)) return usage();
        const std::wstring text = unescape(args[2]);
        DWORD_PTR result = 0;
        const bool sent = SendMessageTimeoutW(to_hwnd(a), WM_SETTEXT, 0,
                                              reinterpret_cast<LPARAM>(text.c_str()),
                                              SMTO_ABORTIFHUNG, 5000, &result) != 0;
        out.add(std::string("{\"sent\": ") + json_bool(sent && result != 0) + "}");
        return sent && result != 0 ? 0 : 1;
    }
    if (command == L"post" || command == L"send") {
        if (!number(1, a) || !number(2, b) || !number(3, c) || !number(4, d)) return usage();
        const HWND hwnd = to_hwnd(a);
        const UINT message = static_cast<UINT>(b);
        const WPARAM wparam = static_cast<WPARAM>(c);
        const LPARAM lparam = static_cast<LPARAM>(d);
        if (command == L"post") {
            const bool posted = PostMessageW(hwnd, message, wparam, lparam) != 0;
            out.add(std::string("{\"posted\": ") + json_bool(posted) +
                    ", \"error\": " + std::to_string(posted ? 0 : GetLastError()) + "}");
            return posted ? 0 : 1;
        }
        DWORD_PTR result = 0;
        const bool sent = SendMessageTimeoutW(hwnd, message, wparam, lparam, SMTO_ABORTIFHUNG,
                                              5000, &result) != 0;
        out.add(std::string("{\"sent\": ") + json_bool(sent) +
                ", \"result\": " + std::to_string(static_cast<long long>(result)) + "}");
        return sent ? 0 : 1;
    }
    if (command == L"click-button") {
        if (args.size() != 3 || !number(1, a)) return usage();
        return click_button(out, to_hwnd(a), unescape(args[2]));
    }
    if (command == L"find-messagebox") {
        if (args.size() != 2) return usage();
        const HWND hwnd = find_messagebox(unescape(args[1]));
        out.add(std::to_string(from_hwnd(hwnd)));
        return hwnd != nullptr ? 0 : 1;
    }
    if (command == L"press-messagebox-button") {
        if (!number(1, a) || !number(2, b)) return usage();
        return press_messagebox_button(out, to_hwnd(a), static_cast<int>(b));
    }
    if (command == L"window-dpi") {
        if (!number(1, a)) return usage();
        return window_dpi(out, to_hwnd(a));
    }
    if (command == L"desktop") {
        RECT rect{};
        GetWindowRect(GetDesktopWindow(), &rect);
        char buffer[96];
        std::snprintf(buffer, sizeof buffer, "{\"rect\": [%ld, %ld, %ld, %ld]}",
                      static_cast<long>(rect.left), static_cast<long>(rect.top),
                      static_cast<long>(rect.right), static_cast<long>(rect.bottom));
        out.add(buffer);
        return 0;
    }
    if (command == L"tooltips") {
        if (!number(1, a)) return usage();
        return tooltips(out, static_cast<DWORD>(a));
    }
    if (command == L"resources") {
        if (args.size() != 2) return usage();
        return resources(out, unescape(args[1]));
    }
    return usage();
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    std::vector<std::wstring> args(argv + 1, argv + argc);
    std::wstring out_path;
    if (args.size() >= 2 && args[0] == L"--out") {
        out_path = args[1];
        args.erase(args.begin(), args.begin() + 2);
    }
    Output out;
    const int code = run(out, args);
    out.text += "\n";
    if (!out_path.empty()) {
        FILE* file = _wfopen(out_path.c_str(), L"wb");
        if (file == nullptr) return 2;
        std::fwrite(out.text.data(), 1, out.text.size(), file);
        std::fclose(file);
    } else {
        std::fwrite(out.text.data(), 1, out.text.size(), stdout);
        std::fflush(stdout);
    }
    return code;
}
