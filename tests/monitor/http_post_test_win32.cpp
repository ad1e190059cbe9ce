// Posting through WinHTTP against the push receiver of the fixture web server on 127.0.0.1
// (tests/fixtures/fixture_server.py, /__push/...), whose address comes in QUARN_FIXTURE_URL.

#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/error.h"
#include "common/json.h"
#include "monitor/fetch.h"
#include "monitor/http_post.h"
#include "support/fixture_site_win32.h"

namespace quarn {
namespace {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

std::string lower(std::string text) {
    for (char& c : text) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return text;
}

std::string base64_decode(const std::string& text) {
    static const std::string ALPHABET =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    unsigned bits = 0;
    int count = 0;
    for (const char c : text) {
        const std::size_t value = ALPHABET.find(c);
        if (value == std::string::npos) continue;  // padding
        bits = (bits << 6) | static_cast<unsigned>(value);
        count += 6;
        if (count >= 8) {
            count -= 8;
            out += static_cast<char>((bits >> count) & 0xFF);
        }
    }
    return out;
}

// One POST as the receiver saw it.
struct Received {
    std::string target;
    HeaderList headers;
    std::string body;
};

Received parse_received(const Json& json) {
    Received received{json_text(json, "target"), {}, base64_decode(json_text(json, "body_base64"))};
    for (const auto& header : json.at("headers")) {
        received.headers.emplace_back(lower(header.at(0).get<std::string>()),
                                      header.at(1).get<std::string>());
    }
    return received;
}

class HttpPostTest : public ::testing::Test {
protected:
    void SetUp() override {
        testing::read_fixture_site_url(base_);
        // Targets unique to this run of this test, so that the receiver's counters and records of
        // other runs against the same server never mix in.
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        token_ = std::string(info->name()) + "-" + std::to_string(::GetCurrentProcessId()) + "-" +
                 std::to_string(::GetTickCount64());
    }

    std::string push_url(const std::string& mode, const std::string& rest = "") const {
        return base_ + "/__push/" + mode + "/" + token_ + rest;
    }

    // The POSTs the receiver has seen so far at targets starting with `prefix`.
    std::vector<Received> received(const std::string& prefix) const {
        const std::optional<Json> json = parse_json(fetch(base_ + "/__push/log?prefix=" + prefix, 10));
        std::vector<Received> all;
        if (!json || !json->is_array()) {
            ADD_FAILURE() << "no receiver log";
            return all;
        }
        for (const auto& item : *json) all.push_back(parse_received(item));
        return all;
    }

    HttpPostResponse post(const std::string& url, int timeout_seconds = 10) {
        HttpPostRequest request;
        request.url = url;
        request.content_type = "application/json; charset=utf-8";
        request.body = "{\"title\": \"F\xC3\xA4hre\"}";
        return poster_->post(request, timeout_seconds);
    }

    // The failure of one post, or a test failure when it succeeds.
    Error post_error(const HttpPostRequest& request, int timeout_seconds) {
        try {
            const HttpPostResponse response = poster_->post(request, timeout_seconds);
            ADD_FAILURE() << "no error, status " << response.status;
        } catch (const Error& e) {
            return e;
        }
        return Error("None", "");
    }

    std::string base_;
    std::string token_;
    std::unique_ptr<HttpPoster> poster_ = make_system_http_poster();
};

TEST_F(HttpPostTest, SendsMethodHeadersInOrderAndBodyBytesUnchanged) {
    HttpPostRequest request;
    request.url = push_url("ok", "?auth=abc%20d&x");
    request.content_type = "application/json; charset=utf-8";
    // Umlauts, a three-byte and a four-byte character, a NUL and a CR LF: all bytes as they are.
    request.body = std::string("{\"message\": \"\xC3\x84nderung: F\xC3\xA4hre \xE2\x82\xAC "
                               "\xF0\x9F\x9A\xA2\"}\r\n") + std::string(1, '\0') + "end";
    request.headers = {{"Title", "Neue Meldung"}, {"Priority", "high"}};

    const HttpPostResponse response = poster_->post(request, 10);
    EXPECT_EQ(response.status, 200);
    // The receiver's answer is what it saw; its own record says the same.
    const std::optional<Json> echo = parse_json(response.body);
    ASSERT_TRUE(echo && echo->is_object()) << response.body;
    const std::vector<Received> seen = received("/__push/ok/" + token_);
    ASSERT_EQ(seen.size(), 1u);
    for (const Received& got : {parse_received(*echo), seen[0]}) {
        EXPECT_EQ(got.target, "/__push/ok/" + token_ + "?auth=abc%20d&x");
        EXPECT_EQ(got.body, request.body);
        HeaderList own;
        for (const auto& header : got.headers) {
            if (header.first != "host" && header.first != "connection" &&
                header.first != "content-length") {
                own.push_back(header);
            }
        }
        EXPECT_EQ(own, (HeaderList{{"user-agent", HTTP_USER_AGENT},
                                   {"content-type", "application/json; charset=utf-8"},
                                   {"title", "Neue Meldung"},
                                   {"priority", "high"}}));
    }
}

TEST_F(HttpPostTest, EveryStatusComesBackAndRedirectsAreNotFollowed) {
    struct Case {
        const char* name;
        std::string url;
        int status;
    };
    const Case cases[] = {
        {"receiver fails once", push_url("flaky"), 500},
        {"then takes it", push_url("flaky"), 200},
        {"redirect to another path", push_url("redirect"), 302},
        {"redirect to another host",
         push_url("redirect", "?to=http://localhost" + base_.substr(base_.rfind(':')) +
                                  "/__push/ok/" + token_ + "-elsewhere"),
         302},
        {"method not taken", base_ + "/__status/200", 405},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(post(c.url).status, c.status);
    }
    // Nothing reached the redirects' targets: no second request was made.
    EXPECT_EQ(received("/__push/ok/" + token_).size(), 0u);
    EXPECT_EQ(received("/__push/flaky/" + token_).size(), 2u);
}

TEST_F(HttpPostTest, ReceiverThatNeverAnswersEndsAtTheLimit) {
    const auto start = std::chrono::steady_clock::now();
    HttpPostRequest request;
    request.url = push_url("hang");
    request.body = "{}";
    const Error e = post_error(request, 2);
    EXPECT_EQ(e.kind(), "TimeoutError") << e.message();
    // Either the wait or the whole exchange may be the limit that ends it: both are 2 s.
    EXPECT_TRUE(e.message().starts_with("Zeitlimit von 2 s ")) << e.message();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
}

TEST_F(HttpPostTest, TheLimitCoversTheWholeAnswerNotEachRead) {
    // Each byte comes well within the limit, the whole answer (30 s) far beyond it.
    HttpPostRequest request;
    request.url = push_url("trickle", "?every=0.5&size=60");
    const auto start = std::chrono::steady_clock::now();
    const Error e = post_error(request, 2);
    EXPECT_EQ(e.kind(), "TimeoutError") << e.message();
    EXPECT_TRUE(e.message().starts_with("Zeitlimit von 2 s ")) << e.message();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));

    // A slow answer within the limit arrives (a limit taken as milliseconds would fail here).
    request.url = push_url("trickle", "?every=0.3&size=4");
    const HttpPostResponse response = poster_->post(request, 5);
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.body, "xxxx");
}

TEST_F(HttpPostTest, AnswerIsCappedAtItsLimit) {
    struct Case {
        const char* name;
        std::size_t bytes;
        bool fits;
    };
    const Case cases[] = {
        {"empty", 0, true},
        {"exactly the cap", HTTP_POST_MAX_RESPONSE_BYTES, true},
        {"one byte over", HTTP_POST_MAX_RESPONSE_BYTES + 1, false},
        {"a page", 4 * HTTP_POST_MAX_RESPONSE_BYTES, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HttpPostRequest request;
        request.url = push_url("big", "?bytes=" + std::to_string(c.bytes));
        if (c.fits) {
            EXPECT_EQ(poster_->post(request, 10).body, std::string(c.bytes, 'x'));
        } else {
            const Error e = post_error(request, 10);
            EXPECT_TRUE(e.message().starts_with("Antwort groesser als 64 KiB bei ")) << e.message();
        }
    }
}

TEST_F(HttpPostTest, RefusedRequestsSendNothingAndNeverShowTheWholeAddress) {
    const int port = testing::closed_port();
    ASSERT_NE(port, 0);
    const std::string secret = "geheim-Topic-4711";
    struct Case {
        const char* name;
        std::string url;
        HeaderList headers;
        const char* kind;
        std::string shown;  // the address as the message may show it
    };
    const Case cases[] = {
        {"ftp", "ftp://127.0.0.1/" + secret, {}, "InvalidUrlError", "ftp://127.0.0.1"},
        {"file", "file:///C:/" + secret, {}, "InvalidUrlError", "file://"},
        {"no host", "https:///" + secret, {}, "InvalidUrlError", "https://"},
        {"no scheme", "127.0.0.1/" + secret, {}, "InvalidUrlError", ""},
        {"space", push_url("ok", "/" + secret + " x"), {}, "InvalidUrlError", base_},
        {"header with a line break", push_url("ok", "/" + secret),
         {{"Title", "a\r\nX-Injected: 1"}}, "InvalidRequestError", ""},
        {"closed port with user and query",
         "http://user:" + secret + "@127.0.0.1:" + std::to_string(port) + "/" + secret + "?t=" + secret,
         {}, "ConnectionError", "http://127.0.0.1:" + std::to_string(port)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HttpPostRequest request;
        request.url = c.url;
        request.body = "{}";
        request.headers = c.headers;
        const Error e = post_error(request, 5);
        EXPECT_EQ(e.kind(), c.kind) << e.message();
        EXPECT_EQ(e.message().find(secret), std::string::npos) << e.message();
        EXPECT_EQ(e.message().find('\n'), std::string::npos) << e.message();
        if (!c.shown.empty()) {
            EXPECT_NE(e.message().find(c.shown), std::string::npos) << e.message();
        }
    }
    EXPECT_EQ(received("/__push/ok/" + token_).size(), 0u);
}

}  // namespace
}  // namespace quarn
