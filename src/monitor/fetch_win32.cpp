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

    const auto too_large = [&] {
        throw Error("FetchError", "Antwort groesser als " + std::to_string(MAX_PAGE_BYTES >> 20) +
                                      " MiB bei " + printable_url(request_url));
    };
    // An announced length over the limit fails before anything is read.
    if (winhttp_content_length(response.request.get()) > MAX_PAGE_BYTES) too_large();
    std::string body;
    char buffer[64 * 1024];
    for (;;) {
        // One byte beyond the limit is enough to know the body is too large.
        const std::size_t room = std::min(sizeof buffer, MAX_PAGE_BYTES - body.size() + 1);
        const DWORD read = winhttp_read(response, buffer, static_cast<DWORD>(room)).value_or(0);
        if (read == 0) break;
        if (body.size() + read > MAX_PAGE_BYTES) too_large();
        body.append(buffer, read);
    }
    return utf8_sanitize(body);
}

}  // namespace quarn
