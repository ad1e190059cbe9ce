// Posting through WinHTTP against the push receivers of the fixture web server on 127.0.0.1
// (tests/fixtures/fixture_server.py: /__push/... and the ntfy-like receiver), whose address comes
// in QUARN_FIXTURE_URL.

#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "alerting/push.h"
#include "common/error.h"
#include "common/json.h"
#include "monitor/fetch.h"
#include "monitor/http_post.h"
#include "storage/settings_store.h"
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

    // Mounts an ntfy-like receiver at `prefix` ("/" or "/.../") with the JSON settings `extra`
    // ("\"user\": ..., \"token\": ..."), or takes it away with "\"remove\": true".
    void mount_ntfy(const std::string& prefix, const std::string& extra) {
        HttpPostRequest request;
        request.url = base_ + "/__ntfy/config";
        request.content_type = "application/json";
        request.body = "{\"prefix\": \"" + prefix + "\"" + (extra.empty() ? "" : ", " + extra) + "}";
        ASSERT_EQ(poster_->post(request, 10).status, 200) << request.body;
    }

    // What reached the ntfy-like receiver at `prefix`, in order, with its status and answer.
    struct NtfyRequest {
        Received received;
        int status = 0;
        std::optional<Json> answer;
    };
    std::vector<NtfyRequest> ntfy_log(const std::string& prefix) const {
        const std::optional<Json> json = parse_json(fetch(base_ + "/__ntfy/log?prefix=" + prefix, 10));
        std::vector<NtfyRequest> all;
        if (!json || !json->is_array()) {
            ADD_FAILURE() << "no ntfy log for " << prefix;
            return all;
        }
        for (const auto& item : *json) {
            all.push_back({parse_received(item), item.at("status").get<int>(),
                           parse_json(json_text(item, "answer"))});
        }
        return all;
    }

    std::string base_;
    std::string token_;
    std::unique_ptr<HttpPoster> poster_ = make_system_http_poster();
};

std::string header_value(const HeaderList& headers, const std::string& name) {
    for (const auto& [key, value] : headers) {
        if (key == name) return value;
    }
    return "(none)";
}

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

TEST_F(HttpPostTest, TheProgramsNtfyMessagesPassAReceiverThatActsAsNtfyDoes) {
    const std::string port = base_.substr(base_.rfind(':') + 1);
    // The test's name would make the topic longer than ntfy allows.
    const std::string run = std::to_string(::GetCurrentProcessId()) + "-" + std::to_string(::GetTickCount64());
    const std::string path = "/ntfy-" + run + "/";
    const std::string topic = "alerts-" + run;
    const std::string password = "Geh:eim %\xC3\xBC";                   // "quarn:Geh:eim %ü"
    const std::string password_in_url = "Geh%3Aeim%20%25%C3%BC";
    const std::string basic = "Basic cXVhcm46R2VoOmVpbSAlw7w=";
    const std::string token = "tk_" + run + "-Zugang";
    const std::string user_config = "\"user\": \"quarn\", \"password\": \"Geh:eim %\xC3\xBC\"";
    const std::string token_config = "\"token\": \"" + token + "\"";

    // One new notice whose text says what matters, and a full page of twelve with long texts.
    const NoticeItem one{"15.03.2025", "06:30", "Fahrplan\xC3\xA4nderungen",
                         "Linie Quarnsiel \xE2\x80\x93 Harnsand: 07:15 entf\xC3\xA4llt",
                         base_ + "/news-service/meldung/abfahrt-0715",
                         "Die Abfahrt um 07:15 Uhr ab Quarnsiel entf\xC3\xA4llt wegen Sturm.\nErsatz um 08:00 Uhr."};
    std::vector<NoticeItem> page;
    for (int i = 1; i <= 12; ++i) {
        std::string text;
        for (int line = 0; line < 20; ++line) {
            text += "Zeile " + std::to_string(line) + " der Meldung " + std::to_string(i) +
                    ": F\xC3\xA4hren nach Harnsand fahren heute nach Sonderfahrplan.\n";
        }
        page.push_back({"15.03.2025", "08:00", "Service", "Meldung " + std::to_string(i) + " \xE2\x80\x93 Hinweis",
                        base_ + "/news-service/meldung/hinweis-" + std::to_string(i), text});
    }

    struct Case {
        const char* name;
        std::string mount;   // where the receiver is mounted
        std::string config;  // its access control
        std::string push_url;
        std::string push_token;
        const std::vector<NoticeItem>* notices;
        int status;
        std::string target;         // the target the request went to
        std::string authorization;  // the header that arrived ("(none)": none)
        std::vector<std::string> secrets;  // never in the program's error text
    };
    const std::vector<NoticeItem> single{one};
    const Case cases[] = {
        {"at the root, open", "/", "", base_ + "/" + topic, "", &single, 200, "/", "(none)", {}},
        {"under a path, Basic from the address", path, user_config,
         "http://quarn:" + password_in_url + "@127.0.0.1:" + port + path + topic + "?up=1", "", &single, 200,
         path + "?up=1", basic, {}},
        {"under a path, Bearer from PushToken", path, token_config, base_ + path + topic, token, &single, 200,
         path, "Bearer " + token, {}},
        {"the token wins over the address's user", path, token_config,
         "http://quarn:" + password_in_url + "@127.0.0.1:" + port + path + topic, token, &single, 200, path,
         "Bearer " + token, {}},
        {"a full page of long texts", path, token_config, base_ + path + topic, token, &page, 200, path,
         "Bearer " + token, {}},
        {"a wrong password", path, user_config,
         "http://quarn:falsch-Kennwort-4711@127.0.0.1:" + port + path + topic, "", &single, 401, path,
         "Basic cXVhcm46ZmFsc2NoLUtlbm53b3J0LTQ3MTE=", {"falsch-Kennwort-4711", topic}},
        {"a wrong token", path, token_config, base_ + path + topic, "tk_falsch-0815-Zugang", &single, 401, path,
         "Bearer tk_falsch-0815-Zugang", {"tk_falsch-0815-Zugang", topic}},
        {"no credentials where they are needed", path, user_config, base_ + path + topic, "", &single, 401, path,
         "(none)", {topic}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        mount_ntfy(c.mount, c.config);
        MemorySettingsStore store;
        store.reg_set("PushUrl", c.push_url);
        if (!c.push_token.empty()) store.reg_set("PushToken", c.push_token);
        const PushSetup setup = read_push_setup(store);
        ASSERT_EQ(setup.state, PushSetup::State::ready) << setup.reason;
        const std::optional<PushMessage> message = notices_push_message(
            *c.notices, std::vector<std::optional<NoticeItem>>(c.notices->size()), {}, "2025-03-15 08:05:00",
            base_ + "/news-service/aktuelle-meldungen");
        ASSERT_TRUE(message);
        const PushAnswer answer = push_attempt(*poster_, push_request(*message, setup.target), setup.target.url);
        EXPECT_EQ(answer.status, c.status) << answer.error;

        const std::vector<NtfyRequest> seen = ntfy_log(c.mount);
        ASSERT_EQ(seen.size(), 1u);
        const NtfyRequest& got = seen[0];
        EXPECT_EQ(got.status, c.status);
        EXPECT_EQ(got.received.target, c.target);
        EXPECT_EQ(header_value(got.received.headers, "authorization"), c.authorization);
        if (c.status != 200) {
            EXPECT_TRUE(answer.error.starts_with("HTTP-Status 401")) << answer.error;
            for (const std::string& secret : c.secrets) {
                EXPECT_EQ(answer.error.find(secret), std::string::npos) << answer.error;
            }
            EXPECT_EQ(answer.error.find(password), std::string::npos) << answer.error;
            EXPECT_EQ(answer.error.find(token), std::string::npos) << answer.error;
            continue;
        }
        // The receiver kept the message as ntfy does: the topic, a high priority and the button
        // to the notice; a new notice tells the start of its own text.
        ASSERT_TRUE(got.answer && got.answer->is_object()) << got.received.body;
        const Json& kept = *got.answer;
        EXPECT_EQ(json_text(kept, "event"), "message");
        EXPECT_EQ(json_text(kept, "topic"), topic);
        EXPECT_EQ(kept.at("priority").get<int>(), 4);
        ASSERT_TRUE(kept.contains("actions") && kept.at("actions").size() == 1) << kept.dump();
        const Json& button = kept.at("actions").at(0);
        EXPECT_EQ(json_text(button, "action"), "view");
        EXPECT_EQ(json_text(button, "label"), "Meldung \xC3\xB6" "ffnen");
        if (c.notices == &single) {
            EXPECT_EQ(json_text(kept, "title"), "Neue QUARN-Meldung");
            EXPECT_EQ(json_text(button, "url"), one.url);
            EXPECT_NE(json_text(kept, "message").find("07:15 Uhr ab Quarnsiel entf\xC3\xA4llt"), std::string::npos)
                << json_text(kept, "message");
        } else {
            EXPECT_EQ(json_text(kept, "title"), "12 neue QUARN-Meldungen");
            EXPECT_GT(json_text(kept, "message").size(), 3000u) << "the long texts filled the message";
        }
    }
    mount_ntfy("/", "\"remove\": true");
}

}  // namespace
}  // namespace quarn
