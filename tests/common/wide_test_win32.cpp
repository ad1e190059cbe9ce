// The UTF-8 <-> UTF-16 pair that every Win32 call goes through. The registry, window and file tests
// build their expectations with the same pair, so a fault that both directions share would pass
// them: here the expectations are literal code units and bytes, and the system's own converter is
// a second opinion on well-formed text.

#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "win32/wide.h"

namespace quarn::win32 {
namespace {

std::vector<unsigned> units(const std::wstring& text) {
    return std::vector<unsigned>(text.begin(), text.end());
}

std::wstring system_wide(const std::string& utf8) {
    const int size = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(),
                                         static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), static_cast<int>(utf8.size()),
                        out.data(), size);
    return out;
}

std::string system_utf8(const std::wstring& utf16) {
    const int size = WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()),
                                         nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), out.data(), size,
                        nullptr, nullptr);
    return out;
}

constexpr unsigned FFFD = 0xFFFD;

TEST(WideText, Utf8BecomesTheseUtf16Units) {
    struct Case {
        const char* name;
        std::string utf8;
        std::vector<unsigned> expected;
    };
    const Case cases[] = {
        {"empty", "", {}},
        {"ascii, umlaut, euro", "a\xC3\x84\xE2\x82\xAC", {0x61, 0xC4, 0x20AC}},
        {"last code point of the BMP", "\xEF\xBF\xBF", {0xFFFF}},
        {"first beyond the BMP", "\xF0\x90\x80\x80", {0xD800, 0xDC00}},
        {"a ship, between letters", "x\xF0\x9F\x9A\xA2y", {0x78, 0xD83D, 0xDEA2, 0x79}},
        {"last code point", "\xF4\x8F\xBF\xBF", {0xDBFF, 0xDFFF}},
        {"embedded NUL kept", std::string("a\0b", 3), {0x61, 0x00, 0x62}},
        // Ill-formed: one U+FFFD for each maximal ill-formed subpart, the rest kept.
        {"lone continuation byte", "\x80", {FFFD}},
        {"byte never used", "a\xFF" "b", {0x61, FFFD, 0x62}},
        {"two-byte start, then ASCII", "\xC3(", {FFFD, 0x28}},
        {"two-byte start at the end", "ok\xC3", {0x6F, 0x6B, FFFD}},
        {"three-byte sequence cut short", "\xE2\x82", {FFFD}},
        {"four-byte sequence cut short", "\xF0\x9F\x9A", {FFFD}},
        {"overlong slash", "\xC0\xAF", {FFFD, FFFD}},
        {"encoded high surrogate", "\xED\xA0\x80", {FFFD, FFFD, FFFD}},
        {"encoded surrogate pair", "\xED\xA0\xBD\xED\xBA\xA2", {FFFD, FFFD, FFFD, FFFD, FFFD, FFFD}},
        {"beyond U+10FFFF", "\xF4\x90\x80\x80", {FFFD, FFFD, FFFD, FFFD}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(units(to_wide(c.utf8)), c.expected);
    }
}

TEST(WideText, Utf16BecomesTheseUtf8Bytes) {
    struct Case {
        const char* name;
        std::wstring utf16;
        std::string expected;
    };
    const Case cases[] = {
        {"empty", L"", ""},
        {"ascii, umlaut, euro", {0x61, 0xC4, 0x20AC}, "a\xC3\x84\xE2\x82\xAC"},
        {"last code point of the BMP", {0xFFFF}, "\xEF\xBF\xBF"},
        {"surrogate pair", {0xD83D, 0xDEA2}, "\xF0\x9F\x9A\xA2"},
        {"first and last pair", {0xD800, 0xDC00, 0xDBFF, 0xDFFF}, "\xF0\x90\x80\x80\xF4\x8F\xBF\xBF"},
        // A surrogate without its partner becomes U+FFFD; its neighbours stay.
        {"lone high surrogate at the end", {0x61, 0xD83D}, "a\xEF\xBF\xBD"},
        {"lone low surrogate", {0xDEA2, 0x61}, "\xEF\xBF\xBD" "a"},
        {"pair in the wrong order", {0xDEA2, 0xD83D}, "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"high, then a whole pair", {0xD83D, 0xD83D, 0xDEA2}, "\xEF\xBF\xBD\xF0\x9F\x9A\xA2"},
        {"high, then a letter", {0xD83D, 0x62}, "\xEF\xBF\xBD" "b"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(from_wide(c.utf16), c.expected);
    }
}

// Well-formed text: both directions agree with the system's converter and with each other.
TEST(WideText, WellFormedTextAgreesWithTheSystemAndRoundTrips) {
    std::string all;  // a code point from every length class and every boundary
    for (const char* piece : {"\x01", "\x7F", "\xC2\x80", "\xDF\xBF", "\xE0\xA0\x80", "\xED\x9F\xBF",
                              "\xEE\x80\x80", "\xEF\xBF\xBD", "\xEF\xBF\xBF", "\xF0\x90\x80\x80",
                              "\xF0\x9F\x9A\xA2", "\xF4\x8F\xBF\xBF"}) {
        all += piece;
    }
    const std::string samples[] = {
        all,
        "F\xC3\xA4hre \xE2\x80\x9EOstsee\xE2\x80\x9C f\xC3\xA4llt aus \xE2\x80\x93 07:15 Uhr",
        "QUARN-Meldung ge\xC3\xA4ndert \xF0\x9F\x9A\xA2\xE2\x9A\xA0\xEF\xB8\x8F",
    };
    for (const std::string& text : samples) {
        SCOPED_TRACE(text);
        const std::wstring wide = to_wide(text);
        EXPECT_EQ(wide, system_wide(text));
        EXPECT_EQ(from_wide(wide), text);
        EXPECT_EQ(system_utf8(wide), text);
    }
}

}  // namespace
}  // namespace quarn::win32
