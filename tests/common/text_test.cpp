/*
 * Checks the UTF-8 text helpers. trim strips Unicode white space but not look-alikes or ill-formed
 * bytes, and split_lines breaks at every Unicode line boundary. keep_trimmed_lines must equal
 * splitting, trimming and dropping empty lines. compact_whitespace folds runs to one space, and
 * find_ascii_ci folds only ASCII letters.
 */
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
        // Ill-formed UTF-8 is never white space, so a stray byte stays while the spaces beside it
        // go.
        EXPECT_EQ(trim(c.input), c.expected);
    }
}

TEST(Text, SplitsAtEveryLineBoundary) {
    const std::string text =
        "a\nb\rc\r\nd\ve\ff\x1cg\x1dh\x1ei\xC2\x85j\xE2\x80\xA8k\xE2\x80\xA9l";
    const auto lines = split_lines(text);
    const std::vector<std::string_view> expected = {"a", "b", "c", "d", "e", "f",
                                                    "g", "h", "i", "j", "k", "l"};
    // CR LF counts as one boundary, so c is followed directly by d with no empty line between;
    // vertical tab, form feed, U+001C to U+001E and the multi-byte next-line, line and paragraph
    // separators each end a line.
    EXPECT_EQ(lines, expected);
    // A final terminator adds no empty last line, but two in a row leave an empty line between
    // them.
    EXPECT_EQ(split_lines("x\n\ny\n"), (std::vector<std::string_view>{"x", "", "y"}));
    EXPECT_EQ(split_lines("\r\n"), (std::vector<std::string_view>{""}));
    EXPECT_TRUE(split_lines("").empty());
    // U+001F and the tab are no line boundaries.
    EXPECT_EQ(split_lines("a\x1f" "b\tc").size(), 1u);
}

TEST(Text, KeepsTrimmedLinesAsSplitLinesAndTrimDo) {
    struct Case {
        const char* name;
        std::string input, expected;
    } cases[] = {
        {"ascii", "  eins \n\n\t zwei\r\n \f", "eins\nzwei"},
        {"U+001C..U+001E end lines without being white space", " a \x1c b \x1d\x1e c\x1f ", "a\nb\nc\x1f"},
        {"every multi-byte white space",
         "\xE1\x9A\x80\xE2\x80\x80\xE2\x80\x8A\xE2\x80\xAF\xE2\x81\x9F\xE3\x80\x80x\xC2\xA0\xE2\x80\x85",
         "x"},
        {"look-alikes are no white space", "\xE2\x80\x8B\xE2\x80\x8Cx\xE2\x81\xA0\xE3\x80\x81",
         "\xE2\x80\x8B\xE2\x80\x8Cx\xE2\x81\xA0\xE3\x80\x81"},
        {"ill-formed bytes next to white space stay", " \xA0 \xE2\x80 \xC2", "\xA0 \xE2\x80 \xC2"},
        {"a lead byte before a separator", "\xE2\xE2\x80\xA8y\xC2\xC2\x85z", "\xE2\ny\xC2\nz"},
        {"boundaries across eight-byte words",
         "abcdefg\xE2\x80\xA9hijklmnopqrstuvwxyz01\xC2\x85" "23456789ABCDEFGHIJ \n",
         "abcdefg\nhijklmnopqrstuvwxyz01\n23456789ABCDEFGHIJ"},
        {"nothing but white space", " \n\xE3\x80\x80\r\n\xC2\xA0", ""},
        {"empty", "", ""},
    };
    // The eight-byte-word row puts separators across word edges and the lead-byte row puts an
    // incomplete sequence just before one; both still expect the separator found.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string kept = c.input;
        keep_trimmed_lines(kept);
        EXPECT_EQ(kept, c.expected);
        std::vector<std::string_view> lines;
        for (const std::string_view line : split_lines(c.input)) {
            if (!trim(line).empty()) lines.push_back(trim(line));
        }
        // The expected text is rebuilt from split_lines and trim, so the in-place version cannot
        // drift from them.
        EXPECT_EQ(kept, join(lines, "\n"));
    }
}

TEST(Text, CompactsWhiteSpaceRuns) {
    EXPECT_EQ(compact_whitespace("  Fähre\xC2\xA0\xC2\xA0 fällt\n\taus  "), "Fähre fällt aus");
    EXPECT_EQ(compact_whitespace(" \xE2\x80\xA8 "), "");
}

TEST(Text, CaseInsensitiveAsciiSearch) {
    // The result is the offset of the first match; the third argument is a start position, so <div
    // searched from 1 finds nothing, and a needle longer than the text gives npos.
    EXPECT_EQ(find_ascii_ci("xx<DIV Class=", "<div class="), 2u);
    EXPECT_EQ(find_ascii_ci("<div", "<div", 1), std::string_view::npos);
    EXPECT_EQ(find_ascii_ci("ab", "abc"), std::string_view::npos);
    // Only ASCII letters fold: "Ä" and "ä" differ.
    EXPECT_EQ(find_ascii_ci("\xC3\x84", "\xC3\xA4"), std::string_view::npos);
}

}  // namespace
}  // namespace quarn
