#include "common/utf8.h"

#include <gtest/gtest.h>

namespace quarn {
namespace {

const std::string FFFD = "\xEF\xBF\xBD";

struct SanitizeCase {
    const char* name;
    std::string input;
    std::string expected;
};

TEST(Utf8Sanitize, ReplacesEachMaximalIllFormedSubpartOnce) {
    const SanitizeCase cases[] = {
        {"ascii", "abc", "abc"},
        {"valid multi-byte", "F\xC3\xA4hre \xE2\x82\xAC \xF0\x9F\x9A\xA2", "F\xC3\xA4hre \xE2\x82\xAC \xF0\x9F\x9A\xA2"},
        {"byte-order mark kept", "\xEF\xBB\xBFx", "\xEF\xBB\xBFx"},
        {"lone continuation", "a\x80" "b", "a" + FFFD + "b"},
        {"two continuations", "\x80\xBF", FFFD + FFFD},
        {"invalid lead bytes", "\xC0\xC1\xF5\xFF", FFFD + FFFD + FFFD + FFFD},
        {"overlong two-byte", "\xC0\xAF", FFFD + FFFD},
        {"overlong three-byte", "\xE0\x80\xAF", FFFD + FFFD + FFFD},
        {"truncated three-byte is one subpart", "\xE2\x82" "x", FFFD + "x"},
        {"truncated at end", "x\xF0\x9F\x9A", "x" + FFFD},
        {"surrogate", "\xED\xA0\x80", FFFD + FFFD + FFFD},
        {"above U+10FFFF", "\xF4\x90\x80\x80", FFFD + FFFD + FFFD + FFFD},
        // The Unicode standard's own example (section 3.9, table 3-11).
        {"standard example", "\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64",
         "a" + FFFD + FFFD + FFFD + "b" + FFFD + "c" + FFFD + FFFD + "d"},
        {"embedded NUL kept", std::string("a\0b", 3), std::string("a\0b", 3)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(utf8_sanitize(c.input), c.expected);
        EXPECT_EQ(is_valid_utf8(c.input), c.input == c.expected);
    }
}

TEST(Utf8, EncodesAndDecodesEveryLength) {
    for (const char32_t cp : {U'\x7F', U'\x80', U'\u07FF', U'\u0800', U'\uFFFF', U'\U00010000', U'\U0010FFFF'}) {
        SCOPED_TRACE(static_cast<unsigned>(cp));
        const std::string encoded = to_utf8(cp);
        std::size_t pos = 0;
        EXPECT_EQ(next_code_point(encoded, pos), cp);
        EXPECT_EQ(pos, encoded.size());
    }
    EXPECT_EQ(to_utf8(0xD800), FFFD);
    EXPECT_EQ(to_utf8(0x110000), FFFD);
}

TEST(Utf16Cut, CutsAtWholeCodePointsWithinTheUnits) {
    struct Case {
        std::string text;
        std::size_t max_units;
        std::string prefix;
        std::string fitted;
    } cases[] = {
        {"F\xC3\xBC" "hre", 5, "F\xC3\xBC" "hre", "F\xC3\xBC" "hre"},
        {"F\xC3\xBC" "hre", 3, "F\xC3\xBC" "h", "F\xC3\xBC" "\xE2\x80\xA6"},
        {"ab" "\xF0\x9F\x9A\xA2" "c", 3, "ab", "ab" "\xE2\x80\xA6"},  // the pair does not fit into the third unit
        {"ab" "\xF0\x9F\x9A\xA2" "c", 4, "ab" "\xF0\x9F\x9A\xA2", "ab" "\xE2\x80\xA6"},
        {"ab" "\xF0\x9F\x9A\xA2", 4, "ab" "\xF0\x9F\x9A\xA2", "ab" "\xF0\x9F\x9A\xA2"},
        {"a\xFF" "b", 2, "a\xFF", "a" "\xE2\x80\xA6"},  // a stray byte counts as one unit
        {"abc", 0, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text + " / " + std::to_string(c.max_units));
        EXPECT_EQ(utf16_prefix(c.text, c.max_units), c.prefix);
        EXPECT_EQ(fit_utf16(c.text, c.max_units), c.fitted);
        EXPECT_LE(utf16_length(c.prefix), c.max_units);
    }
    EXPECT_EQ(utf16_length("ab" "\xF0\x9F\x9A\xA2" "\xC3\xBC" "\xFF"), 6u);
}

}  // namespace
}  // namespace quarn
