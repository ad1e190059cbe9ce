#pragma once
// The WinHTTP request steps that the page fetch and the setup download share: address checks,
// session, time limits, headers, sending, the status test and the German error texts. Win32 only:
// included by *_win32.cpp files. MinGW's winhttp.h and wininet.h clash, so a file that includes
// this header must not include wininet.h.

#include <windows.h>
#include <winhttp.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "win32/winhttp_handle.h"

namespace quarn {

using WinHttpClock = std::chrono::steady_clock;

// A request whose response headers have arrived. Members close in reverse order: request,
// connection, session. The rest is what winhttp_read needs to go on with the same limits.
struct WinHttpResponse {
    win32::unique_hinternet session;
    win32::unique_hinternet connection;
    win32::unique_hinternet request;
    DWORD status = 0;
    std::string url;
    int timeout_seconds = 0;   // the limit of each wait
    int deadline_seconds = 0;  // the limit of the whole exchange; 0: none
    WinHttpClock::time_point deadline = WinHttpClock::time_point::max();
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
    // A limit on the whole exchange, from the call of winhttp_send to the last winhttp_read:
    // connecting, sending, the headers and the body. Each wait is cut where it would pass the
    // limit, so a server that keeps the exchange alive with a byte now and then cannot hold it
    // longer. 0: only the limit of each wait.
    int deadline_seconds = 0;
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
// `options`. Same time limits and errors, and the deadline of `options` with its error (see
// throw_deadline_error).
WinHttpResponse winhttp_send(const std::string& url, int timeout_seconds,
                             const WinHttpRequestOptions& options);

// Reads what has arrived of the body, at most `size` bytes and at least one: waits until something
// arrives, and returns 0 once the body has ended. Each wait ends at the per-wait limit, at the
// response's deadline or at `until`, whichever comes first, and no call outlives it: the wait is
// handed to WinHTTP as that call's own time limit, which ends a call whose server trickles or
// stays silent. (Closing the request from another thread does not: under Wine a blocked read goes
// on with the closed handle.) Returns std::nullopt when `until` came before any byte; raises
// through throw_winhttp_error for a failure or the per-wait limit, and throw_deadline_error when
// the deadline came first. Blocks: worker threads only.
std::optional<DWORD> winhttp_read(const WinHttpResponse& response, char* buffer, DWORD size,
                                  WinHttpClock::time_point until = WinHttpClock::time_point::max());

// The rest of the body, sanitized as UTF-8, read through winhttp_read with its limits. A body
// longer than `max_bytes` (announced by Content-Length, or found one byte beyond it) raises
// "FetchError" with `too_large` and is not read on.
std::string winhttp_read_body(const WinHttpResponse& response, std::size_t max_bytes,
                              const std::string& too_large);

// The Content-Length header read as a whole decimal number, blanks around it allowed; 0 when it is
// missing, empty, not a number or too large to count.
std::uint64_t winhttp_content_length(HINTERNET request);

// Raises "TimeoutError" "Zeitlimit von {seconds} s fuer die ganze Antwort ueberschritten bei {url}".
[[noreturn]] void throw_deadline_error(const std::string& url, int deadline_seconds);

// Raises the failure `code` of the WinHTTP call `operation` on `url` as a quarn::Error that names
// what went wrong in words ("Zeitlimit von 5 s ueberschritten bei URL: ..."), then the call, the code
// and the system's text. Kinds: "TimeoutError", "TlsError", "ConnectionError", "FetchError".
[[noreturn]] void throw_winhttp_error(const char* operation, DWORD code, const std::string& url,
                                      int timeout_seconds);

// The URL as it can stand in a one-line message: invalid UTF-8 replaced, control characters shown
// as "\xNN".
std::string printable_url(std::string_view url);

}  // namespace quarn
