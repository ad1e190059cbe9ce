#pragma once
// Sending one small document to a web address and reading the short answer: the seam of the push
// delivery. The Windows program posts through WinHTTP (http_post_win32.cpp); tests use fakes.

#include <cstddef>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace quarn {

// What a receiver's answer may hold: enough for an error text, never a whole page.
inline constexpr std::size_t HTTP_POST_MAX_RESPONSE_BYTES = 64 * 1024;

struct HttpPostRequest {
    std::string method = "POST";  // "POST", "PUT" or "GET" (a GET sends no body)
    std::string url;
    std::string content_type;  // such as "application/json; charset=utf-8"
    std::string body;          // sent byte for byte
    std::vector<std::pair<std::string, std::string>> headers;  // further headers, sent in order
};

struct HttpPostResponse {
    int status = 0;    // any status, 2xx or not; a redirect comes back as it is, never followed
    std::string body;  // at most HTTP_POST_MAX_RESPONSE_BYTES of the answer, UTF-8 sanitized
};

class HttpPoster {
public:
    virtual ~HttpPoster() = default;
    // One POST, limited to `timeout_seconds` in all (connecting, sending, waiting and reading the
    // answer). Raises quarn::Error when no status arrived: an address that is not http or https or
    // has no host ("InvalidUrlError"), name resolution, connection, TLS, the time limit, an answer
    // longer than HTTP_POST_MAX_RESPONSE_BYTES. Blocks: worker threads only.
    virtual HttpPostResponse post(const HttpPostRequest& request, int timeout_seconds) = 0;
};

// The platform's poster (WinHTTP on Windows).
std::unique_ptr<HttpPoster> make_system_http_poster();

}  // namespace quarn
