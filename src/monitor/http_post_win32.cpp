// Posting one small document over WinHTTP (see http_post.h): the push delivery's transport.
//
// The exchange runs on a helper thread and the caller waits for it until the time limit has passed
// in all. WinHTTP's own limits apply to each step (connecting, sending, waiting for the headers,
// each read), so a receiver that trickles its answer could otherwise hold the caller for several
// limits in a row. A helper that is still busy at the limit is left to end by those per-step
// limits on its own; it owns everything it touches, so nothing of the caller's is used after the
// caller has gone.
//
// The address may carry a secret (a topic name, a token in the query): error texts name it only by
// scheme and host.

#include "monitor/winhttp_session.h"  // first: it brings <windows.h> and <winhttp.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "common/error.h"
#include "common/url.h"
#include "common/utf8.h"
#include "monitor/fetch.h"
#include "monitor/http_post.h"
#include "win32/wide.h"

namespace quarn {
namespace {

using Clock = std::chrono::steady_clock;

// "scheme://host[:port]" of the address as far as it can be read, never its user information,
// path or query.
std::string address_for_messages(std::string_view url) {
    const UrlParts parts = split_url(url);
    if (!parts.has_authority) return parts.scheme.empty() ? std::string() : parts.scheme + ":...";
    std::string_view host = parts.authority;
    const std::size_t at = host.rfind('@');
    if (at != std::string_view::npos) host.remove_prefix(at + 1);
    return printable_url(parts.scheme + "://" + std::string(host));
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

[[noreturn]] void throw_timeout(const std::string& url, int timeout_seconds) {
    throw Error("TimeoutError", "Zeitlimit von " + std::to_string(timeout_seconds) +
                                    " s ueberschritten bei " + printable_url(url));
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

// What the helper thread works on and hands back; shared, so that it outlives an impatient caller.
struct Exchange {
    std::string url;
    std::wstring headers;
    std::string body;
    int timeout_seconds = 0;
    Clock::time_point deadline;

    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
    HttpPostResponse response;
    std::exception_ptr error;
};

HttpPostResponse exchange(const Exchange& x) {
    WinHttpRequestOptions options;
    options.method = L"POST";
    options.headers = x.headers;
    options.body = x.body;
    options.follow_redirects = false;  // a receiver that moved is a failed delivery, not a hop
    options.require_success = false;
    const WinHttpResponse reply = winhttp_send(x.url, x.timeout_seconds, options);

    HttpPostResponse response;
    response.status = static_cast<int>(reply.status);
    std::string body;
    char buffer[16 * 1024];
    for (;;) {
        // Each read waits at most for what is left of the whole limit.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(x.deadline - Clock::now());
        if (left.count() <= 0) throw_timeout(x.url, x.timeout_seconds);
        DWORD left_ms = static_cast<DWORD>(std::min<long long>(left.count(), INT_MAX));
        ::WinHttpSetOption(reply.request.get(), WINHTTP_OPTION_RECEIVE_TIMEOUT, &left_ms, sizeof left_ms);
        DWORD read = 0;
        if (!::WinHttpReadData(reply.request.get(), buffer, sizeof buffer, &read)) {
            throw_winhttp_error("WinHttpReadData", ::GetLastError(), x.url, x.timeout_seconds);
        }
        if (read == 0) break;
        if (body.size() + read > HTTP_POST_MAX_RESPONSE_BYTES) {
            throw Error("FetchError", "Antwort groesser als " +
                                          std::to_string(HTTP_POST_MAX_RESPONSE_BYTES / 1024) +
                                          " KiB bei " + printable_url(x.url));
        }
        body.append(buffer, read);
    }
    response.body = utf8_sanitize(body);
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

private:
    static HttpPostResponse post_unmasked(const HttpPostRequest& request, int timeout_seconds) {
        timeout_seconds = std::clamp(timeout_seconds, 1, INT_MAX / 1000);
        auto x = std::make_shared<Exchange>();
        x->url = request.url;
        x->headers = request_headers(request);
        x->body = request.body;
        x->timeout_seconds = timeout_seconds;
        x->deadline = Clock::now() + std::chrono::seconds(timeout_seconds);

        std::thread([x]() noexcept {
            HttpPostResponse response;
            std::exception_ptr error;
            try {
                response = exchange(*x);
            } catch (...) {
                error = std::current_exception();
            }
            const std::lock_guard lock(x->mutex);
            x->response = std::move(response);
            x->error = error;
            x->done = true;
            x->finished.notify_all();
        }).detach();

        std::unique_lock lock(x->mutex);
        if (!x->finished.wait_until(lock, x->deadline, [&] { return x->done; })) {
            throw_timeout(x->url, timeout_seconds);
        }
        if (x->error) std::rethrow_exception(x->error);
        return std::move(x->response);
    }
};

}  // namespace

std::unique_ptr<HttpPoster> make_system_http_poster() { return std::make_unique<WinHttpPoster>(); }

}  // namespace quarn
