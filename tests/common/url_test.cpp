#include "common/url.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "common/html_entities.h"

namespace quarn {
namespace {

struct ResolveCase {
    std::string_view reference;
    std::string_view expected;
};

constexpr std::string_view RFC_BASE = "http://a/b/c/d;p?q";

// RFC 3986 section 5.4.1.
const ResolveCase NORMAL_EXAMPLES[] = {
    {"g:h", "g:h"},
    {"g", "http://a/b/c/g"},
    {"./g", "http://a/b/c/g"},
    {"g/", "http://a/b/c/g/"},
    {"/g", "http://a/g"},
    {"//g", "http://g"},
    {"?y", "http://a/b/c/d;p?y"},
    {"g?y", "http://a/b/c/g?y"},
    {"#s", "http://a/b/c/d;p?q#s"},
    {"g#s", "http://a/b/c/g#s"},
    {"g?y#s", "http://a/b/c/g?y#s"},
    {";x", "http://a/b/c/;x"},
    {"g;x", "http://a/b/c/g;x"},
    {"g;x?y#s", "http://a/b/c/g;x?y#s"},
    {"", "http://a/b/c/d;p?q"},
    {".", "http://a/b/c/"},
    {"./", "http://a/b/c/"},
    {"..", "http://a/b/"},
    {"../", "http://a/b/"},
    {"../g", "http://a/b/g"},
    {"../..", "http://a/"},
    {"../../", "http://a/"},
    {"../../g", "http://a/g"},
};

// RFC 3986 section 5.4.2, strict reading of "http:g".
const ResolveCase ABNORMAL_EXAMPLES[] = {
    {"../../../g", "http://a/g"},
    {"../../../../g", "http://a/g"},
    {"/./g", "http://a/g"},
    {"/../g", "http://a/g"},
    {"g.", "http://a/b/c/g."},
    {".g", "http://a/b/c/.g"},
    {"g..", "http://a/b/c/g.."},
    {"..g", "http://a/b/c/..g"},
    {"./../g", "http://a/b/g"},
    {"./g/.", "http://a/b/c/g/"},
    {"g/./h", "http://a/b/c/g/h"},
    {"g/../h", "http://a/b/c/h"},
    {"g;x=1/./y", "http://a/b/c/g;x=1/y"},
    {"g;x=1/../y", "http://a/b/c/y"},
    {"g?y/./x", "http://a/b/c/g?y/./x"},
    {"g?y/../x", "http://a/b/c/g?y/../x"},
    {"g#s/./x", "http://a/b/c/g#s/./x"},
    {"g#s/../x", "http://a/b/c/g#s/../x"},
    {"http:g", "http:g"},
};

TEST(ResolveUrl, RfcNormalExamples) {
    for (const ResolveCase& c : NORMAL_EXAMPLES) {
        SCOPED_TRACE(c.reference);
        EXPECT_EQ(resolve_url(RFC_BASE, c.reference), c.expected);
    }
}

TEST(ResolveUrl, RfcAbnormalExamples) {
    for (const ResolveCase& c : ABNORMAL_EXAMPLES) {
        SCOPED_TRACE(c.reference);
        EXPECT_EQ(resolve_url(RFC_BASE, c.reference), c.expected);
    }
}

TEST(ResolveUrl, NoticeLinksAgainstTheListPage) {
    const std::string_view base = "https://www.example-ferry.test/news-service/aktuelle-meldungen";
    const std::string href = decode_html_entities("/news-service/x?id=1&amp;y=2");
    EXPECT_EQ(resolve_url(base, href), "https://www.example-ferry.test/news-service/x?id=1&y=2");
    EXPECT_EQ(resolve_url(base, "detail?id=7#top"),
              "https://www.example-ferry.test/news-service/detail?id=7#top");
    EXPECT_EQ(resolve_url(base, "https://other.test/a/./b"), "https://other.test/a/b");
    // A base without a path still gets the "/" between host and relative path.
    EXPECT_EQ(resolve_url("https://www.example-ferry.test", "x.html"),
              "https://www.example-ferry.test/x.html");
    // The base's fragment never carries over.
    EXPECT_EQ(resolve_url("http://h/p?q#f", ""), "http://h/p?q");
}

struct SplitCase {
    std::string_view url;
    UrlParts expected;
};

const SplitCase SPLIT_CASES[] = {
    {"https://user@host:8080/p/a;b?x=1&y=2#frag",
     {"https", true, "user@host:8080", "/p/a;b", true, "x=1&y=2", true, "frag"}},
    {"file:///x", {"file", true, "", "/x", false, "", false, ""}},
    {"mailto:a@b", {"mailto", false, "", "a@b", false, "", false, ""}},
    {"http://h?", {"http", true, "h", "", true, "", false, ""}},
    {"http://h#", {"http", true, "h", "", false, "", true, ""}},
    {"http://h?#", {"http", true, "h", "", true, "", true, ""}},
    {"http://h/p#f?g", {"http", true, "h", "/p", false, "", true, "f?g"}},
    {"//host/p", {"", true, "host", "/p", false, "", false, ""}},
    {"rel/path?q", {"", false, "", "rel/path", true, "q", false, ""}},
    {"a?b:c", {"", false, "", "a", true, "b:c", false, ""}},
    {"/a:b", {"", false, "", "/a:b", false, "", false, ""}},
    {":x", {"", false, "", ":x", false, "", false, ""}},
    {"", {"", false, "", "", false, "", false, ""}},
};

TEST(SplitUrl, SplitsAndJoinsBack) {
    for (const SplitCase& c : SPLIT_CASES) {
        SCOPED_TRACE(c.url);
        const UrlParts parts = split_url(c.url);
        EXPECT_EQ(parts.scheme, c.expected.scheme);
        EXPECT_EQ(parts.has_authority, c.expected.has_authority);
        EXPECT_EQ(parts.authority, c.expected.authority);
        EXPECT_EQ(parts.path, c.expected.path);
        EXPECT_EQ(parts.has_query, c.expected.has_query);
        EXPECT_EQ(parts.query, c.expected.query);
        EXPECT_EQ(parts.has_fragment, c.expected.has_fragment);
        EXPECT_EQ(parts.fragment, c.expected.fragment);
        EXPECT_EQ(join_url(parts), c.url);
    }
}

// The user information never reaches the host, and only a closed IPv6 literal keeps its colons.
TEST(SplitAuthority, HostAndPortWithoutTheUserInformation) {
    struct Case {
        const char* authority;
        const char* host_and_port;
        const char* host;
        const char* port;
        bool well_formed;
    };
    static constexpr Case CASES[] = {
        {"example.org", "example.org", "example.org", "", true},
        {"Example.org:8080", "Example.org:8080", "Example.org", "8080", true},
        {"user:secret@host:81", "host:81", "host", "81", true},
        {"a@b@host", "host", "host", "", true},  // "@" may not stand in a host: the last one counts
        {"host:", "host:", "host", "", true},
        {"a:b:c", "a:b:c", "a", "b:c", true},
        {"[::1]:8080", "[::1]:8080", "[::1]", "8080", true},
        {"me@[fe80::1]", "[fe80::1]", "[fe80::1]", "", true},
        {"[::1]x", "[::1]x", "[::1]", "", false},
        {"[::1", "[::1", "[::1", "", false},
        {"user@", "", "", "", true},
        {":80", ":80", "", "80", true},
        {"", "", "", "", true},
    };
    for (const Case& c : CASES) {
        SCOPED_TRACE(c.authority);
        const UrlHost split = split_authority(c.authority);
        EXPECT_EQ(split.host_and_port, c.host_and_port);
        EXPECT_EQ(split.host, c.host);
        EXPECT_EQ(split.port, c.port);
        EXPECT_EQ(split.well_formed, c.well_formed);
    }
}

TEST(JoinUrl, ReplacedQueryKeepsTheFragment) {
    UrlParts parts = split_url("https://h/p#frag");
    parts.has_query = true;
    parts.query = "a=1&_=2";
    EXPECT_EQ(join_url(parts), "https://h/p?a=1&_=2#frag");
}

struct QueryCase {
    const char* name;
    std::string_view query;
    QueryPairs expected;
};

const QueryCase QUERY_CASES[] = {
    {"empty values and bare names", "a=1&b=&c", {{"a", "1"}, {"b", ""}, {"c", ""}}},
    {"empty segments skipped", "&&a=1&&", {{"a", "1"}}},
    {"empty query", "", {}},
    {"split at the first equals sign", "x=1=2", {{"x", "1=2"}}},
    {"empty name", "=v", {{"", "v"}}},
    {"semicolon is no separator", "a=1;b=2", {{"a", "1;b=2"}}},
    {"plus and percent space", "q=a+b%20c", {{"q", "a b c"}}},
    {"escaped plus stays plus", "p=%2B+", {{"p", "+ "}}},
    {"escaped tilde", "t=%7E", {{"t", "~"}}},
    {"lower-case hex", "t=%7e", {{"t", "~"}}},
    {"escaped separators", "t=a%26b%3Dc", {{"t", "a&b=c"}}},
    {"escapes in names", "%C3%A4=1", {{"\xC3\xA4", "1"}}},
    {"no hex digits", "t=%zz", {{"t", "%zz"}}},
    {"one hex digit", "t=%4", {{"t", "%4"}}},
    {"percent at the end", "t=100%", {{"t", "100%"}}},
    {"percent then one good digit", "t=%4g", {{"t", "%4g"}}},
    {"invalid byte", "t=%FF", {{"t", "\xEF\xBF\xBD"}}},
    {"two-byte character", "t=%C3%A4", {{"t", "\xC3\xA4"}}},
    {"truncated character", "t=%C3x", {{"t", "\xEF\xBF\xBDx"}}},
    {"raw invalid byte", "t=\xFF", {{"t", "\xEF\xBF\xBD"}}},
};

TEST(ParseQuery, FormDecoding) {
    for (const QueryCase& c : QUERY_CASES) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(parse_query(c.query), c.expected);
    }
}

TEST(EncodeQuery, FormEncoding) {
    EXPECT_EQ(form_encode("AZaz09_.-~"), "AZaz09_.-~");
    EXPECT_EQ(form_encode("a b+c%/&=?#\xC3\xA4"), "a+b%2Bc%25%2F%26%3D%3F%23%C3%A4");
    EXPECT_EQ(form_encode(std::string_view("\0\x7F", 2)), "%00%7F");
    EXPECT_EQ(encode_query({{"a", "1"}, {"b", ""}, {"c", ""}}), "a=1&b=&c=");
    EXPECT_EQ(encode_query({}), "");
    EXPECT_EQ(encode_query({{"", ""}}), "=");
}

TEST(EncodeQuery, ReencodingNormalizesEscapes) {
    EXPECT_EQ(encode_query(parse_query("a=1&b=&c")), "a=1&b=&c=");
    EXPECT_EQ(encode_query(parse_query("t=%7E&s=%20")), "t=~&s=+");
}

TEST(EncodeQuery, RoundTripsThroughParsing) {
    const QueryPairs pairs = {
        {"tilde", "~"},
        {"space", "a b"},
        {"umlaut", "F\xC3\xA4hre"},
        {"slash", "/news-service/x"},
        {"amp", "a&b=c"},
        {"plus", "1+1 %20"},
        {"empty", ""},
        {"n\xC3\xA4me with space", "v"},
    };
    EXPECT_EQ(parse_query(encode_query(pairs)), pairs);
}

}  // namespace
}  // namespace quarn
