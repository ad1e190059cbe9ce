#pragma once
// Fetching web pages. `HttpClient` is the seam that the check pass and the other callers take; the
// Windows program uses WinHTTP, tests use fakes.

#include <memory>
#include <string>
#include <string_view>

#include "common/time_text.h"

namespace quarn {

inline constexpr const char* HTTP_USER_AGENT = "Mozilla/5.0 QUARN-Davode-Tray/1.0";
inline constexpr const char* HTTP_ACCEPT =
    "text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8";
inline constexpr int DEFAULT_FETCH_TIMEOUT_SECONDS = 30;

class HttpClient {
public:
    virtual ~HttpClient() = default;
    // One GET; the body decoded as UTF-8 with U+FFFD for invalid bytes. Throws quarn::Error on any
    // failure: name resolution, connection, time limit, TLS, a status outside 200-299, a malformed
    // URL. Blocks: worker threads only.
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
