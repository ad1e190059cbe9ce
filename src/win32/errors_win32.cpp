/*
 * Turns Win32 error codes into German messages and raises them as quarn::Error of kind
 * "Win32Error". system_error_text fetches the system's text, describe_error builds the message
 * around it, and the throw functions pass that message on with the caller's source location.
 */
#include "win32/errors.h"

#include <cstdio>

#include "common/error.h"
#include "win32/wide.h"

namespace quarn::win32 {

std::string system_error_text(DWORD code, HMODULE module) {
    DWORD flags = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                  FORMAT_MESSAGE_IGNORE_INSERTS;
    if (module) flags |= FORMAT_MESSAGE_FROM_HMODULE;
    wchar_t* buffer = nullptr;
    // FORMAT_MESSAGE_ALLOCATE_BUFFER makes the system allocate the text and store its address
    // through the pointer passed in, hence the cast; language 0 leaves the choice of language to
    // the system.
    const DWORD length = ::FormatMessageW(flags, module, code, 0,
                                          reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    if (length == 0 || buffer == nullptr) return {};
    std::wstring_view text(buffer, length);
    // System texts usually end with CR LF, which would break the one-line message.
    while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' ' ||
                             text.back() == L'\t')) {
        text.remove_suffix(1);
    }
    std::string out = from_wide(text);
    ::LocalFree(buffer);
    return out;
}

std::string describe_error(std::string_view operation, DWORD code, HMODULE module) {
    std::string message(operation);
    message += " fehlgeschlagen mit Fehler ";
    // HRESULTs read better in hexadecimal.
    if (code & 0x80000000u) {
        char hex[16];
        std::snprintf(hex, sizeof hex, "0x%08lX", static_cast<unsigned long>(code));
        message += hex;
    } else {
        message += std::to_string(code);
    }
    const std::string text = system_error_text(code, module);
    if (!text.empty()) message += ": " + text;
    return message;
}

void throw_error_code(std::string_view operation, DWORD code, std::source_location where) {
    throw Error("Win32Error", describe_error(operation, code), where);
}

void throw_last_error(std::string_view operation, std::source_location where) {
    // Read at once, before any other call can overwrite the thread's last error.
    const DWORD code = ::GetLastError();
    throw_error_code(operation, code, where);
}

}  // namespace quarn::win32
