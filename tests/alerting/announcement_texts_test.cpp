/*
 * Table-driven tests of the spoken announcement texts. compact_speech_text must trim both ends and
 * fold each run of Unicode white space into one ASCII space, leave zero-width space alone and
 * replace ill-formed bytes with U+FFFD. speech_text_for_items must give the base sentence with one
 * title or a count in short mode, and one numbered line per notice in full mode.
 */
#include "alerting/announcement_texts.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace quarn {
namespace {

// Announcements are German: umlauts spelled out as UTF-8 so the file's encoding cannot matter.
#define BASE "Neue Meldungen zur QUARN F\xC3\xA4hre"
// None of these code points is ASCII, yet every case expects each of them to fold away like a
// plain space.
#define NBSP "\xC2\xA0"
#define LINE_SEP "\xE2\x80\xA8"
#define PARA_SEP "\xE2\x80\xA9"
#define IDEOGRAPHIC_SPACE "\xE3\x80\x80"

// Literals are split after a hex escape so that the following letter is not read as more hex
// digits: "\xC2\x85b" would be one escape, not U+0085 then b.
TEST(CompactSpeechText, FoldsEveryKindOfUnicodeWhiteSpace) {
    struct Case {
        const char* name;
        std::string input;
        std::string expected;
    };
    // In the ill-formed case, 0xFF becomes the three bytes of U+FFFD, and the two spaces after it
    // still fold into one.
    const Case cases[] = {
        {"empty", "", ""},
        {"only ASCII white space", " \t\n\r\f\v ", ""},
        {"only no-break and separator spaces", NBSP LINE_SEP PARA_SEP IDEOGRAPHIC_SPACE, ""},
        {"ends trimmed, runs folded", "  F\xC3\xA4hre \t\r\n  f\xC3\xA4llt   aus\n",
         "F\xC3\xA4hre f\xC3\xA4llt aus"},
        {"no-break spaces", "10" NBSP NBSP "Uhr", "10 Uhr"},
        {"line and paragraph separators", "Zeile" LINE_SEP "zwei" PARA_SEP "drei", "Zeile zwei drei"},
        {"NEL, ogham, en quad to hair space, narrow nbsp, math space",
         "a\xC2\x85" "b\xE1\x9A\x80" "c\xE2\x80\x80" "d\xE2\x80\x8A" "e\xE2\x80\xAF" "f\xE2\x81\x9F" "g",
         "a b c d e f g"},
        {"zero-width space is not white space", "a\xE2\x80\x8B" "b", "a\xE2\x80\x8B" "b"},
        {"ill-formed UTF-8 becomes U+FFFD", "a\xFF  b", "a\xEF\xBF\xBD b"},
    };
    // SCOPED_TRACE names the failing row, and EXPECT_EQ lets the remaining cases run after a
    // failure.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(compact_speech_text(c.input), c.expected);
    }
}

// Every notice gets the same fixed url, and no expected text contains it; only the fields a case
// passes vary.
NoticeItem notice(std::string title, std::string category = "", std::string date = "",
                  std::string time = "", std::optional<std::string> detail = std::nullopt) {
    NoticeItem item;
    item.title = std::move(title);
    item.category = std::move(category);
    item.date = std::move(date);
    item.time = std::move(time);
    item.url = "https://www.quarn-faehre.example/news-service/meldung/x";
    item.detail = std::move(detail);
    return item;
}

TEST(SpeechTextForItems, ShortAndFullMode) {
    struct Case {
        const char* name;
        std::vector<NoticeItem> items;
        bool full;
        std::string expected;
    };
    // Short mode gives the base with a colon and the compacted title only for one notice with a
    // non-blank title, and a count for two or more. Full mode numbers each notice, ends the
    // headline with a full stop even when the title is empty, joins category, date and time with
    // single spaces before one full stop, and appends the detail as it is, trimmed.
    const Case cases[] = {
        {"no notices, short", {}, false, BASE},
        {"no notices, full", {}, true, BASE},

        {"short: one title, base and title without full stop",
         {notice("Sturmtief Quirin", "Fahrplan", "01.02.2025", "10:15", "Alles f\xC3\xA4llt aus.")},
         false, BASE ": Sturmtief Quirin"},
        {"short: title of only white space gives the base alone, no colon",
         {notice("  \n" NBSP " " LINE_SEP)}, false, BASE},
        {"short: title with a line break and double spaces comes out on one line",
         {notice("Anleger  Harnsand\neingeschr\xC3\xA4nkt")}, false,
         BASE ": Anleger Harnsand eingeschr\xC3\xA4nkt"},
        {"short: two notices are counted",
         {notice("A"), notice("B")}, false, BASE ": 2 neue oder ge\xC3\xA4nderte Meldungen."},
        {"short: three notices, titles play no part",
         {notice("A"), notice(""), notice("C")}, false,
         BASE ": 3 neue oder ge\xC3\xA4nderte Meldungen."},

        {"full: everything present, two-line detail on one line",
         {notice("Sturmtief Quirin", "Fahrplan", "01.02.2025", "10:15", "Zeile eins\nZeile" NBSP "zwei")},
         true, "Meldung 1: Sturmtief Quirin. Fahrplan 01.02.2025 10:15. Zeile eins Zeile zwei"},
        {"full: no category, date or time, detail follows the headline",
         {notice("Titel", "", "", "", "Der Text.")}, true, "Meldung 1: Titel. Der Text."},
        {"full: nothing but the title gives only the headline",
         {notice("Titel", "", "", "", "")}, true, "Meldung 1: Titel."},
        {"full: absent detail counts as empty", {notice("Titel")}, true, "Meldung 1: Titel."},
        {"full: date without time, no trailing space before the full stop",
         {notice("Titel", "Hafen", "01.02.2025", "", "D")}, true, "Meldung 1: Titel. Hafen 01.02.2025. D"},
        {"full: time without date or category",
         {notice("Titel", "", "", "10:15")}, true, "Meldung 1: Titel. 10:15."},
        {"full: date without category", {notice("Titel", "", "01.02.2025", "10:15")}, true,
         "Meldung 1: Titel. 01.02.2025 10:15."},
        {"full: empty title keeps its headline",
         {notice("", "Hafen", "01.02.2025", "10:15", "D")}, true, "Meldung 1: . Hafen 01.02.2025 10:15. D"},
        {"full: fields made of white space count as empty",
         {notice(" T ", NBSP, " " LINE_SEP, "\t", "\n\n")}, true, "Meldung 1: T."},
        {"full: two notices, one line feed between, none at the end",
         {notice("Erste", "A", "01.02.2025", "10:15", "Eins.\n"), notice("Zweite", "", "", "", "Zwei.")},
         true, "Meldung 1: Erste. A 01.02.2025 10:15. Eins.\nMeldung 2: Zweite. Zwei."},
        {"full: order of the sequence is kept",
         {notice("Neu", "", "02.02.2025"), notice("Alt", "", "01.01.2020")}, true,
         "Meldung 1: Neu. 02.02.2025.\nMeldung 2: Alt. 01.01.2020."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(speech_text_for_items(c.items, c.full), c.expected);
    }
}

}  // namespace
}  // namespace quarn
