// Posting one small document over WinHTTP (see http_post.h): the push delivery's transport.
//
// The time limit covers the whole exchange: it is the request's deadline as well as the limit of
// each wait, so a receiver that trickles its answer cannot hold the caller longer.
//
// The address may carry a secret (a topic name, a token in the query): error texts name it only by
// scheme and host.

#include "monitor/winhttp_session.h"  // first: it brings <windows.h> and <winhttp.h>

#include <algorithm>
#include <climits>
#include <memory>
#include <string>
#include <string_view>

#include "common/error.h"
#include "common/url.h"
#include "common/utf8.h"
#include "monitor/fetch.h"
#include "monitor/http_post.h"
#include "win32/wide.h"

namespace quarn {
namespace {

// "scheme://host[:port]" of the address as far as it can be read, never its user information,
// path or query.
std::string address_for_messages(std::string_view url) {
    const UrlParts parts = split_url(url);
    if (!parts.has_authority) return parts.scheme.empty() ? std::string() : parts.scheme + ":...";
    return printable_url(parts.scheme + "://" + std::string(split_authority(parts.authority).host_and_port));
}

// The message with every occurrence of the whole address replaced by its masked form.
std::string masked_message(std::string message, const std::string& url) {
    const std::string whole = printable_url(url);
    if (whole.empty()) return message;
    const std::string masked = address_for_messages(url);
    for (std::size_t at = message.find(whole); at != std::string::npos;
         at = message.find(whole, at + masked.size())) {
        message.replace(at, whole.size(), masked);
    }
    return message;
}

bool is_header_text(std::string_view text) {
    return std::none_of(text.begin(), text.end(), [](char c) { return c == '\r' || c == '\n' || c == '\0'; });
}

// User-Agent as the page fetch sends it, then Content-Type, then the request's own headers. A line
// break inside a name or value would smuggle in a header of its own, so such a request is refused.
std::wstring request_headers(const HttpPostRequest& request) {
    std::string headers = std::string("User-Agent: ") + HTTP_USER_AGENT + "\r\n";
    auto add = [&](const std::string& name, const std::string& value) {
        if (name.empty() || !is_header_text(name) || !is_header_text(value) ||
            name.find(':') != std::string::npos) {
            throw Error("InvalidRequestError", "Ungueltige Kopfzeile in der Anfrage: " +
                                                   printable_url(name));
        }
        headers += name + ": " + value + "\r\n";
    };
    if (!request.content_type.empty()) add("Content-Type", request.content_type);
    for (const auto& [name, value] : request.headers) add(name, value);
    return win32::to_wide(headers);
}

// The verb to send: the three the program uses, nothing else.
const wchar_t* request_method(const std::string& method) {
    if (method == "POST") return L"POST";
    if (method == "PUT") return L"PUT";
    if (method == "GET") return L"GET";
    throw Error("InvalidRequestError", "Ungueltige Methode in der Anfrage: " + printable_url(method));
}

HttpPostResponse post_unmasked(const HttpPostRequest& request, int timeout_seconds) {
    timeout_seconds = std::clamp(timeout_seconds, 1, INT_MAX / 1000);
    WinHttpRequestOptions options;
    options.method = request_method(request.method);
    options.headers = request_headers(request);
    // A GET carries no body; POST and PUT send theirs byte for byte.
    if (request.method != "GET") options.body = request.body;
    options.follow_redirects = false;  // a receiver that moved is a failed delivery, not a hop
    options.require_success = false;
    options.deadline_seconds = timeout_seconds;
    const WinHttpResponse reply = winhttp_send(request.url, timeout_seconds, options);

    HttpPostResponse response;
    response.status = static_cast<int>(reply.status);
    response.body = winhttp_read_body(reply, HTTP_POST_MAX_RESPONSE_BYTES,
                                      "Antwort groesser als " +
                                          std::to_string(HTTP_POST_MAX_RESPONSE_BYTES / 1024) +
                                          " KiB bei " + printable_url(request.url));
    return response;
}

class WinHttpPoster final : public HttpPoster {
public:
    HttpPostResponse post(const HttpPostRequest& request, int timeout_seconds) override {
        try {
            return post_unmasked(request, timeout_seconds);
        } catch (const Error& error) {
            throw Error(error.kind(), masked_message(error.message(), request.url), error.where());
        }
    }
};

}  // namespace

std::unique_ptr<HttpPoster> make_system_http_poster() { return std::make_unique<WinHttpPoster>(); }

}  // namespace quarn
