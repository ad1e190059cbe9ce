#pragma once
// Win32 error codes as text and as quarn::Error. Every failure raised here has the kind
// "Win32Error" and a message "<operation> fehlgeschlagen mit Fehler <code>: <system text>" (the
// system's text comes in the system's language).

#include <windows.h>

#include <source_location>
#include <string>
#include <string_view>

namespace quarn::win32 {

// The system's text for `code` in UTF-8, without trailing line breaks or blanks; "" when the system
// has none. With `module`, that module's message table is searched first (WinHTTP's 12xxx codes
// live in winhttp.dll).
std::string system_error_text(DWORD code, HMODULE module = nullptr);

// "<operation> fehlgeschlagen mit Fehler <code>: <text>", or without ": <text>" when there is none.
std::string describe_error(std::string_view operation, DWORD code, HMODULE module = nullptr);

[[noreturn]] void throw_error_code(std::string_view operation, DWORD code,
                                   std::source_location where = std::source_location::current());
// Raises GetLastError() of the failed `operation`.
[[noreturn]] void throw_last_error(std::string_view operation,
                                   std::source_location where = std::source_location::current());

// For functions that signal failure by FALSE (or a null handle) and set the last error.
inline void check_bool(BOOL ok, std::string_view operation,
                       std::source_location where = std::source_location::current()) {
    if (!ok) throw_last_error(operation, where);
}
// For functions that return a Win32 error code (the registry functions, for example).
inline void check_status(LSTATUS status, std::string_view operation,
                         std::source_location where = std::source_location::current()) {
    if (status != ERROR_SUCCESS) throw_error_code(operation, static_cast<DWORD>(status), where);
}
// For COM calls.
inline void check_hresult(HRESULT hr, std::string_view operation,
                          std::source_location where = std::source_location::current()) {
    if (FAILED(hr)) throw_error_code(operation, static_cast<DWORD>(hr), where);
}

}  // namespace quarn::win32
