// Page fetching over WinHTTP. Every call opens its own session and closes it, so nothing (cookies,
// connections, proxy state) carries over from one fetch to the next.

#include <algorithm>
#include <climits>
#include <memory>
#include <optional>
#include <string>

#include "common/error.h"
#include "common/utf8.h"
#include "monitor/fetch.h"
#include "monitor/winhttp_session.h"
#include "win32/wide.h"

namespace quarn {
namespace {

std::wstring request_headers(bool no_cache) {
    std::wstring headers = L"User-Agent: " + win32::to_wide(HTTP_USER_AGENT) + L"\r\nAccept: " +
                           win32::to_wide(HTTP_ACCEPT) + L"\r\n";
    if (no_cache) headers += L"Cache-Control: no-cache\r\nPragma: no-cache\r\n";
    return headers;
}

// The end-to-end tests drive the release program under Wine and cannot wait out the real two
// minutes of a trickling page. There, and only there, the environment variable
// QUARN_TEST_FETCH_DEADLINE_SECONDS (a whole number from 1) shortens the whole-exchange limit of a
// fetch; it never lengthens it. On Windows the variable is not even read, so no user can change the
// bound.
int test_deadline_cap() {
    static const int cap = [] {
        const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
        if (ntdll == nullptr || GetProcAddress(ntdll, "wine_get_version") == nullptr) return INT_MAX;
        wchar_t text[8] = {};
        const DWORD length = GetEnvironmentVariableW(L"QUARN_TEST_FETCH_DEADLINE_SECONDS", text, 8);
        if (length == 0 || length >= 8) return INT_MAX;
        int seconds = 0;
        for (DWORD i = 0; i < length; ++i) {
            if (text[i] < L'0' || text[i] > L'9') return INT_MAX;
            seconds = seconds * 10 + (text[i] - L'0');
        }
        return seconds >= 1 ? seconds : INT_MAX;
    }();
    return cap;
}

class WinHttpClient final : public HttpClient {
public:
    std::string fetch(const std::string& url, int timeout_seconds, bool no_cache) override {
        return quarn::fetch(url, timeout_seconds, no_cache);
    }
};

}  // namespace

std::unique_ptr<HttpClient> make_system_http_client() { return std::make_unique<WinHttpClient>(); }

std::string fetch(const std::string& url, int timeout_seconds, bool no_cache) {
    const std::string request_url = no_cache ? cache_busted_url(url) : url;
    WinHttpRequestOptions options;
    options.headers = request_headers(no_cache);
    options.deadline_seconds = std::min(fetch_deadline_seconds(timeout_seconds), test_deadline_cap());
    const WinHttpResponse response = winhttp_send(request_url, timeout_seconds, options);

    return winhttp_read_body(response, MAX_PAGE_BYTES,
                             "Antwort groesser als " + std::to_string(MAX_PAGE_BYTES >> 20) +
                                 " MiB bei " + printable_url(request_url));
}

}  // namespace quarn
