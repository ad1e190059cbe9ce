#pragma once
// Fetching web pages. `HttpClient` is the seam that the check pass and the other callers take; the
// Windows program uses WinHTTP, tests use fakes.

#include <climits>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "common/time_text.h"

namespace quarn {

inline constexpr const char* HTTP_USER_AGENT = "Mozilla/5.0 QUARN-Davode-Tray/1.0";
inline constexpr const char* HTTP_ACCEPT =
    "text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8";
inline constexpr int DEFAULT_FETCH_TIMEOUT_SECONDS = 30;
// The whole exchange of one fetch (connecting, sending, headers and body) may take this many times
// its per-wait limit: two minutes for a check's page. Generous for any real page, but a server that
// keeps a fetch alive with a byte now and then cannot hold a check pass for ever.
inline constexpr int FETCH_DEADLINE_FACTOR = 4;
// No page or document that the program reads comes near this; a larger body, or one that never
// ends, fails without being read further.
inline constexpr std::size_t MAX_PAGE_BYTES = std::size_t{32} << 20;

// The whole-response limit of a fetch with the per-wait limit `timeout_seconds`.
constexpr int fetch_deadline_seconds(int timeout_seconds) {
    const int wait = timeout_seconds < 1 ? 1 : timeout_seconds;
    return wait > INT_MAX / FETCH_DEADLINE_FACTOR ? INT_MAX : wait * FETCH_DEADLINE_FACTOR;
}

class HttpClient {
public:
    virtual ~HttpClient() = default;
    // One GET; the body decoded as UTF-8 with U+FFFD for invalid bytes. `timeout_seconds` limits
    // each wait, fetch_deadline_seconds of it the whole exchange. Throws quarn::Error on any
    // failure: name resolution, connection, either time limit ("TimeoutError"), TLS, a status
    // outside 200-299, a body over MAX_PAGE_BYTES, a malformed URL. Blocks: worker threads only.
    virtual std::string fetch(const std::string& url,
                              int timeout_seconds = DEFAULT_FETCH_TIMEOUT_SECONDS,
                              bool no_cache = false) = 0;
};

// The URL with the query parameter "_" = local time "%Y%m%d%H%M%S%f" appended (the existing query
// decoded and form-encoded again).
std::string cache_busted_url(std::string_view url);
std::string cache_busted_url(std::string_view url, const LocalTime& now);

// The platform's client (WinHTTP on Windows).
std::unique_ptr<HttpClient> make_system_http_client();

// fetch through the platform's client.
std::string fetch(const std::string& url, int timeout_seconds = DEFAULT_FETCH_TIMEOUT_SECONDS,
                  bool no_cache = false);

}  // namespace quarn
