// Opening a web address with the user's default handler.
#include <windows.h>

#include <objbase.h>
#include <shellapi.h>

#include "app/main_view.h"
#include "storage/log.h"
#include "win32/wide.h"

namespace quarn {

void open_url(const std::string& url) {
    append_log("OPEN_URL " + url);
    // The address is the "file" to open, one argument handed to its handler; no command interpreter
    // ever sees it, so "&" or quotes in a query cannot start anything else. What the shell answers
    // is of no use to anybody: a missing browser is not the program's fault to report.
    // Handlers that the shell reaches through COM need an apartment on the calling thread; a thread
    // that already has one keeps it (the call is counted and undone).
    const HRESULT com = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    (void)::ShellExecuteW(nullptr, L"open", win32::to_wide(url).c_str(), nullptr, nullptr, SW_SHOWNORMAL);
    if (SUCCEEDED(com)) ::CoUninitialize();
}

}  // namespace quarn
