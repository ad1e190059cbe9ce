#include "common/text.h"

#include <gtest/gtest.h>

namespace quarn {
namespace {

TEST(Text, TrimRemovesUnicodeWhiteSpaceOnly) {
    struct Case {
        const char* name;
        std::string input, expected;
    } cases[] = {
        {"ascii", " \t\r\n x y \f\v", "x y"},
        {"no-break space", "\xC2\xA0x\xC2\xA0", "x"},
        {"ideographic and narrow spaces", "\xE3\x80\x80x\xE2\x80\xAF", "x"},
        {"line and paragraph separators", "\xE2\x80\xA8x\xE2\x80\xA9", "x"},
        {"next line U+0085", "\xC2\x85x", "x"},
        {"zero-width space is not white space", "\xE2\x80\x8Bx", "\xE2\x80\x8Bx"},
        {"only spaces", " \xC2\xA0 ", ""},
        {"invalid byte is not white space", "\xFF ", "\xFF"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(trim(c.input), c.expected);
    }
}

TEST(Text, SplitsAtEveryLineBoundary) {
    const std::string text =
        "a\nb\rc\r\nd\ve\ff\x1cg\x1dh\x1ei\xC2\x85j\xE2\x80\xA8k\xE2\x80\xA9l";
    const auto lines = split_lines(text);
    const std::vector<std::string_view> expected = {"a", "b", "c", "d", "e", "f",
                                                    "g", "h", "i", "j", "k", "l"};
    EXPECT_EQ(lines, expected);
    EXPECT_EQ(split_lines("x\n\ny\n"), (std::vector<std::string_view>{"x", "", "y"}));
    EXPECT_EQ(split_lines("\r\n"), (std::vector<std::string_view>{""}));
    EXPECT_TRUE(split_lines("").empty());
    // U+001F and the tab are no line boundaries.
    EXPECT_EQ(split_lines("a\x1f" "b\tc").size(), 1u);
}

TEST(Text, CompactsWhiteSpaceRuns) {
    EXPECT_EQ(compact_whitespace("  Fähre\xC2\xA0\xC2\xA0 fällt\n\taus  "), "Fähre fällt aus");
    EXPECT_EQ(compact_whitespace(" \xE2\x80\xA8 "), "");
}

TEST(Text, CaseInsensitiveAsciiSearch) {
    EXPECT_EQ(find_ascii_ci("xx<DIV Class=", "<div class="), 2u);
    EXPECT_EQ(find_ascii_ci("<div", "<div", 1), std::string_view::npos);
    EXPECT_EQ(find_ascii_ci("ab", "abc"), std::string_view::npos);
    // Only ASCII letters fold: "Ä" and "ä" differ.
    EXPECT_EQ(find_ascii_ci("\xC3\x84", "\xC3\xA4"), std::string_view::npos);
}

}  // namespace
}  // namespace quarn
