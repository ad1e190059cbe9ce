/*
 * Pins two JSON writers and one reader. canonical_json writes one line with keys sorted and
 * minimal escaping, for byte-exact comparison. document_json indents by two spaces in insertion
 * order. parse_json keeps file order and gives an empty optional for anything but one complete
 * UTF-8 document within a nesting limit.
 */
#include "common/json.h"

#include <gtest/gtest.h>

namespace quarn {
namespace {

TEST(CanonicalJson, SortsKeysByCodePointAndUsesFixedSeparators) {
    Json value = Json::object();
    value["z"] = 1;
    value["\xC3\xA4"] = "x";  // ä sorts after every ASCII key
    value["B"] = Json::array({true, false, nullptr, -5});
    value["a"] = Json::object();
    value["empty"] = Json::array();
    // Keys sort by code point, so upper-case B precedes a and the multi-byte key comes last; each
    // comma and colon is followed by one space, and empty containers print as {} and [].
    EXPECT_EQ(canonical_json(value),
              "{\"B\": [true, false, null, -5], \"a\": {}, \"empty\": [], \"z\": 1, \"\xC3\xA4\": \"x\"}");
}

TEST(CanonicalJson, EscapesOnlyWhatItMust) {
    struct Case {
        const char* name;
        std::string input, expected;
    } cases[] = {
        {"quote and backslash", "a\"b\\c", R"("a\"b\\c")"},
        {"short escapes", "\n\r\t\b\f", R"("\n\r\t\b\f")"},
        {"other controls lower-case hex", std::string("\x00\x1f\x0b", 3), R"("\u0000\u001f\u000b")"},
        {"umlauts raw", "F\xC3\xA4hre", "\"F\xC3\xA4hre\""},
        {"slash, DEL, U+2028 raw", "/\x7f\xE2\x80\xA8", "\"/\x7f\xE2\x80\xA8\""},
    };
    // Only the quote, backslash and controls below 0x20 are expected escaped, using short forms
    // where JSON has them; solidus, DEL and U+2028 stay raw.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(canonical_json(Json(c.input)), c.expected);
    }
}

TEST(DocumentJson, IndentsTwoSpacesAndKeepsInsertionOrder) {
    Json doc = Json::object();
    doc["last_checked"] = "2026-05-25 07:04:09";
    doc["items"] = Json::array({Json{{"date", "25.05.2026"}, {"detail", "a\nb"}}});
    doc["count"] = 1;
    doc["none"] = Json::array();
    doc["obj"] = Json::object();
    EXPECT_EQ(document_json(doc),
              "{\n"
              "  \"last_checked\": \"2026-05-25 07:04:09\",\n"
              "  \"items\": [\n"
              "    {\n"
              "      \"date\": \"25.05.2026\",\n"
              "      \"detail\": \"a\\nb\"\n"
              "    }\n"
              "  ],\n"
              "  \"count\": 1,\n"
              "  \"none\": [],\n"
              "  \"obj\": {}\n"
              "}");
}

TEST(ParseJson, KeepsFileOrderAndRejectsWhatIsNotOurs) {
    const auto parsed = parse_json("{\"z\": 1, \"a\": {\"y\": 2, \"b\": 3}}");
    ASSERT_TRUE(parsed);
    // dump() prints with no spaces; z before a shows parse_json keeps file order instead of
    // sorting.
    EXPECT_EQ(parsed->dump(), R"({"z":1,"a":{"y":2,"b":3}})");

    using namespace std::string_view_literals;
    // Refused: empty text, an unclosed object, a trailing comma, stray bytes before the brace or
    // inside a string, text after the value, and a NUL anywhere, even after a complete value.
    const std::string_view rejected[] = {"", "{", "{\"a\": 1,}", "\xEF\xBB\xBF{}", "{\"a\": \"\xFF\"}",
                                         "{\"a\": 1} x",
                                         // the underlying parser stops at a NUL byte
                                         "{\"a\": 1}\0"sv, "{\"a\": 1}\0{\"b\": 2}"sv, "{\"a\": \"x\0\"}"sv};
    for (const std::string_view text : rejected) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(parse_json(text));
    }
    EXPECT_TRUE(parse_json("[1, 2]"));  // valid JSON; whether an array is usable is the reader's call
}

// Far deeper nesting than any document of ours would overflow the stack of whoever writes or
// destroys the value; it is refused at the door.
TEST(ParseJson, RefusesNestingBeyondItsLimit) {
    // Depth 2 gives [[]]; exactly MAX_JSON_DEPTH is accepted and one more level is refused.
    const auto nested = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    EXPECT_TRUE(parse_json(nested(MAX_JSON_DEPTH)).has_value());
    EXPECT_FALSE(parse_json(nested(MAX_JSON_DEPTH + 1)).has_value());
    EXPECT_FALSE(parse_json(nested(1000000)).has_value());
    // Brackets inside strings do not count.
    EXPECT_TRUE(parse_json("[\"" + std::string(2000, '[') + "\"]").has_value());
}

TEST(ParseJson, RoundTripsCanonicalText) {
    const std::string text = "{\"a\": \"\\u0001\\n\xC3\xBC\", \"b\": [1, {\"c\": null}]}";
    const auto parsed = parse_json(text);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(canonical_json(*parsed), text);
}

}  // namespace
}  // namespace quarn
