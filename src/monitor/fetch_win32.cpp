// Page fetching over WinHTTP. Every call opens its own session and closes it, so nothing (cookies,
// connections, proxy state) carries over from one fetch to the next.

#include <algorithm>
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
    options.deadline_seconds = fetch_deadline_seconds(timeout_seconds);
    const WinHttpResponse response = winhttp_send(request_url, timeout_seconds, options);

    return winhttp_read_body(response, MAX_PAGE_BYTES,
                             "Antwort groesser als " + std::to_string(MAX_PAGE_BYTES >> 20) +
                                 " MiB bei " + printable_url(request_url));
}

}  // namespace quarn
