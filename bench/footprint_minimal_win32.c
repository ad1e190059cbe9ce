/* The floor that bench/footprint.py measures the program against: the same platform work done as
 * plainly as Win32 allows, in plain C with nothing of the program's own around it (no C++ runtime,
 * no JSON library, no file-system library).
 *
 *   footprint_minimal.exe LIST_URL READY_FILE RECORD_FILE
 *
 * A hidden main window with the main window's kinds of child controls (eight buttons, four labels,
 * one multi-line edit field), a hidden tray window with one notification-area icon, the tray's three
 * repeating timers (100, 700 and 2000 ms), one WinHTTP GET of LIST_URL on a background thread,
 * one SAPI voice created and asked to speak on another, and a scheduler thread that stays, waiting
 * for its next check time as the program's does (under Wine every thread costs about 1 MiB of
 * private memory, however small its stack). The 100 and 700 ms timers do nothing (an
 * idle program has no queued tray action and an unchanged picture); the 2000 ms heartbeat does what
 * every heartbeat has to: it sends the icon to the shell again (NIM_MODIFY), asks the shell where
 * the icon is (Shell_NotifyIconGetRect, when exported) and rewrites RECORD_FILE with a record of
 * the program's eight keys in the program's layout (about 300 bytes, CR LF line breaks), through
 * a temporary file beside it that then replaces it (MoveFileExW, not written through to the disk).
 * READY_FILE gets the line "tray" once the icon is added, then "http <status> <bytes> <error>" and
 * "sapi <create hr> <speak hr>" as the threads finish. WM_CLOSE to the tray window ends it.
 */

#define COBJMACROS
#include <windows.h>
#include <commctrl.h>
#include <objbase.h>
#include <sapi.h>
#include <shellapi.h>
#include <winhttp.h>

#include <stdio.h>
#include <wchar.h>

#define WM_TRAYICON (WM_USER + 20)
#define DRAIN_TIMER 1
#define BLINK_TIMER 2
#define HEARTBEAT_TIMER 3

/* MinGW's import libraries leave the SAPI identifiers out. */
static const GUID SPVOICE_CLASS = {0x96749377, 0x3391, 0x11d2, {0x9e, 0xe3, 0x00, 0xc0, 0x4f, 0x79, 0x73, 0x96}};
static const GUID SPVOICE_INTERFACE = {0x6c44df74, 0x72b9, 0x4992, {0xa1, 0xec, 0xef, 0x99, 0x6e, 0x04, 0x22, 0xd4}};

typedef HRESULT(WINAPI* GetRectFn)(const NOTIFYICONIDENTIFIER*, RECT*);

static const wchar_t* ready_file;
static const wchar_t* record_file;
static CRITICAL_SECTION ready_lock;
static GetRectFn get_rect;
static NOTIFYICONDATAW icon_data;
static char started_at[32];
static char executable_json[2 * MAX_PATH * 3 + 1]; /* UTF-8, backslashes escaped */
static unsigned temporary_counter;

static void report(const char* line) {
    EnterCriticalSection(&ready_lock);
    HANDLE file = CreateFileW(ready_file, FILE_APPEND_DATA, FILE_SHARE_READ, NULL, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, NULL);
    if (file != INVALID_HANDLE_VALUE) {
        DWORD written = 0;
        WriteFile(file, line, (DWORD)strlen(line), &written, NULL);
        WriteFile(file, "\n", 1, &written, NULL);
        CloseHandle(file);
    }
    LeaveCriticalSection(&ready_lock);
}

static void time_text(char* out, size_t size) {
    SYSTEMTIME now;
    GetLocalTime(&now);
    snprintf(out, size, "%04u-%02u-%02u %02u:%02u:%02u", now.wYear, now.wMonth, now.wDay, now.wHour,
             now.wMinute, now.wSecond);
}

/* The executable's path as the text of a JSON string: UTF-8 with backslashes and quotes escaped. */
static void remember_executable(void) {
    wchar_t path[MAX_PATH];
    char utf8[MAX_PATH * 3 + 1];
    const DWORD n = GetModuleFileNameW(NULL, path, MAX_PATH);
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, path, (int)n, utf8, sizeof(utf8) - 1, NULL, NULL);
    char* out = executable_json;
    for (int i = 0; i < bytes; ++i) {
        if (utf8[i] == '\\' || utf8[i] == '"') *out++ = '\\';
        *out++ = utf8[i];
    }
    *out = '\0';
}

/* The program's runtime record: the same eight keys, the same layout, through a temporary file. */
static void write_record(const HWND tray, const BOOL visible) {
    char checked_at[32];
    char text[4096];
    wchar_t temporary[MAX_PATH + 32];
    time_text(checked_at, sizeof(checked_at));
    const int length = snprintf(
        text, sizeof(text),
        "{\r\n  \"pid\": %lu,\r\n  \"hwnd\": %llu,\r\n  \"started_at\": \"%s\",\r\n  \"executable\": \"%s\",\r\n"
        "  \"tray_icon_registered\": true,\r\n  \"tray_icon_visible\": %s,\r\n  \"tray_icon_last_error\": 0,\r\n"
        "  \"tray_icon_checked_at\": \"%s\"\r\n}",
        GetCurrentProcessId(), (unsigned long long)(ULONG_PTR)tray, started_at, executable_json,
        visible ? "true" : "false", checked_at);
    if (length <= 0 || length >= (int)sizeof(text)) return;
    swprintf(temporary, MAX_PATH + 32, L"%ls.%08x-%u.tmp", record_file, GetCurrentProcessId(), temporary_counter++);
    HANDLE file = CreateFileW(temporary, GENERIC_WRITE, 0, NULL, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, NULL);
    if (file == INVALID_HANDLE_VALUE) return;
    DWORD written = 0;
    const BOOL ok = WriteFile(file, text, (DWORD)length, &written, NULL);
    CloseHandle(file);
    if (!ok || !MoveFileExW(temporary, record_file, MOVEFILE_REPLACE_EXISTING)) DeleteFileW(temporary);
}

static void heartbeat(const HWND tray) {
    Shell_NotifyIconW(NIM_MODIFY, &icon_data);
    BOOL visible = FALSE;
    if (get_rect != NULL) {
        NOTIFYICONIDENTIFIER id;
        RECT rect;
        ZeroMemory(&id, sizeof(id));
        id.cbSize = sizeof(id);
        id.hWnd = tray;
        id.uID = 1;
        visible = get_rect(&id, &rect) == S_OK;
    }
    write_record(tray, visible);
}

static DWORD WINAPI fetch(void* parameter) {
    const wchar_t* url = (const wchar_t*)parameter;
    DWORD status = 0;
    unsigned long long bytes = 0;
    URL_COMPONENTSW parts;
    wchar_t host[256];
    wchar_t path[2048];
    ZeroMemory(&parts, sizeof(parts));
    parts.dwStructSize = sizeof(parts);
    parts.lpszHostName = host;
    parts.dwHostNameLength = 256;
    parts.lpszUrlPath = path;
    parts.dwUrlPathLength = 2048;
    HINTERNET session = WinHttpOpen(L"footprint-minimal", WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                                    WINHTTP_NO_PROXY_BYPASS, 0);
    HINTERNET connection = NULL;
    HINTERNET request = NULL;
    if (session != NULL && WinHttpCrackUrl(url, 0, 0, &parts)) {
        connection = WinHttpConnect(session, host, parts.nPort, 0);
    }
    if (connection != NULL) {
        request = WinHttpOpenRequest(connection, L"GET", path, NULL, WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                     parts.nScheme == INTERNET_SCHEME_HTTPS ? WINHTTP_FLAG_SECURE : 0);
    }
    if (request != NULL && WinHttpSendRequest(request, WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0,
                                              0, 0) &&
        WinHttpReceiveResponse(request, NULL)) {
        DWORD size = sizeof(status);
        WinHttpQueryHeaders(request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                            WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX);
        static char buffer[16384];
        DWORD got = 0;
        while (WinHttpReadData(request, buffer, sizeof(buffer), &got) && got > 0) bytes += got;
    }
    const DWORD error = GetLastError();
    if (request != NULL) WinHttpCloseHandle(request);
    if (connection != NULL) WinHttpCloseHandle(connection);
    if (session != NULL) WinHttpCloseHandle(session);
    char line[96];
    snprintf(line, sizeof(line), "http %lu %llu %lu", status, bytes, error);
    report(line);
    return 0;
}

static DWORD WINAPI speak(void* parameter) {
    (void)parameter;
    const HRESULT com = CoInitializeEx(NULL, COINIT_APARTMENTTHREADED);
    ISpVoice* voice = NULL;
    const HRESULT created = CoCreateInstance(&SPVOICE_CLASS, NULL, CLSCTX_ALL, &SPVOICE_INTERFACE, (void**)&voice);
    HRESULT spoken = E_POINTER;
    if (SUCCEEDED(created)) {
        spoken = ISpVoice_Speak(voice, L"Neue Meldung.", SPF_ASYNC, NULL);
        ISpVoice_Release(voice);
    }
    if (SUCCEEDED(com)) CoUninitialize();
    char line[64];
    snprintf(line, sizeof(line), "sapi 0x%08lx 0x%08lx", (unsigned long)created, (unsigned long)spoken);
    report(line);
    return 0;
}

static LRESULT CALLBACK tray_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
    case WM_TIMER:
        if (wparam == HEARTBEAT_TIMER) heartbeat(window);
        return 0;
    case WM_CLOSE:
        Shell_NotifyIconW(NIM_DELETE, &icon_data);
        PostQuitMessage(0);
        return 0;
    default:
        return DefWindowProcW(window, message, wparam, lparam);
    }
}

static void child(HWND parent, HINSTANCE instance, HFONT font, const wchar_t* cls, const wchar_t* text, DWORD style,
                  DWORD ex_style, int id, int x, int y, int w, int h) {
    const HWND control = CreateWindowExW(ex_style, cls, text, WS_CHILD | WS_VISIBLE | style, x, y, w, h, parent,
                                         (HMENU)(INT_PTR)id, instance, NULL);
    SendMessageW(control, WM_SETFONT, (WPARAM)font, FALSE);
}

static void create_main_window(HINSTANCE instance) {
    WNDCLASSEXW wc;
    ZeroMemory(&wc, sizeof(wc));
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = DefWindowProcW;
    wc.hInstance = instance;
    wc.hCursor = LoadCursorW(NULL, (LPCWSTR)IDC_ARROW);
    wc.hbrBackground = (HBRUSH)(COLOR_BTNFACE + 1);
    wc.lpszClassName = L"FootprintMinimalMain";
    RegisterClassExW(&wc);
    const HWND window = CreateWindowExW(0, wc.lpszClassName, L"Footprint minimal", WS_OVERLAPPEDWINDOW, CW_USEDEFAULT,
                                        CW_USEDEFAULT, 760, 560, NULL, NULL, instance, NULL);
    const HFONT font = (HFONT)GetStockObject(DEFAULT_GUI_FONT);
    for (int i = 0; i < 8; ++i) {
        child(window, instance, font, L"BUTTON", L"Knopf", BS_PUSHBUTTON | WS_TABSTOP, 0, 100 + i, 10 + i * 90, 10, 85,
              28);
    }
    for (int i = 0; i < 4; ++i) {
        child(window, instance, font, L"STATIC", L"Zeile", SS_LEFT | SS_NOPREFIX, 0, 200 + i, 10, 50 + i * 22, 700, 20);
    }
    child(window, instance, font, L"EDIT", L"", ES_MULTILINE | ES_READONLY | ES_AUTOVSCROLL | WS_VSCROLL,
          WS_EX_CLIENTEDGE, 300, 10, 150, 720, 360);
}

/* The scheduler's wait: woken now and then, never told to check. */
static DWORD WINAPI schedule(void* unused) {
    (void)unused;
    const HANDLE never = CreateEventW(NULL, TRUE, FALSE, NULL);
    while (WaitForSingleObject(never, 60 * 1000) == WAIT_TIMEOUT) {
    }
    return 0;
}

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE previous, PWSTR command_line, int show) {
    (void)previous;
    (void)command_line;
    (void)show;
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (argv == NULL || argc < 4) return 2;
    ready_file = argv[2];
    record_file = argv[3];
    InitializeCriticalSection(&ready_lock);
    time_text(started_at, sizeof(started_at));
    remember_executable();
    /* Looked up at run time, as older shells do not export it. */
    const HMODULE shell = GetModuleHandleW(L"shell32.dll");
    if (shell != NULL) get_rect = (GetRectFn)(void*)GetProcAddress(shell, "Shell_NotifyIconGetRect");

    const INITCOMMONCONTROLSEX controls = {sizeof(INITCOMMONCONTROLSEX), ICC_STANDARD_CLASSES | ICC_PROGRESS_CLASS};
    InitCommonControlsEx(&controls);
    create_main_window(instance);

    WNDCLASSW tray_class;
    ZeroMemory(&tray_class, sizeof(tray_class));
    tray_class.lpfnWndProc = tray_procedure;
    tray_class.hInstance = instance;
    tray_class.lpszClassName = L"FootprintMinimalTray";
    RegisterClassW(&tray_class);
    const HWND tray = CreateWindowExW(0, tray_class.lpszClassName, L"Footprint minimal", 0, 0, 0, 0, 0, NULL, NULL,
                                      instance, NULL);
    /* The program sends the leading part of the structure, up to and including the tooltip. */
    icon_data.cbSize = (DWORD)offsetof(NOTIFYICONDATAW, dwState);
    icon_data.hWnd = tray;
    icon_data.uID = 1;
    icon_data.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
    icon_data.uCallbackMessage = WM_TRAYICON;
    icon_data.hIcon = LoadIconW(NULL, (LPCWSTR)IDI_APPLICATION);
    lstrcpynW(icon_data.szTip, L"Footprint minimal", 64);
    if (!Shell_NotifyIconW(NIM_ADD, &icon_data)) return 3;
    report("tray");

    SetTimer(tray, DRAIN_TIMER, 100, NULL);
    SetTimer(tray, BLINK_TIMER, 700, NULL);
    SetTimer(tray, HEARTBEAT_TIMER, 2000, NULL);
    CloseHandle(CreateThread(NULL, 0, fetch, argv[1], 0, NULL));
    CloseHandle(CreateThread(NULL, 0, speak, NULL, 0, NULL));
    CloseHandle(CreateThread(NULL, 0, schedule, NULL, 0, NULL));

    MSG message;
    while (GetMessageW(&message, NULL, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    return 0;
}
