// WinHTTP fetching against the fixture web site on 127.0.0.1 (tests/fixtures/fixture_server.py),
// whose address comes in QUARN_FIXTURE_URL.

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/error.h"
#include "common/json.h"
#include "common/sha256.h"
#include "monitor/fetch.h"
#include "support/fixture_site_win32.h"

namespace quarn {
namespace {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct Echo {
    std::string target;
    HeaderList headers;
};

std::string lower(std::string text) {
    for (char& c : text) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return text;
}

Echo parse_echo(const std::string& body) {
    const std::optional<Json> json = parse_json(body);
    if (!json || !json->is_object()) {
        ADD_FAILURE() << "not an echo: " << body;
        return {};
    }
    Echo echo{json_text(*json, "target"), {}};
    for (const auto& header : json->at("headers")) {
        echo.headers.emplace_back(header.at(0).get<std::string>(), header.at(1).get<std::string>());
    }
    return echo;
}

// Names of the headers as sent, lower-case, in wire order.
std::vector<std::string> header_names(const HeaderList& headers) {
    std::vector<std::string> names;
    for (const auto& header : headers) names.push_back(lower(header.first));
    return names;
}

// The headers that this program sets, in wire order, with their values.
HeaderList own_headers(const HeaderList& headers) {
    static const std::string OWN[] = {"user-agent", "accept", "cache-control", "pragma"};
    HeaderList own;
    for (const auto& header : headers) {
        if (std::find(std::begin(OWN), std::end(OWN), lower(header.first)) != std::end(OWN)) {
            own.emplace_back(lower(header.first), header.second);
        }
    }
    return own;
}

bool is_stamp(const std::string& text) {
    return text.size() == 20 && text.find_first_not_of("0123456789") == std::string::npos;
}

class FetchTest : public ::testing::Test {
protected:
    void SetUp() override {
        testing::read_fixture_site_url(base_);
    }

    std::string url(const std::string& target) const { return base_ + target; }

    Echo echo(const std::string& target, bool no_cache) {
        return parse_echo(fetch(url(target), 10, no_cache));
    }

    std::string base_;
};

TEST_F(FetchTest, SendsTargetUnchangedAndOnlyItsTwoHeadersWithoutCacheBypass) {
    // Escapes, a bare name and characters that a rewriting client would touch go out as written.
    const std::string target = "/__echo?q=%7E%20x&empty=&bare&path=/a;b";
    const Echo sent = echo(target, false);
    EXPECT_EQ(sent.target, target);
    EXPECT_EQ(own_headers(sent.headers),
              (HeaderList{{"user-agent", HTTP_USER_AGENT}, {"accept", HTTP_ACCEPT}}));
    // Nothing beyond the client's own host and connection headers (no cookies, no encodings).
    for (const std::string& name : header_names(sent.headers)) {
        EXPECT_TRUE(name == "host" || name == "connection" || name == "user-agent" ||
                    name == "accept")
            << "unexpected header " << name;
    }
}

TEST_F(FetchTest, CacheBypassAddsStampAndBothCacheHeadersInOrder) {
    struct Case {
        const char* name;
        const char* target;
        const char* expected_prefix;  // the stamp follows
    };
    const Case cases[] = {
        {"no query", "/__echo", "/__echo?_="},
        {"empty and bare values", "/__echo?a=1&b=&c", "/__echo?a=1&b=&c=&_="},
        {"fragment not sent", "/__echo?a=1#frag", "/__echo?a=1&_="},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Echo sent = echo(c.target, true);
        const std::string prefix = c.expected_prefix;
        ASSERT_TRUE(sent.target.starts_with(prefix)) << sent.target;
        EXPECT_TRUE(is_stamp(sent.target.substr(prefix.size()))) << sent.target;
        EXPECT_EQ(own_headers(sent.headers), (HeaderList{{"user-agent", HTTP_USER_AGENT},
                                                         {"accept", HTTP_ACCEPT},
                                                         {"cache-control", "no-cache"},
                                                         {"pragma", "no-cache"}}));
    }
}

TEST_F(FetchTest, BodyIsDecodedAsUtf8WithReplacementCharacters) {
    struct Case {
        const char* name;
        const char* hex;
        std::string expected;
    };
    const Case cases[] = {
        {"invalid byte", "61ff62", "a\xEF\xBF\xBD" "b"},
        {"truncated sequence at the end", "61e282", "a\xEF\xBF\xBD"},
        {"byte-order mark kept", "efbbbf41", "\xEF\xBB\xBF" "A"},
        {"umlaut passes", "66c3a46872", "f\xC3\xA4hr"},
        {"empty body", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(fetch(url(std::string("/__bytes/") + c.hex), 10), c.expected);
    }
}

TEST_F(FetchTest, LargeBodyArrivesWholeWithCharactersAcrossReads) {
    // 150000 bytes of three-byte characters: several reads, and characters cut at read boundaries
    // that must not turn into replacement characters.
    std::string expected;
    for (int i = 0; i < 50000; ++i) expected += "\xE2\x82\xAC";
    EXPECT_EQ(fetch(url("/__bytes/e282ac?times=50000"), 20), expected);
}

TEST_F(FetchTest, FollowsRedirectsWithTheSameHeaders) {
    const Echo sent = parse_echo(fetch(url("/__redirect?to=/__echo%3Fhop%3D2"), 10, true));
    EXPECT_EQ(sent.target, "/__echo?hop=2");
    EXPECT_EQ(own_headers(sent.headers), (HeaderList{{"user-agent", HTTP_USER_AGENT},
                                                     {"accept", HTTP_ACCEPT},
                                                     {"cache-control", "no-cache"},
                                                     {"pragma", "no-cache"}}));
}

// WinHTTP follows at most ten redirects; the eleventh, or a loop, fails at once.
TEST_F(FetchTest, RedirectChainsAreFollowedForTenHopsAndNoFurther) {
    struct Case {
        const char* path;
        bool arrives;
    };
    const Case cases[] = {{"/__hops?n=1", true},
                          {"/__hops?n=10", true},
                          {"/__hops?n=11", false},
                          {"/__hops?n=-1", false}};  // redirects to itself
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const std::string address = url(c.path);
        try {
            const Echo sent = parse_echo(fetch(address, 5));
            EXPECT_TRUE(c.arrives);
            EXPECT_EQ(sent.target, "/__hops?n=0&ms=0");
        } catch (const Error& e) {
            EXPECT_FALSE(c.arrives) << e.message();
            EXPECT_EQ(e.kind(), "FetchError");
            EXPECT_EQ(e.message().rfind("Weiterleitung fehlgeschlagen bei " + address + ": ", 0), 0u)
                << e.message();
        }
    }
}

// Inside the step that receives the answer WinHTTP waits for each hop anew, so a chain whose hops
// each answer within the per-wait limit outlasts the whole-answer deadline: bounded by the hops'
// waits together (eleven at most), then the deadline's error.
TEST_F(FetchTest, SlowRedirectChainEndsWithTheDeadlineErrorAfterItsHops) {
    const std::string address = url("/__hops?n=9&ms=700");  // ten answers of 0.7 s each
    const auto start = std::chrono::steady_clock::now();
    try {
        fetch(address, 1);  // 1 s a wait, 4 s the whole answer
        ADD_FAILURE() << "no error";
    } catch (const Error& e) {
        EXPECT_EQ(e.kind(), "TimeoutError");
        EXPECT_EQ(e.message(), "Zeitlimit von 4 s fuer die ganze Antwort ueberschritten bei " + address);
    }
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took, std::chrono::milliseconds(6500));
    EXPECT_LT(took, std::chrono::seconds(20));  // eleven hops of 1 s, and room for a slow machine
}

TEST_F(FetchTest, StatusOutsideTwoHundredsRaisesWithCodeAndReason) {
    struct Case {
        const char* code;
        const char* reason;
    };
    const Case cases[] = {{"404", "Not Found"}, {"500", "Internal Server Error"},
                          {"304", "Not Modified"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        try {
            fetch(url(std::string("/__status/") + c.code), 10);
            ADD_FAILURE() << "no error";
        } catch (const Error& e) {
            EXPECT_NE(e.message().find(std::string("HTTP-Status ") + c.code), std::string::npos)
                << e.message();
            EXPECT_NE(e.message().find(c.reason), std::string::npos) << e.message();
        }
    }
    EXPECT_EQ(fetch(url("/__status/203"), 10), "status 203\n");
}

TEST_F(FetchTest, ServerThatNeverAnswersRaisesTimeout) {
    const auto start = std::chrono::steady_clock::now();
    try {
        fetch(url("/__hang"), 2);
        ADD_FAILURE() << "no error";
    } catch (const Error& e) {
        EXPECT_EQ(e.kind(), "TimeoutError") << e.message();
        EXPECT_NE(e.message().find("Zeitlimit"), std::string::npos) << e.message();
    }
    // Only a guard against waiting without limit.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
}

// A byte every half second keeps each wait within its 1 s limit; the whole answer is limited to
// four times that, and the read that is waiting when the four seconds are up ends there.
TEST_F(FetchTest, TricklingAnswerFailsAtTheWholeResponseDeadline) {
    const std::string trickle = url("/__trickle?every=0.5&size=1000");
    const auto start = std::chrono::steady_clock::now();
    try {
        fetch(trickle, 1);
        ADD_FAILURE() << "no error";
    } catch (const Error& e) {
        EXPECT_EQ(e.kind(), "TimeoutError") << e.message();
        EXPECT_EQ(e.message(), "Zeitlimit von 4 s fuer die ganze Antwort ueberschritten bei " + trickle);
    }
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took, std::chrono::milliseconds(3500));
    EXPECT_LT(took, std::chrono::seconds(15));
    // A trickle that ends within the deadline arrives whole, however many waits it took.
    EXPECT_EQ(fetch(url("/__trickle?every=0.3&size=6"), 1), "xxxxxx");
}

TEST_F(FetchTest, BodyOverThePageLimitFailsWithoutBeingReadOn) {
    struct Case {
        const char* name;
        std::string target;
        bool fails;
    };
    const std::string times = "/__bytes/78?times=";
    const Case cases[] = {
        {"exactly the limit", times + std::to_string(MAX_PAGE_BYTES), false},
        {"one byte more", times + std::to_string(MAX_PAGE_BYTES + 1), true},
        // Announced, then sent one byte a minute: refused before any of it is awaited.
        {"announced larger", "/__trickle?every=60&size=" + std::to_string(MAX_PAGE_BYTES + 1), true},
        {"a body that never ends", "/__endless", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto start = std::chrono::steady_clock::now();
        try {
            EXPECT_EQ(fetch(url(c.target), 20).size(), MAX_PAGE_BYTES);
            EXPECT_FALSE(c.fails) << "no error";
        } catch (const Error& e) {
            EXPECT_TRUE(c.fails) << e.message();
            EXPECT_EQ(e.kind(), "FetchError") << e.message();
            EXPECT_EQ(e.message(), "Antwort groesser als 32 MiB bei " + url(c.target));
        }
        // Only a guard against reading on: the endless body would go on for ten minutes.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
    }
}

TEST_F(FetchTest, SlowAnswerWithinTheLimitArrives) {
    // A limit read as milliseconds instead of seconds would fail here.
    EXPECT_EQ(fetch(url("/__slow?ms=1000&then=/__bytes/6f6b"), 4), "ok");
}

TEST_F(FetchTest, RefusedConnectionRaises) {
    const int port = testing::closed_port();
    ASSERT_NE(port, 0);
    try {
        fetch("http://127.0.0.1:" + std::to_string(port) + "/", 5);
        ADD_FAILURE() << "no error";
    } catch (const Error& e) {
        EXPECT_EQ(e.kind(), "ConnectionError") << e.message();
        EXPECT_NE(e.message().find("12029"), std::string::npos) << e.message();
    }
}

TEST_F(FetchTest, UnsendableAddressesRaiseBeforeAnyRequest) {
    struct Case {
        std::string url;
        bool also_bypassing_caches;  // bypassing re-encodes the query, which makes it sendable
    };
    const Case cases[] = {
        {"", true},
        {"not a url", true},
        {"http://", true},
        {"http:///path", true},
        {"https://:8080/", true},
        {"ftp://127.0.0.1/x", true},
        {"file:///C:/windows/win.ini", true},
        {"http://127.0.0.1:99999/", true},
        {url("/__echo/a b"), true},
        {url("/__echo/a\tb"), true},
        {url("/__echo/\x7F"), true},
        {url("/F\xC3\xA4hre"), true},
        {"http://f\xC3\xA4hre.test/", true},
        {url("/__echo?q=a b"), false},
        {url("/__echo?q=a\nb"), false},
        {url("/__echo?ort=F\xC3\xA4hre"), false},
    };
    for (const Case& c : cases) {
        for (const bool no_cache : {false, true}) {
            if (no_cache && !c.also_bypassing_caches) continue;
            SCOPED_TRACE(c.url + (no_cache ? " (bypassing caches)" : ""));
            try {
                fetch(c.url, 5, no_cache);
                ADD_FAILURE() << "no error";
            } catch (const Error& e) {
                // This kind is raised only before a request is opened.
                EXPECT_EQ(e.kind(), "InvalidUrlError") << e.message();
                EXPECT_TRUE(e.message().starts_with("Ungueltige Adresse: ")) << e.message();
                EXPECT_EQ(e.message().find_first_of("\t\n\x7F"), std::string::npos) << e.message();
            }
        }
    }
}

TEST_F(FetchTest, SystemClientFetchesThroughTheSameRules) {
    const std::unique_ptr<HttpClient> client = make_system_http_client();
    const Echo sent = parse_echo(client->fetch(url("/__echo?a=1"), 10, true));
    EXPECT_TRUE(sent.target.starts_with("/__echo?a=1&_=")) << sent.target;
    EXPECT_THROW(client->fetch(url("/__status/404")), Error);
}

// The Windows build hashes through BCrypt; the same vectors as everywhere, fed in one piece.
TEST(Sha256Bcrypt, GivesTheStandardVectors) {
    EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    Sha256 million;
    million.update(std::string(1000000, 'a'));
    EXPECT_EQ(to_hex(million.finish()),
              "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

}  // namespace
}  // namespace quarn
