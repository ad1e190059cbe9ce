/*
 * Tests for cache_busted_url, which appends a "_" parameter holding a twenty-digit local timestamp
 * after a URL's existing query. The table shows that the query is rewritten on the way: empty
 * segments are dropped, bare names gain "=", escapes are normalised, and the fragment stays last.
 * A fixed LocalTime pins exact strings. The clock overload can only be checked by its shape.
 */
#include "monitor/fetch.h"

#include <gtest/gtest.h>

#include <string>

namespace quarn {
namespace {

// These fields map onto STAMP as year 2026, month 05, day 25, 07:04:09, then 12 padded to six
// digits as 000012.
constexpr LocalTime NOW{2026, 5, 25, 7, 4, 9, 12};
constexpr const char* STAMP = "20260525070409000012";

TEST(CacheBustedUrl, AppendsTheStampAfterTheExistingParameters) {
    struct Case {
        const char* name;
        const char* url;
        std::string expected;
    };
    // Held as std::string so that "+" can join it to the literal URL prefixes in the table.
    const std::string stamp = STAMP;
    const Case cases[] = {
        {"no query", "https://ferry.test/news", "https://ferry.test/news?_=" + stamp},
        {"empty query", "https://ferry.test/news?", "https://ferry.test/news?_=" + stamp},
        {"empty values kept, bare name gets '='", "http://h/p?a=1&b=&c",
         "http://h/p?a=1&b=&c=&_=" + stamp},
        {"empty segments skipped", "http://h/p?&a=1&&b=2&", "http://h/p?a=1&b=2&_=" + stamp},
        {"split at the first '='", "http://h/p?a=b=c", "http://h/p?a=b%3Dc&_=" + stamp},
        {"fragment stays at the end", "http://h/p?a=1#top", "http://h/p?a=1&_=" + stamp + "#top"},
        {"fragment without query", "http://h/p#top", "http://h/p?_=" + stamp + "#top"},
        {"empty fragment dropped", "http://h/p?a=1#", "http://h/p?a=1&_=" + stamp},
        {"escaped tilde becomes plain", "http://h/p?x=%7E", "http://h/p?x=~&_=" + stamp},
        {"escaped space becomes plus", "http://h/p?x=a%20b", "http://h/p?x=a+b&_=" + stamp},
        {"plus stays plus", "http://h/p?x=a+b", "http://h/p?x=a+b&_=" + stamp},
        {"reserved bytes escaped upper-case", "http://h/p?q=%2f%3a",
         "http://h/p?q=%2F%3A&_=" + stamp},
        {"UTF-8 escaped by bytes", "http://h/p?ort=F\xC3\xA4hre",
         "http://h/p?ort=F%C3%A4hre&_=" + stamp},
        {"existing '_' kept, stamp added after it", "http://h/p?_=1", "http://h/p?_=1&_=" + stamp},
        {"path, port and userinfo untouched", "http://u@h:8080/a/../b;x?k=v",
         "http://u@h:8080/a/../b;x?k=v&_=" + stamp},
        {"relative reference", "/news?a=1", "/news?a=1&_=" + stamp},
        {"empty text", "", "?_=" + stamp},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(cache_busted_url(c.url, NOW), c.expected);
    }
}

TEST(CacheBustedUrl, StampHasTwentyDigitsWithLeadingZeros) {
    // Every field is zero-padded: year 987 becomes 0987, and 6 in the last field becomes 000006,
    // giving 09870102030405000006.
    const LocalTime early{987, 1, 2, 3, 4, 5, 6};
    EXPECT_EQ(cache_busted_url("http://h/", early), "http://h/?_=09870102030405000006");
}

// A step of one in the last field alone must change the URL, so two fetches within the same second
// still differ.
TEST(CacheBustedUrl, DiffersByTheMicrosecond) {
    LocalTime later = NOW;
    later.microsecond += 1;
    EXPECT_NE(cache_busted_url("http://h/p?a=1", NOW), cache_busted_url("http://h/p?a=1", later));
}

TEST(CacheBustedUrl, ClockOverloadAppendsTwentyDigits) {
    const std::string url = cache_busted_url("https://ferry.test/news?a=1#f");
    const std::string prefix = "https://ferry.test/news?a=1&_=";
    ASSERT_TRUE(url.starts_with(prefix)) << url;
    ASSERT_TRUE(url.ends_with("#f")) << url;
    // The stamp lies between the prefix and the trailing "#f", which is two characters long.
    const std::string stamp = url.substr(prefix.size(), url.size() - prefix.size() - 2);
    ASSERT_EQ(stamp.size(), 20u) << url;
    EXPECT_EQ(stamp.find_first_not_of("0123456789"), std::string::npos) << url;
    // The first four digits must read as a year of at least 2024, so the stamp starts with the
    // calendar year from the clock.
    EXPECT_GE(std::stoi(stamp.substr(0, 4)), 2024) << url;  // a local year, not a counter
}

}  // namespace
}  // namespace quarn
