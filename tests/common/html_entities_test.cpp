/*
 * Table-driven checks that decode_html_entities follows the HTML tokenizer's character-reference
 * rules for named, numeric and malformed references. Further checks cover escape_html rewriting
 * markup characters and decoding undoing escaping. Each row runs under a scoped trace holding its
 * name, so a failure names the row instead of dumping bytes.
 */
#include "common/html_entities.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace quarn {
namespace {

// One decode row; the views point at string literals, so every row lives for the whole program.
struct DecodeCase {
    const char* name;
    std::string_view input;
    std::string_view expected;
};

// Replacement characters spelled out so a wrong byte shows up in the failure message.
#define FFFD "\xEF\xBF\xBD"

// The longest matching table name wins, and only legacy names match without a semicolon: &notit;
// matches just the legacy not and leaves it; as text, while &notin; matches in full. &#4294967361;
// is 2^32 + 65, so a 32-bit accumulator would wrap to 65, giving A; the row expects the
// replacement character.
const DecodeCase DECODE_CASES[] = {
    // Named references.
    {"no-break space", "a&nbsp;b", "a\xC2\xA0" "b"},
    {"ampersand", "Fahrplan &amp; Tarife", "Fahrplan & Tarife"},
    {"legacy name without semicolon", "&amp", "&"},
    {"legacy name followed by letters", "&ampx", "&x"},
    {"legacy prefix of an unknown name", "&notit;", "\xC2\xAC" "it;"},
    {"full name preferred over legacy prefix", "&notin;", "\xE2\x88\x89"},
    {"longest name wins", "&notinva;", "\xE2\x88\x89"},
    {"legacy lt inside a longer name", "&ltimes;", "\xE2\x8B\x89"},
    {"two code points", "&NotEqualTilde;", "\xE2\x89\x82\xCC\xB8"},
    {"non-legacy name needs semicolon", "&NotEqualTilde", "&NotEqualTilde"},
    {"names are case-sensitive", "&Amp; &AMP;", "&Amp; &"},
    {"longest name in the table", "&CounterClockwiseContourIntegral;", "\xE2\x88\xB3"},
    {"uml and szlig", "Fu&szlig;g&auml;nger", "Fu\xC3\x9Fg\xC3\xA4nger"},
    {"legacy name before a long run of letters",
     "&ampabcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstuvwxyz",
     "&abcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstuvwxyz"},
    {"unknown long name", "&abcdefghijklmnopqrstuvwxyzabcdefghijklmnopq;",
     "&abcdefghijklmnopqrstuvwxyzabcdefghijklmnopq;"},
    {"no double decoding", "&amp;amp;", "&amp;"},
    {"ampersand before a reference", "&&amp;", "&&"},

    // Numeric references.
    {"decimal", "&#65;", "A"},
    {"decimal without semicolon", "&#65", "A"},
    {"decimal followed by letters", "&#65x", "Ax"},
    {"hex lower x", "&#x41;", "A"},
    {"hex upper X", "&#X41;", "A"},
    {"hex without semicolon", "&#x41g", "Ag"},
    {"leading zeros", "&#x0000000041;", "A"},
    {"windows-1252 euro hex", "&#x80;", "\xE2\x82\xAC"},
    {"windows-1252 euro decimal", "&#128;", "\xE2\x82\xAC"},
    {"windows-1252 last entry", "&#x9F;", "\xC5\xB8"},
    {"windows-1252 single quote", "&#146;", "\xE2\x80\x99"},
    {"0x81 is not in the table", "&#x81;", "\xC2\x81"},
    {"0x9D is not in the table", "&#157;", "\xC2\x9D"},
    {"zero", "&#0;", FFFD},
    {"surrogate low end", "&#xD800;", FFFD},
    {"surrogate high end", "&#xDFFF;", FFFD},
    {"above Unicode", "&#x110000;", FFFD},
    {"last code point", "&#x10FFFF;", "\xF4\x8F\xBF\xBF"},
    {"huge decimal", "&#99999999999999999999999;", FFFD},
    {"wraps to 'A' in 32 bits", "&#4294967361;", FFFD},
    {"huge hex", "&#x100000041;", FFFD},
    {"noncharacter kept", "&#xFFFF;", "\xEF\xBF\xBF"},
    {"control kept", "&#1;", "\x01"},
    {"carriage return kept", "&#13;", "\r"},

    // Not references.
    {"no digits", "&#;", "&#;"},
    {"no hex digits", "&#x;", "&#x;"},
    {"hex marker then non-hex", "&#xg;", "&#xg;"},
    {"lone ampersand", "a & b", "a & b"},
    {"unknown name", "&unknown;", "&unknown;"},
    {"ampersand semicolon", "&;", "&;"},
    {"digit after ampersand", "&1;", "&1;"},

    // At the end of the text.
    {"end: named", "x&amp", "x&"},
    {"end: numeric", "x&#x41", "xA"},
    {"end: ampersand", "x&", "x&"},
    {"end: hash", "x&#", "x&#"},
    {"end: hex marker", "x&#x", "x&#x"},
    {"end: partial name", "x&nbs", "x&nbs"},

    // Other bytes, invalid UTF-8 included, pass through untouched.
    {"invalid bytes around named", "\xFF&amp;\xC3", "\xFF&\xC3"},
    {"truncated sequence before reference", "\xE2\x82&lt;\x80", "\xE2\x82<\x80"},
    {"invalid bytes without references", "\xC0\xAF plain \xED\xA0\x80",
     "\xC0\xAF plain \xED\xA0\x80"},
    {"valid UTF-8 kept", "Zur\xC3\xBC" "ck &gt; weiter", "Zur\xC3\xBC" "ck > weiter"},
    {"empty", "", ""},
};

#undef FFFD

TEST(HtmlEntities, DecodesByTheTokenizerRules) {
    for (const DecodeCase& c : DECODE_CASES) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(decode_html_entities(c.input), c.expected);
    }
}

TEST(HtmlEntities, EmbeddedNulIsOrdinaryText) {
    // The length is given because the char* constructor would stop at the first NUL: the 9 bytes
    // are a, NUL, the five of &amp;, NUL and b, and the 5 expected bytes keep both NULs.
    const std::string input("a\0&amp;\0b", 9);
    EXPECT_EQ(decode_html_entities(input), std::string("a\0&\0b", 5));
}

TEST(HtmlEntities, EscapesMarkupCharacters) {
    // The double quote becomes &quot; and the apostrophe a hex reference, so the output fits
    // inside either kind of attribute quote; non-ASCII bytes below pass through unchanged.
    EXPECT_EQ(escape_html("<a href=\"x\">Tom & Jerry's</a>"),
              "&lt;a href=&quot;x&quot;&gt;Tom &amp; Jerry&#x27;s&lt;/a&gt;");
    EXPECT_EQ(escape_html("F\xC3\xA4hre"), "F\xC3\xA4hre");
}

TEST(HtmlEntities, DecodingUndoesEscaping) {
    // Escaping turns every & into &amp;, so &#65; becomes &amp;#65; and must decode back to &#65;,
    // not to A; the bare trailing & comes back as it was.
    const std::string_view samples[] = {
        "&amp; &lt;tag&gt; \"q\" 'a'",
        "&#65; &nbsp",
        "Zur\xC3\xBC" "ck zum Ticker",
        "\xFF\xFE&",
    };
    for (const std::string_view s : samples) {
        SCOPED_TRACE(s);
        EXPECT_EQ(decode_html_entities(escape_html(s)), s);
    }
}

}  // namespace
}  // namespace quarn
