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

}  // namespace
}  // namespace quarn
