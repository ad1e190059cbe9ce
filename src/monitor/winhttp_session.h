#pragma once
// The WinHTTP request steps that the page fetch and the setup download share: address checks,
// session, time limits, headers, sending, the status test and the German error texts. Win32 only:
// included by *_win32.cpp files. MinGW's winhttp.h and wininet.h clash, so a file that includes
// this header must not include wininet.h.

#include <windows.h>
#include <winhttp.h>

#include <string>
#include <string_view>

#include "win32/winhttp_handle.h"

namespace quarn {

// A request whose response headers have arrived. Members close in reverse order: request,
// connection, session.
struct WinHttpResponse {
    win32::unique_hinternet session;
    win32::unique_hinternet connection;
    win32::unique_hinternet request;
    DWORD status = 0;
};

// What winhttp_send sends and how it treats the answer.
struct WinHttpRequestOptions {
    const wchar_t* method = L"GET";
    std::wstring headers;   // lines "Name: value\r\n", sent in the given order
    std::string_view body;  // sent byte for byte; must outlive the call
    // Redirects within one scheme and from http to https are followed; from https to http never
    // (the redirect's own status comes back instead). Off: no redirect is followed at all.
    bool follow_redirects = true;
    // A status outside 200-299 raises "HttpStatusError"; off: it comes back in `status`.
    bool require_success = true;
};

// Sends a GET for `url` with `headers` (lines "Name: value\r\n", sent in the given order, nothing
// else of the program's own: no cookies, no encodings) and waits for the response. Every session is
// new, so nothing carries over between calls. `timeout_seconds` limits connecting, sending and each
// wait for data, the wait for the response headers included; redirects are followed and TLS
// certificates checked against the system's roots. Raises quarn::Error: "InvalidUrlError" before
// anything is sent, the kinds of throw_winhttp_error for a failed step, "HttpStatusError" for a
// status outside 200-299. Blocks: worker threads only.
WinHttpResponse winhttp_get(const std::string& url, int timeout_seconds, const std::wstring& headers);

// The general form of winhttp_get: any method, a body, and the redirect and status rules of
// `options`. Same time limits and errors.
WinHttpResponse winhttp_send(const std::string& url, int timeout_seconds,
                             const WinHttpRequestOptions& options);

// Raises the failure `code` of the WinHTTP call `operation` on `url` as a quarn::Error that names
// what went wrong in words ("Zeitlimit von 5 s ueberschritten bei URL: ..."), then the call, the code
// and the system's text. Kinds: "TimeoutError", "TlsError", "ConnectionError", "FetchError".
[[noreturn]] void throw_winhttp_error(const char* operation, DWORD code, const std::string& url,
                                      int timeout_seconds);

// The URL as it can stand in a one-line message: invalid UTF-8 replaced, control characters shown
// as "\xNN".
std::string printable_url(std::string_view url);

}  // namespace quarn
