// Opening a web address with the user's default handler, and a file with its default action.
#include <windows.h>

#include <objbase.h>
#include <shellapi.h>

#include "app/main_view.h"
#include "common/error.h"
#include "storage/paths.h"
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

void open_with_default_action(const std::filesystem::path& file) {
    const HRESULT com = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    // No verb: the file type's default action, as a double click would run it.
    const auto result = reinterpret_cast<INT_PTR>(
        ::ShellExecuteW(nullptr, nullptr, file.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
    if (SUCCEEDED(com)) ::CoUninitialize();
    // Values up to 32 are errors: SE_ERR_NOASSOC (31) when no program handles the type.
    if (result <= 32) {
        throw Error("ShellError", "Die Datei " + path_to_utf8(file.filename()) +
                                      " konnte nicht geoeffnet werden (ShellExecuteW-Fehler " +
                                      std::to_string(result) + ").");
    }
}

}  // namespace quarn
