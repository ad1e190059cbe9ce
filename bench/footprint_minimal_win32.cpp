// The floor that bench/footprint.py measures the program against: the same platform work done as
// plainly as Win32 allows, with nothing of the program's own around it.
//
//   footprint_minimal.exe LIST_URL READY_FILE
//
// A hidden main window with the main window's kinds of child controls (eight buttons, four labels,
// one multi-line edit field), a hidden tray window with one notification-area icon, the tray's three
// repeating timers (100, 700 and 2000 ms, each doing nothing), one WinHTTP GET of LIST_URL on a
// background thread, and one SAPI voice created and asked to speak on another. READY_FILE gets the
// line "tray" once the icon is added, then "http <status> <bytes> <error>" and
// "sapi <create hr> <speak hr>" as the threads finish. WM_CLOSE to the tray window ends it.

#include <windows.h>
#include <commctrl.h>
#include <objbase.h>
#include <sapi.h>
#include <shellapi.h>
#include <winhttp.h>

#include <cstdio>
#include <string>
#include <thread>

namespace {

// Callback message that the icon is registered with. tray_procedure has no case for it, so any
// mouse message the shell posts for the icon goes to DefWindowProcW.
constexpr UINT WM_TRAYICON = WM_USER + 20;
// Timer IDs passed to SetTimer on the tray window. WM_TIMER carries the ID in wparam, but
// tray_procedure returns 0 for every timer without looking at it, so the three only cause wake-ups
// every 100, 700 and 2000 ms.
constexpr UINT_PTR DRAIN_TIMER = 1;
constexpr UINT_PTR BLINK_TIMER = 2;
constexpr UINT_PTR HEARTBEAT_TIMER = 3;
// MinGW's import libraries leave the SAPI identifiers out.
constexpr GUID SPVOICE_CLASS = {0x96749377, 0x3391, 0x11d2, {0x9e, 0xe3, 0x00, 0xc0, 0x4f, 0x79, 0x73, 0x96}};
// Both GUIDs are passed to CoCreateInstance in speak, and the pointer that call returns is then
// used as an ISpVoice.
constexpr GUID SPVOICE_INTERFACE = {0x6c44df74, 0x72b9, 0x4992, {0xa1, 0xec, 0xef, 0x99, 0x6e, 0x04, 0x22, 0xd4}};

// Set once in wWinMain before any thread starts, and only read after that.
std::wstring ready_file;
// Lets the UI thread and the two worker threads each append a whole line in turn. It must be
// initialised before the first report, which is why wWinMain does that right after parsing the
// arguments.
CRITICAL_SECTION ready_lock;

// Opens the file again for every line. OPEN_ALWAYS creates it on the first call and
// FILE_APPEND_DATA puts each write at its end. FILE_SHARE_READ lets a watcher read the file
// between appends. If the open fails, the line is silently dropped.
void report(const std::string& line) {
    EnterCriticalSection(&ready_lock);
    const HANDLE file = CreateFileW(ready_file.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
        // The newline is joined to the line so that each line goes out in a single WriteFile.
        const std::string text = line + "\n";
        DWORD written = 0;
        WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
        CloseHandle(file);
    }
    LeaveCriticalSection(&ready_lock);
}

// Takes the URL by value, so the detached thread owns its own copy. There is no early return, so
// every run ends in one "http" line; status and bytes stay 0 when any step fails.
void fetch(std::wstring url) {
    DWORD status = 0;
    unsigned long long bytes = 0;
    DWORD error = 0;
    URL_COMPONENTSW parts{};
    parts.dwStructSize = sizeof(parts);
    wchar_t host[256] = {};
    wchar_t path[2048] = {};
    parts.lpszHostName = host;
    parts.dwHostNameLength = 256;
    parts.lpszUrlPath = path;
    parts.dwUrlPathLength = 2048;
    // Zero flags make the session synchronous, so each WinHTTP call below blocks this thread until
    // it finishes. The access type skips any proxy.
    HINTERNET session = WinHttpOpen(L"footprint-minimal", WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                                    WINHTTP_NO_PROXY_BYPASS, 0);
    HINTERNET connection = nullptr;
    HINTERNET request = nullptr;
    // A failed step leaves the later handles null, so the chain stops there, and the cleanup below
    // closes only the handles that were opened.
    if (session != nullptr && WinHttpCrackUrl(url.c_str(), 0, 0, &parts)) {
        connection = WinHttpConnect(session, host, parts.nPort, 0);
    }
    if (connection != nullptr) {
        // The secure flag follows the cracked scheme: an https URL sets WINHTTP_FLAG_SECURE and an
        // http URL sets none. The port comes from parts.nPort, filled by WinHttpCrackUrl.
        request = WinHttpOpenRequest(connection, L"GET", path, nullptr, WINHTTP_NO_REFERER,
                                     WINHTTP_DEFAULT_ACCEPT_TYPES,
                                     parts.nScheme == INTERNET_SCHEME_HTTPS ? WINHTTP_FLAG_SECURE : 0);
    }
    if (request != nullptr && WinHttpSendRequest(request, WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA,
                                                 0, 0, 0) &&
        WinHttpReceiveResponse(request, nullptr)) {
        DWORD size = sizeof(status);
        WinHttpQueryHeaders(request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                            WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX);
        // The body is read only to count it, 16384 bytes at a time, until a read fails or returns
        // 0. For example, a 40,000-byte body adds 16384 + 16384 + 7232.
        char buffer[16384];
        DWORD got = 0;
        while (WinHttpReadData(request, buffer, sizeof(buffer), &got) && got > 0) bytes += got;
    }
    // Read before the handles are closed, so the close calls below cannot overwrite it.
    error = GetLastError();
    if (request != nullptr) WinHttpCloseHandle(request);
    if (connection != nullptr) WinHttpCloseHandle(connection);
    if (session != nullptr) WinHttpCloseHandle(session);
    char line[96];
    std::snprintf(line, sizeof(line), "http %lu %llu %lu", status, bytes, error);
    report(line);
}

void speak() {
    // COM is set up per thread, here as a single-threaded apartment. CoUninitialize is called only
    // when this call succeeded, keeping the two balanced.
    const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    ISpVoice* voice = nullptr;
    const HRESULT created = CoCreateInstance(SPVOICE_CLASS, nullptr, CLSCTX_ALL, SPVOICE_INTERFACE,
                                             reinterpret_cast<void**>(&voice));
    // Stays E_POINTER when no voice was created, so the report's second value shows that Speak
    // never ran.
    HRESULT spoken = E_POINTER;
    if (SUCCEEDED(created)) {
        // SPF_ASYNC returns once the text is queued. The voice is released right away, so the
        // thread does not wait for any speech.
        spoken = voice->Speak(L"Neue Meldung.", SPF_ASYNC, nullptr);
        voice->Release();
    }
    if (SUCCEEDED(com)) CoUninitialize();
    char line[64];
    // Both HRESULTs are printed as eight hex digits; for example, S_OK is printed as 0x00000000.
    std::snprintf(line, sizeof(line), "sapi 0x%08lx 0x%08lx", static_cast<unsigned long>(created),
                  static_cast<unsigned long>(spoken));
    report(line);
}

LRESULT CALLBACK tray_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
    // All three timers arrive here and are discarded, so their only cost is the wake-up itself.
    case WM_TIMER:
        return 0;
    case WM_CLOSE: {
        // The shell identifies the icon by the window and uID 1 given at NIM_ADD, so a fresh
        // structure with only those fields is enough to remove it.
        NOTIFYICONDATAW data{};
        data.cbSize = sizeof(data);
        data.hWnd = window;
        data.uID = 1;
        Shell_NotifyIconW(NIM_DELETE, &data);
        // Makes GetMessageW in wWinMain return 0, which ends the loop. The detached threads are
        // not waited for.
        PostQuitMessage(0);
        return 0;
    }
    default:
        return DefWindowProcW(window, message, wparam, lparam);
    }
}

// Builds the top-level window and thirteen children without ever calling ShowWindow. The top-level
// style lacks WS_VISIBLE, so the whole tree stays hidden while it still costs the memory and
// handles of real controls.
HWND create_main_window(HINSTANCE instance) {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = DefWindowProcW;
    wc.hInstance = instance;
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    wc.lpszClassName = L"FootprintMinimalMain";
    RegisterClassExW(&wc);
    const HWND window = CreateWindowExW(0, wc.lpszClassName, L"Footprint minimal", WS_OVERLAPPEDWINDOW,
                                        CW_USEDEFAULT, CW_USEDEFAULT, 760, 560, nullptr, nullptr, instance, nullptr);
    const HFONT font = static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
    // Captures window, instance and font by reference. Each control gets the stock GUI font, and
    // FALSE means it is not redrawn.
    auto child = [&](const wchar_t* cls, const wchar_t* text, DWORD style, DWORD ex_style, int id, int x, int y,
                     int w, int h) {
        const HWND control = CreateWindowExW(ex_style, cls, text, WS_CHILD | WS_VISIBLE | style, x, y, w, h, window,
                                             reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), instance, nullptr);
        SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    };
    for (int i = 0; i < 8; ++i) {
        // Button IDs run from 100 to 107, placed 90 px apart; for example, i = 3 puts the button
        // at x = 280.
        child(L"BUTTON", L"Knopf", BS_PUSHBUTTON | WS_TABSTOP, 0, 100 + i, 10 + i * 90, 10, 85, 28);
    }
    // Label IDs run from 200 to 203, stacked 22 px apart from y = 50, so the last label sits at y
    // = 116.
    for (int i = 0; i < 4; ++i) child(L"STATIC", L"Zeile", SS_LEFT | SS_NOPREFIX, 0, 200 + i, 10, 50 + i * 22, 700, 20);
    child(L"EDIT", L"", ES_MULTILINE | ES_READONLY | ES_AUTOVSCROLL | WS_VSCROLL, WS_EX_CLIENTEDGE, 300, 10, 150,
          720, 360);
    return window;
}

}  // namespace

// Parses the full command line, whose argv[0] is the program, so the two required arguments give
// argc 3. Too few arguments return 2, and a refused icon returns 3.
int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (argv == nullptr || argc < 3) return 2;
    const std::wstring url = argv[1];
    ready_file = argv[2];
    InitializeCriticalSection(&ready_lock);

    // Registers the standard control classes and the progress bar class before any child control
    // is created.
    const INITCOMMONCONTROLSEX controls{sizeof(INITCOMMONCONTROLSEX), ICC_STANDARD_CLASSES | ICC_PROGRESS_CLASS};
    InitCommonControlsEx(&controls);
    create_main_window(instance);

    WNDCLASSW tray_class{};
    tray_class.lpfnWndProc = tray_procedure;
    tray_class.hInstance = instance;
    tray_class.lpszClassName = L"FootprintMinimalTray";
    RegisterClassW(&tray_class);
    const HWND tray = CreateWindowExW(0, tray_class.lpszClassName, L"Footprint minimal", 0, 0, 0, 0, 0, nullptr,
                                      nullptr, instance, nullptr);
    NOTIFYICONDATAW data{};
    data.cbSize = sizeof(data);
    data.hWnd = tray;
    data.uID = 1;
    data.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
    data.uCallbackMessage = WM_TRAYICON;
    data.hIcon = LoadIconW(nullptr, IDI_APPLICATION);
    lstrcpynW(data.szTip, L"Footprint minimal", 64);
    // Stops with 3 before the message loop if the shell refuses the icon. Because "tray" is
    // written only after NIM_ADD succeeds, a watcher waiting for that line knows the icon exists.
    if (!Shell_NotifyIconW(NIM_ADD, &data)) return 3;
    report("tray");

    SetTimer(tray, DRAIN_TIMER, 100, nullptr);
    SetTimer(tray, BLINK_TIMER, 700, nullptr);
    SetTimer(tray, HEARTBEAT_TIMER, 2000, nullptr);
    // The threads are detached, and their "http" and "sapi" lines appear in whatever order they
    // finish.
    std::thread(fetch, url).detach();
    std::thread(speak).detach();

    MSG message{};
    // GetMessageW returns 0 for WM_QUIT and -1 on error, and the > 0 test ends the loop on both.
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    return 0;
}
