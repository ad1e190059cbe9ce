/*
 * Tests the notice parser: clean_text turning HTML into trimmed text lines, parse_list cutting a
 * list page into notice blocks and sorting them, the date and time sort key, and parse_detail
 * picking the body text out of a detail page. Most list tests build their pages from the block
 * helpers, then compare results through titles or expect_notice. The fixture-site tests read pages
 * under QUARN_FIXTURES_DIR and check that each parsed notice URL maps to an existing detail page
 * file. No test depends on another, and only the fixture reader touches the file system.
 */
#include "monitor/parse.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "common/url.h"

namespace quarn {
namespace {

constexpr std::string_view BASE = "http://127.0.0.1:8765/";

// Reads a fixture whole and in binary mode, so carriage returns and stray bytes reach the parser
// unchanged. A missing file records a test failure but still returns, giving an empty string, so
// the calling test keeps running.
std::string read_fixture(const std::string& relative) {
    const std::filesystem::path path = std::filesystem::path(QUARN_FIXTURES_DIR) / relative;
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in) << "missing fixture " << path.string();
    // The istreambuf_iterator pair copies every byte up to end of file and skips no white space,
    // unlike formatted extraction.
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// One notice block as the site writes it; `category_html` is the whole category element or empty.
std::string block(std::string_view date, std::string_view time, std::string_view category_html,
                  std::string_view href, std::string_view title) {
    // The opening tag is exactly 35 characters, and its first 26 are the block marker;
    // BlocksStartAtEveryMarkerWhateverItsCase relies on both lengths.
    std::string out = "<div class=\"news-item-wrap col-12\">\n  <div class=\"news-item\">\n";
    out += "    <div class=\"date\">\n      <span>" + std::string(date) + "</span>\n";
    out += "      <span class=\"d-none\">" + std::string(time) + "</span>\n    </div>\n";
    // An empty category_html leaves out the category element entirely, so the notice parses with
    // an empty category.
    if (!category_html.empty()) out += "    " + std::string(category_html) + "\n";
    out += "    <h2 class=\"mainline\"><a href=\"" + std::string(href) + "\">" + std::string(title) +
           "</a></h2>\n  </div>\n</div>\n";
    return out;
}

// Builds a complete block with category "Service" and href "n/" plus the title. The defaults give
// the date and time of the newest fixture notice, so sort tests only pass the fields they vary.
std::string simple_block(std::string_view title, std::string_view date = "14.03.2025",
                         std::string_view time = "06:15") {
    return block(date, time, "<div class=\"title\">Service</div>", "n/" + std::string(title), title);
}

// Keeps only the titles, in result order, so a single vector comparison checks both which notices
// came out and how they were sorted.
std::vector<std::string> titles(const std::vector<NoticeItem>& items) {
    std::vector<std::string> out;
    for (const auto& item : items) out.push_back(item.title);
    return out;
}

// Compares the five list fields one by one so a failure names the field, and requires detail to be
// empty, since parse_list only fills the list fields.
void expect_notice(const NoticeItem& actual, const NoticeItem& expected) {
    EXPECT_EQ(actual.date, expected.date);
    EXPECT_EQ(actual.time, expected.time);
    EXPECT_EQ(actual.category, expected.category);
    EXPECT_EQ(actual.title, expected.title);
    EXPECT_EQ(actual.url, expected.url);
    EXPECT_FALSE(actual.detail.has_value());
}

// ---------------------------------------------------------------------------------------------
// Cleaning

TEST(CleanText, TagsEntitiesLinesAndWhiteSpace) {
    // One cleaning case: a trace name, the input HTML and the expected text.
    struct Case {
        const char* name;
        std::string html;
        std::string expected;
    };
    // The cases pin the order of cleaning. Tags are removed first, each becoming a line break;
    // then character references are decoded, so an encoded tag survives as text. Finally the text
    // is split at every Unicode line boundary, each line is trimmed of Unicode white space
    // including no-break spaces, and empty lines are dropped. Text inside script and style
    // elements is kept like any other text.
    const Case cases[] = {
        {"every tag is a line break", "Die <b>Fähre</b> fährt", "Die\nFähre\nfährt"},
        {"upper-case line-break tag with slash", "eins<BR />zwei<Br/>drei", "eins\nzwei\ndrei"},
        {"tag spanning lines", "a<span\n  class=\"x\">b", "a\nb"},
        {"lone < without later > stays text", "Tide < 1,5 m", "Tide < 1,5 m"},
        {"empty angle brackets are text", "a<>b", "a<>b"},
        {"a tag runs to the first >", "a<x <y>b>c", "a\nb>c"},
        {"references decode after tags are gone", "&lt;b&gt;fett&lt;/b&gt; &amp; mehr",
         "<b>fett</b> & mehr"},
        {"named umlaut references", "F&auml;hre &uuml;ber M&ouml;we &szlig;", "Fähre über Möwe ß"},
        {"legacy windows-1252 numeric reference", "Quarnsiel &#150; Harnsand", "Quarnsiel – Harnsand"},
        {"no-break-space lines disappear", "eins\n&nbsp;\n \t&nbsp;&nbsp; \nzwei", "eins\nzwei"},
        {"raw no-break space and ideographic space trimmed", "\u00a0 eins\u3000\n\u2003zwei\u00a0",
         "eins\nzwei"},
        {"inner white space stays", "a  \u00a0 b", "a  \u00a0 b"},
        {"every line boundary splits", "a\rb\r\nc\vd\fe\x1c" "f\u0085g\u2028h\u2029i",
         "a\nb\nc\nd\ne\nf\ng\nh\ni"},
        {"numeric line feed splits after decoding", "a&#10;b", "a\nb"},
        {"script and style text stays", "<style>p{}</style><script>var a = 1;</script>",
         "p{}\nvar a = 1;"},
        {"no leading or trailing break", "\n\n<p>x</p>\n\n", "x"},
        {"empty input", "", ""},
    };
    // SCOPED_TRACE attaches the case name to any failure inside this iteration, because a failed
    // expectation alone would not say which table entry broke.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(clean_text(c.html), c.expected);
    }
}

// ---------------------------------------------------------------------------------------------
// List page: blocks, cutting, sorting

TEST(ParseList, NavigationMarkerCutsExactlyAndCaseSensitively) {
    // Eins is dated 14.03, Zwei 13.03 and Danach 15.03, so without a cut the newest-first order
    // puts Danach, the block after the marker, at the front.
    const std::string before = simple_block("Eins") + simple_block("Zwei", "13.03.2025");
    const std::string after = simple_block("Danach", "15.03.2025");

    // Without a navigation marker all three blocks count and are sorted by date, not by page
    // order.
    EXPECT_EQ(titles(parse_list(before + after, BASE)),
              (std::vector<std::string>{"Danach", "Eins", "Zwei"}));
    // The marker cuts at its start even with a further class after the name; every block after it
    // is dropped.
    EXPECT_EQ(titles(parse_list(before + "<div class=\"ajax-navigation d-flex\">" + after, BASE)),
              (std::vector<std::string>{"Eins", "Zwei"}));
    // Written in upper case the marker is no marker: the later block still counts.
    EXPECT_EQ(titles(parse_list(before + "<DIV CLASS=\"AJAX-NAVIGATION\">" + after, BASE)).size(), 3u);
    // Nor is one with other spacing.
    EXPECT_EQ(titles(parse_list(before + "<div  class=\"ajax-navigation\">" + after, BASE)).size(), 3u);
}

// Block markers are found case-insensitively, unlike the navigation marker.
TEST(ParseList, BlocksStartAtEveryMarkerWhateverItsCase) {
    // Dated 13.03, so it sorts after Eins even though both are valid.
    std::string upper = simple_block("Gross", "13.03.2025");
    // Replaces the 26-character lower-case marker at the front of the block with its upper-case
    // form.
    upper.replace(0, 26, "<DIV CLASS=\"NEWS-ITEM-WRAP");
    // Markup before the first marker belongs to no notice, however complete it looks.
    const std::string page = "<html><body>" + simple_block("Vorne").substr(35) + simple_block("Eins") +
                             upper + "</body></html>";
    // Vorne is absent although its markup is complete, and Gross counts despite its upper-case
    // marker.
    EXPECT_EQ(titles(parse_list(page, BASE)), (std::vector<std::string>{"Eins", "Gross"}));
}

// Date, time and title link are each required; a missing one drops only that block, while a
// missing category just leaves the category empty.
TEST(ParseList, IncompleteBlocksAreSkippedOthersStillCount) {
    // Has a category and a title link but no date element, the shape of a promotion box inside the
    // list.
    const std::string no_date =
        "<div class=\"news-item-wrap promo\"><div class=\"title\">Newsletter</div>"
        "<h2 class=\"mainline\"><a href=\"/newsletter\">Abonnieren</a></h2></div>";
    // Has a date but no span with class d-none for the time.
    const std::string no_time =
        "<div class=\"news-item-wrap\"><div class=\"date\"><span>12.03.2025</span></div>"
        "<h2 class=\"mainline\"><a href=\"x\">Ohne Zeit</a></h2></div>";
    // Has date and time but its heading lacks the mainline class and the link.
    const std::string no_title =
        "<div class=\"news-item-wrap\"><div class=\"date\"><span>12.03.2025</span>"
        "<span class=\"d-none\">10:00</span></div><h2>Ohne Link</h2></div>";
    // Complete except for the category, so it is kept.
    const std::string no_category = block("11.03.2025", "14:00", "", "fund", "Fundsachen");

    const auto items =
        parse_list(no_date + simple_block("Eins") + no_time + no_title + no_category, BASE);
    // Eins (14.03) comes before Fundsachen (11.03) because of the date sort.
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].title, "Eins");
    EXPECT_EQ(items[1].title, "Fundsachen");
    EXPECT_EQ(items[1].category, "");
}

// Pages with no block marker give no notices, and a navigation marker ahead of every block cuts
// the page down to nothing.
TEST(ParseList, EmptyResultWithoutMarkup) {
    EXPECT_TRUE(parse_list("", BASE).empty());
    EXPECT_TRUE(parse_list("<html><body><p>Wartungsarbeiten</p></body></html>", BASE).empty());
    EXPECT_TRUE(parse_list("<div class=\"ajax-navigation\">" + simple_block("X"), BASE).empty());
}

// Sorting is newest first and stable; notices whose date and time do not parse go last, in page
// order.
TEST(ParseList, NewestFirstStableWithUnreadableTimesLast) {
    // Unlesbar1 uses 31 February and Unlesbar2 empty fields, so both are unreadable. Einstellig
    // writes its month with one digit and is still readable; at 12:01 it beats the three 12:00
    // notices.
    const std::string page = simple_block("Unlesbar1", "31.02.2025", "09:15") +
                             simple_block("Alt", "01.11.2024", "09:00") +
                             simple_block("GleichA", "10.03.2025", "12:00") +
                             simple_block("Neu", "14.03.2025", "06:15") +
                             simple_block("Unlesbar2", "", "") +
                             simple_block("GleichB", "10.03.2025", "12:00") +
                             simple_block("Einstellig", "10.3.2025", "12:01") +
                             simple_block("GleichC", "10.03.2025", "12:00");
    EXPECT_EQ(titles(parse_list(page, BASE)),
              (std::vector<std::string>{"Neu", "Einstellig", "GleichA", "GleichB", "GleichC", "Alt",
                                        "Unlesbar1", "Unlesbar2"}));

    // Enough equal keys that an unstable sort would show it.
    std::string many;
    std::vector<std::string> expected_equal, expected_unreadable;
    // Forty pairs that interleave readable G blocks with U blocks whose time "1200" has no colon,
    // so every U key is unreadable.
    for (int i = 0; i < 40; ++i) {
        const std::string n = std::to_string(100 + i);
        many += simple_block("G" + n, "10.03.2025", "12:00") + simple_block("U" + n, "10.03.2025", "1200");
        expected_equal.push_back("G" + n);
        expected_unreadable.push_back("U" + n);
    }
    std::vector<std::string> expected = {"Neu"};
    expected.insert(expected.end(), expected_equal.begin(), expected_equal.end());
    expected.insert(expected.end(), expected_unreadable.begin(), expected_unreadable.end());
    // Neu is last on the page but, dated 11.03 against 10.03 for the rest, sorts first. The G
    // blocks keep page order, and the U blocks follow, also in page order.
    EXPECT_EQ(titles(parse_list(many + simple_block("Neu", "11.03.2025"), BASE)), expected);
}

// Parsing any prefix of a real page never yields more notices than the whole page, and does not
// crash on cut tags.
TEST(ParseList, SurvivesTruncatedAndIllFormedPages) {
    const std::string page = read_fixture("site/news-service/aktuelle-meldungen.html");
    const std::size_t full = parse_list(page, BASE).size();
    // Cuts every 37 bytes, starting with the empty prefix, so cut points land inside tags,
    // attribute values, references and multi-byte characters.
    for (std::size_t cut = 0; cut < page.size(); cut += 37) {
        EXPECT_LE(parse_list(std::string_view(page).substr(0, cut), BASE).size(), full);
    }
    // Stray bytes that are not UTF-8 around and inside the markup.
    const std::string broken = "\xff\xc3" + block("14.03.2025\xc3", "06:15\xe2\x82", "<div class=\"title\">\xa0</div>",
                                                 "a\xf0.html", "F\xe4hre \xed\xa0\x80") + "\xc3";
    const auto items = parse_list(broken, BASE);
    // The block still parses; only the trailing stray byte on the date makes its sort key fall
    // back.
    ASSERT_EQ(items.size(), 1u);
    // Unreadable date or time gives EARLIEST_DATETIME rather than an error.
    EXPECT_EQ(item_sort_datetime(items[0]), EARLIEST_DATETIME);
}

// ---------------------------------------------------------------------------------------------
// List page: what the three patterns capture

TEST(ParseList, PatternsMatchLeftmostWithShortestGroups) {
    // One pattern case: a single-block page and the notice it should give, or nullopt when the
    // block must yield nothing.
    struct Case {
        const char* name;
        std::string html;  // one block
        std::optional<NoticeItem> expected;
    };
    const std::string date_ok = "<div class=\"date\"><span>14.03.2025</span><span class=\"d-none\">06:15</span></div>";
    const std::string title_ok = "<h2 class=\"mainline\"><a href=\"n/1\">Titel</a></h2>";
    const std::string wrap = "<div class=\"news-item-wrap\">";
    // NoticeItem is built positionally as date, time, category, title, url and detail, with detail
    // left empty as parse_list leaves it.
    const auto item = [](std::string date, std::string time, std::string category, std::string title,
                         std::string url) {
        return NoticeItem{std::move(date), std::move(time), std::move(category), std::move(title),
                          std::move(url), std::nullopt};
    };
    // The cases show how the three list patterns behave. Markers match in any letter case, and
    // optional white space includes no-break and wide spaces. Each match starts at the leftmost
    // place it can, and each group takes the shortest text that lets the rest match, so a date
    // group can run across a whole element when the time span is missing. The title pattern allows
    // no white space between its tags. The href group runs to the closing quote before the link
    // text, taking further attributes with it.
    const Case cases[] = {
        {"markers in any letter case",
         wrap + "<DIV Class=\"Date\"><SPAN>14.03.2025</Span><span CLASS=\"D-NONE\">06:15</SPAN>"
                "<Div Class=\"Title\">Service</DIV><H2 CLASS=\"MAINLINE\"><A HREF=\"n/1\">Titel</A></H2>",
         item("14.03.2025", "06:15", "Service", "Titel", "http://127.0.0.1:8765/n/1")},
        {"optional white space is Unicode white space, no-break space included",
         wrap + "<div class=\"date\">\n\u00a0<span>14.03.2025</span>\u2003\u3000\t<span class=\"d-none\">06:15</span>"
                "<div class=\"title\">\u00a0Service\u00a0\n</div><h2 class=\"mainline\"><a href=\"n/1\">"
                "\u00a0\n  Titel  \u00a0</a></h2>",
         item("14.03.2025", "06:15", "Service", "Titel", "http://127.0.0.1:8765/n/1")},
        {"first date element lacks the time span: the date group runs on to the next one",
         wrap + "<div class=\"date\"><span>01.02.2025</span></div>\n"
                "<div class=\"date\"><span>14.03.2025</span> <span class=\"d-none\">06:15</span></div>" +
             title_ok,
         item("01.02.2025\n14.03.2025", "06:15", "", "Titel", "http://127.0.0.1:8765/n/1")},
        {"first date element without its span right after it: the match starts later",
         wrap + "<div class=\"date\">Datum: <span>01.02.2025</span><span class=\"d-none\">08:00</span></div>"
                "<div class=\"date\"><span>14.03.2025</span><span class=\"d-none\">06:15</span></div>" +
             title_ok,
         item("14.03.2025", "06:15", "", "Titel", "http://127.0.0.1:8765/n/1")},
        {"date group skips a closing span not followed by the time span",
         wrap + "<div class=\"date\"><span><span>Fr.</span> 14.03.2025</span><span class=\"d-none\">06:15</span>" +
             title_ok,
         item("Fr.\n14.03.2025", "06:15", "", "Titel", "http://127.0.0.1:8765/n/1")},
        {"time group ends at the first closing span",
         wrap + "<div class=\"date\"><span>14.03.2025</span><span class=\"d-none\">06:15</span> Uhr</span>" +
             title_ok,
         item("14.03.2025", "06:15", "", "Titel", "http://127.0.0.1:8765/n/1")},
        {"time span with other attributes does not match",
         wrap + "<div class=\"date\"><span>14.03.2025</span><span class=\"d-none small\">06:15</span>" +
             title_ok,
         std::nullopt},
        {"no white space allowed between the title tags",
         wrap + date_ok + "<h2 class=\"mainline\"> <a href=\"n/1\">Titel</a></h2>", std::nullopt},
        {"no white space allowed between the closing title tags",
         wrap + date_ok + "<h2 class=\"mainline\"><a href=\"n/1\">Titel</a>\n</h2>", std::nullopt},
        {"further link attributes fall into the href group",
         wrap + date_ok + "<h2 class=\"mainline\"><a href=\"n/1\" target=\"_blank\">Titel</a></h2>",
         item("14.03.2025", "06:15", "", "Titel", "http://127.0.0.1:8765/n/1\" target=\"_blank")},
        {"title ends at the first closing heading",
         wrap + date_ok + "<h2 class=\"mainline\"><a href=\"n/1\">Eins</a></h2>"
                          "<h2 class=\"mainline\"><a href=\"n/2\">Zwei</a></h2>",
         item("14.03.2025", "06:15", "", "Eins", "http://127.0.0.1:8765/n/1")},
        {"empty title still counts",
         wrap + date_ok + "<h2 class=\"mainline\"><a href=\"n/1\">  </a></h2>",
         item("14.03.2025", "06:15", "", "", "http://127.0.0.1:8765/n/1")},
        {"category ends at the first closing div",
         wrap + date_ok + "<div class=\"title\"><div>Service</div>Extra</div>" + title_ok,
         item("14.03.2025", "06:15", "Service", "Titel", "http://127.0.0.1:8765/n/1")},
        {"first category element wins",
         wrap + date_ok + title_ok + "<div class=\"title\">Eins</div><div class=\"title\">Zwei</div>",
         item("14.03.2025", "06:15", "Eins", "Titel", "http://127.0.0.1:8765/n/1")},
        {"category element with another class is none",
         wrap + date_ok + "<div class=\"title big\">Service</div>" + title_ok,
         item("14.03.2025", "06:15", "", "Titel", "http://127.0.0.1:8765/n/1")},
        {"category without closing div is none",
         wrap + date_ok + title_ok + "<div class=\"title\">Service",
         item("14.03.2025", "06:15", "", "Titel", "http://127.0.0.1:8765/n/1")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto items = parse_list(c.html, BASE);
        // A nullopt expectation means the block must be dropped, not returned with empty fields.
        if (!c.expected) {
            EXPECT_TRUE(items.empty());
            continue;
        }
        // ASSERT stops this iteration on a wrong count, so indexing items[0] below never reads
        // past an empty result.
        ASSERT_EQ(items.size(), 1u);
        expect_notice(items[0], *c.expected);
    }
}

// Titles are cleaned like any text, then their lines are joined with single spaces.
TEST(ParseList, TitlesBecomeOneLine) {
    struct Case {
        const char* name;
        std::string title_html;
        std::string expected;
    };
    // The encoded CR LF case gives one space, not two, so the reference pair never leaves an empty
    // piece between the words.
    const Case cases[] = {
        {"indented over several lines", "\n          Geänderte Abfahrtszeiten\n          am Osterwochenende\n        ",
         "Geänderte Abfahrtszeiten am Osterwochenende"},
        {"inline markup", "<strong>Achtung:</strong> Anleger <em>Harnsand</em> gesperrt",
         "Achtung: Anleger Harnsand gesperrt"},
        {"no-break-space lines", "&nbsp;\n  Automaten au&szlig;er Betrieb\n&nbsp;", "Automaten außer Betrieb"},
        {"encoded line break", "Eins&#13;&#10;Zwei", "Eins Zwei"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Empty category and a fixed href isolate the title; every case must still give exactly
        // one notice.
        const auto items = parse_list(block("14.03.2025", "06:15", "", "n", c.title_html), BASE);
        ASSERT_EQ(items.size(), 1u);
        EXPECT_EQ(items[0].title, c.expected);
    }
}

// The href is decoded and then resolved against the given base by the usual relative-reference
// rules. Query and fragment survive, dot segments are removed, and nothing else in it is cleaned.
TEST(ParseList, LinksResolveAgainstTheBase) {
    struct Case {
        const char* name;
        std::string base;
        std::string href;
        std::string expected;
    };
    const Case cases[] = {
        {"relative", "http://127.0.0.1:8765/", "news-service/meldung/a", "http://127.0.0.1:8765/news-service/meldung/a"},
        {"relative against a base with a path", "https://www.quarn.example/news-service/liste", "meldung/a?x=1",
         "https://www.quarn.example/news-service/meldung/a?x=1"},
        {"encoded ampersand in the query", "http://127.0.0.1:8765/", "m?ansicht=detail&amp;quelle=ticker",
         "http://127.0.0.1:8765/m?ansicht=detail&quelle=ticker"},
        {"legacy reference without semicolon", "http://127.0.0.1:8765/", "m?a=1&ampb=2",
         "http://127.0.0.1:8765/m?a=1&b=2"},
        {"path-absolute takes scheme and host", "https://www.quarn.example/news-service/liste?seite=2",
         "/news-service/meldung/b", "https://www.quarn.example/news-service/meldung/b"},
        {"absolute stays", "http://127.0.0.1:8765/", "https://fahrplan.quarn.example/m/c#top",
         "https://fahrplan.quarn.example/m/c#top"},
        {"protocol-relative takes the scheme", "https://www.quarn.example/", "//cdn.quarn.example/m/d",
         "https://cdn.quarn.example/m/d"},
        {"dot segments removed", "http://127.0.0.1:8765/a/b/", "../c/./d", "http://127.0.0.1:8765/a/c/d"},
        {"not otherwise cleaned", "http://127.0.0.1:8765/", "m/<b>x</b>", "http://127.0.0.1:8765/m/<b>x</b>"},
    };
    // Each case passes its own base, so the test checks resolution against paths and queries, not
    // just BASE.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The title "T" is just filler; only the resolved URL is checked.
        const auto items = parse_list(block("14.03.2025", "06:15", "", c.href, "T"), c.base);
        ASSERT_EQ(items.size(), 1u);
        EXPECT_EQ(items[0].url, c.expected);
    }
}

// ---------------------------------------------------------------------------------------------
// Sort key

TEST(ItemSortDatetime, ReadsDayMonthYearHourMinute) {
    // One sort-key case: the date and time texts and the key they must give, with none standing
    // for unreadable.
    struct Case {
        const char* name;
        std::string date, time;
        NoticeDateTime expected;
    };
    const NoticeDateTime none = EARLIEST_DATETIME;
    // Day and month take one or two digits, the year exactly four, and hour and minute one or two.
    // The day must exist in its month, with the Gregorian leap rule, where 1900 is common and 2000
    // leap. Hours run 0 to 23, minutes 0 to 59, and year 0 is refused. White space of any kind may
    // only separate date from time; any other text, sign or separator makes the key unreadable.
    const Case cases[] = {
        {"usual form", "14.03.2025", "06:15", {2025, 3, 14, 6, 15}},
        {"29 February of a leap year", "29.02.2024", "12:00", {2024, 2, 29, 12, 0}},
        {"29 February of a common year", "29.02.2025", "12:00", none},
        {"29 February 1900 (not leap)", "29.02.1900", "12:00", none},
        {"29 February 2000 (leap)", "29.02.2000", "12:00", {2000, 2, 29, 12, 0}},
        {"31 February", "31.02.2025", "09:15", none},
        {"31 April", "31.04.2025", "09:15", none},
        {"last minute of the year", "31.12.2025", "23:59", {2025, 12, 31, 23, 59}},
        {"hour 24", "14.03.2025", "24:00", none},
        {"minute 60", "14.03.2025", "06:60", none},
        {"day 0", "00.03.2025", "06:15", none},
        {"month 0", "14.00.2025", "06:15", none},
        {"month 13", "14.13.2025", "06:15", none},
        {"year 0", "01.01.0000", "00:00", none},
        {"one-digit fields", "1.3.2025", "7:5", {2025, 3, 1, 7, 5}},
        {"three-digit day", "014.03.2025", "06:15", none},
        {"three-digit minute", "14.03.2025", "06:015", none},
        {"two-digit year", "14.03.25", "06:15", none},
        {"five-digit year", "14.03.20255", "06:15", none},
        {"text after the time", "14.03.2025", "06:15 Uhr", none},
        {"seconds", "14.03.2025", "06:15:00", none},
        {"text before the date", "Fr. 14.03.2025", "06:15", none},
        {"comma after the date", "14.03.2025,", "06:15", none},
        {"leading white space", " 14.03.2025", "06:15", none},
        {"trailing white space", "14.03.2025", "06:15 ", none},
        {"several spaces between", "14.03.2025  ", " 06:15", {2025, 3, 14, 6, 15}},
        {"tab between", "14.03.2025\t", "06:15", {2025, 3, 14, 6, 15}},
        {"no-break space between", "14.03.2025\u00a0", "06:15", {2025, 3, 14, 6, 15}},
        {"line break between", "14.03.2025\n", "06:15", {2025, 3, 14, 6, 15}},
        {"date and time in one field", "14.03.2025 06:15", "", none},
        {"other separators", "14/03/2025", "06.15", none},
        {"signs are no digits", "+1.03.2025", "06:15", none},
        {"empty fields", "", "", none},
    };
    // The same texts go through both entry points, which must agree on every case.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Only date and time are set; the other NoticeItem fields keep their defaults.
        NoticeItem item;
        item.date = c.date;
        item.time = c.time;
        EXPECT_EQ(item_sort_datetime(item), c.expected);
        EXPECT_EQ(parse_notice_datetime(c.date, c.time), c.expected);
    }
    // The fallback sorts below the earliest readable key, which is why unreadable notices end up
    // last in a newest-first list.
    EXPECT_LT(EARLIEST_DATETIME, (NoticeDateTime{1, 1, 1, 0, 1}));
    // Keys compare field by field, so one minute later is greater.
    EXPECT_LT((NoticeDateTime{2025, 3, 14, 6, 15}), (NoticeDateTime{2025, 3, 14, 6, 16}));
}

// ---------------------------------------------------------------------------------------------
// Detail page

TEST(ParseDetail, TextBetweenTheTickerLines) {
    // One detail case: a page and the text parse_detail must return.
    struct Case {
        const char* name;
        std::string html;
        std::string expected;
    };
    // A ticker line is a cleaned line exactly equal to the marker, with case and the precomposed
    // umlaut both mattering. With no such line the whole text counts, with one the text after it,
    // and with two or more the text between the first two. Then leading lines equal to the
    // schedule heading are dropped; that drop is also case-sensitive and stops at the first other
    // line.
    const Case cases[] = {
        {"no ticker line: whole text", "<title>Seite</title><p>Text</p><p>Fahrplanänderungen</p>",
         "Seite\nText\nFahrplanänderungen"},
        {"one ticker line: everything after it", "<nav>Menü</nav><a>Zurück zum Ticker</a><p>Eins</p><p>Zwei</p>",
         "Eins\nZwei"},
        {"two ticker lines: what lies between", "Kopf<a>Zurück zum Ticker</a>Eins<br>Zwei<a>Zurück zum Ticker</a>Fuß",
         "Eins\nZwei"},
        {"three ticker lines: the first two count",
         "<a>Zurück zum Ticker</a>Eins<a>Zurück zum Ticker</a>Zwei<a>Zurück zum Ticker</a>", "Eins"},
        {"leading schedule lines dropped, later ones stay",
         "<a>Zurück zum Ticker</a><span>Fahrplanänderungen</span><li>Fahrplanänderungen</li><h1>Sturm</h1>"
         "<h2>Fahrplanänderungen</h2><p>Text</p><a>Zurück zum Ticker</a>",
         "Sturm\nFahrplanänderungen\nText"},
        {"schedule line that is not first stays",
         "<a>Zurück zum Ticker</a>Sturm<br>Fahrplanänderungen<a>Zurück zum Ticker</a>", "Sturm\nFahrplanänderungen"},
        {"adjacent ticker lines give empty text", "Kopf<a>Zurück zum Ticker</a><a>Zurück zum Ticker</a>Fuß", ""},
        {"only schedule lines between give empty text",
         "<a>Zurück zum Ticker</a>Fahrplanänderungen<br>Fahrplanänderungen<a>Zurück zum Ticker</a>Fuß", ""},
        {"markers written as references and padded with white space",
         "Kopf<a> &nbsp;Zur&uuml;ck zum Ticker\u00a0</a>Fahrplan&auml;nderungen<p>Text</p>"
         "<a>Zur&#252;ck zum Ticker</a>Fuß",
         "Text"},
        {"marker must be the whole line", "Kopf<a>« Zurück zum Ticker</a><p>Text</p>",
         "Kopf\n« Zurück zum Ticker\nText"},
        {"marker compared with its letter case", "Kopf<a>zurück zum Ticker</a><p>Text</p>",
         "Kopf\nzurück zum Ticker\nText"},
        {"decomposed umlaut is not the marker", "Kopf<a>Zuru\u0308ck zum Ticker</a><p>Text</p>",
         "Kopf\nZuru\u0308ck zum Ticker\nText"},
        {"schedule line with other case stays",
         "<a>Zurück zum Ticker</a>FAHRPLANÄNDERUNGEN<br>Text", "FAHRPLANÄNDERUNGEN\nText"},
        {"inline markup splits sentences", "<a>Zurück zum Ticker</a><p>Siehe <a href=\"/f\">Fahrplan</a>.</p>",
         "Siehe\nFahrplan\n."},
        {"empty page", "", ""},
    };
    // Each page is parsed on its own; parse_detail takes only the HTML and needs no base.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(parse_detail(c.html), c.expected);
    }
}

// ---------------------------------------------------------------------------------------------
// The fixture web site

std::string fixture_file_for(const std::string& url) {
    // The fixture server maps a path without extension to the .html file; the query does not count.
    const UrlParts parts = split_url(url);
    // Only the path part of the URL is used.
    std::string path = parts.path;
    // A path like /news-service/meldung/fahrkarten-app has no extension, so it becomes
    // /news-service/meldung/fahrkarten-app.html; a path that already has one is kept as it is.
    if (std::filesystem::path(path).extension().empty()) path += ".html";
    // The path begins with a slash, so "site" plus the path gives a name relative to the fixture
    // directory.
    return "site" + path;
}

// The fixture list page yields twelve notices, all before its navigation marker, sorted newest
// first.
TEST(FixtureSite, ListPageGivesTheVisibleNoticesNewestFirst) {
    const auto items = parse_list(read_fixture("site/news-service/aktuelle-meldungen.html"), BASE);
    const std::string m = "http://127.0.0.1:8765/news-service/meldung/";
    // Both 10.03.2025 12:00 notices keep their page order, 31.02.2025 cannot be read and so comes
    // last, and the notice without a category has an empty one. The Seehundbank URL shows the
    // query's encoded ampersand decoded.
    const NoticeItem expected[] = {
        {"14.03.2025", "06:15", "Fahrplanänderungen",
         "Sturmtief „Quirin“: Ausfälle auf der Linie Quarnsiel – Harnsand", m + "sturmtief-quirin-ausfaelle", {}},
        {"13.03.2025", "16:40", "Fahrplanänderungen", "Geänderte Abfahrtszeiten am Osterwochenende",
         m + "ostern-abfahrtszeiten", {}},
        {"13.03.2025", "10:05", "Ausflugsfahrten", "Sonderfahrten zur Seehundbank",
         m + "sonderfahrten-seehundbank?ansicht=detail&quelle=ticker", {}},
        {"12.03.2025", "08:30", "Baumaßnahmen", "Bauarbeiten am Anleger Oldemoor",
         m + "anleger-oldemoor-bauarbeiten", {}},
        {"11.03.2025", "14:00", "", "Fundsachen aus dem Februar", m + "fundsachen-februar", {}},
        {"10.03.2025", "12:00", "Tidenabhängige Fahrten", "Niedrigwasser: Tidenabhängige Abfahrten am Dienstag",
         m + "niedrigwasser-dienstag", {}},
        {"10.03.2025", "12:00", "Service", "Parkplatz Quarnsiel: Neue Preise ab April",
         m + "parkplatz-preise-april", {}},
        {"09.03.2025", "07:00", "Fahrplanänderungen", "Achtung: Anleger Harnsand nur eingeschränkt erreichbar",
         m + "anleger-harnsand-eingeschraenkt", {}},
        {"07.03.2025", "18:20", "Service", "Fahrkartenautomaten am Hafen außer Betrieb",
         m + "fahrkartenautomaten-hafen", {}},
        {"05.03.2025", "11:30", "Service", "Neue Fahrkarten-App ab sofort verfügbar", m + "fahrkarten-app", {}},
        {"01.11.2024", "09:00", "Fahrplanänderungen", "Winterfahrplan 2024/2025: Alle Abfahrten im Überblick",
         m + "winterfahrplan-2024-2025", {}},
        {"31.02.2025", "09:15", "Service", "Gepäckbeförderung: Hinweise zur Anmeldung", m + "gepaeck-anmeldung", {}},
    };
    // ASSERT on the count guards the index loop below against reading past either array.
    ASSERT_EQ(items.size(), std::size(expected));
    for (std::size_t i = 0; i < items.size(); ++i) {
        SCOPED_TRACE("notice " + std::to_string(i) + ": " + expected[i].title);
        expect_notice(items[i], expected[i]);
        // Every notice has its detail page on the fixture site.
        EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::path(QUARN_FIXTURES_DIR) /
                                                     fixture_file_for(items[i].url)));
    }
}

// Real detail pages run through the marker and schedule-line rules end to end.
TEST(FixtureSite, DetailPages) {
    struct Case {
        const char* file;
        std::string expected;
    };
    // Case comments name the rule each page exercises; each expected text is the whole result,
    // joined by line feeds.
    const Case cases[] = {
        {"sturmtief-quirin-ausfaelle",  // two leading schedule lines, a later one kept
         "14.03.2025, 06:15 Uhr\n"
         "Sturmtief „Quirin“: Ausfälle auf der Linie Quarnsiel – Harnsand\n"
         "Stand 06:15 Uhr:\n"
         "Der Wetterdienst meldet für Freitag Windstärke 9 aus West.\n"
         "Am Freitag, 14. März, entfallen auf der Linie Quarnsiel – Harnsand alle Abfahrten ab 12:00 Uhr:\n"
         "ab Quarnsiel: 12:30, 15:30 und 18:00 Uhr\n"
         "ab Harnsand: 13:45, 16:45 und 19:15 Uhr\n"
         "Fahrplanänderungen\n"
         "Die Fahrten am Vormittag finden voraussichtlich statt.\n"
         "Bitte informieren Sie sich kurz vor Ihrer Abreise erneut auf dieser Seite.\n"
         "Bereits gekaufte Tickets behalten ihre Gültigkeit."},
        {"ostern-abfahrtszeiten",  // markers and schedule line written with references
         "13.03.2025, 16:40 Uhr\n"
         "Geänderte Abfahrtszeiten am Osterwochenende\n"
         "Zu Ostern setzen wir zusätzliche Schiffe ein. Es gelten folgende Abfahrtszeiten:\n"
         "Karfreitag, 18.04.: 08:00, 10:30, 13:00 und 16:30 Uhr\n"
         "Ostersamstag, 19.04.: 09:00, 12:00 und 15:00 Uhr\n"
         "Ostersonntag und Ostermontag: 10:00, 14:00 und 18:00 Uhr\n"
         "Bitte seien Sie spätestens 30 Minuten vor Abfahrt am Anleger.\n"
         "Fahrzeuge müssen vorab angemeldet werden."},
        {"sonderfahrten-seehundbank",  // another category stays; inner no-break spaces stay
         "Ausflugsfahrten\n"
         "13.03.2025, 10:05 Uhr\n"
         "Sonderfahrten zur Seehundbank\n"
         "Ab dem 5. April fahren wir wieder jeden Mittwoch und Samstag zur Seehundbank vor Harnsand.\n"
         "Dauer: etwa 2 Stunden\n"
         "Preis: 24,00\u00a0€ (Kinder 12,00\u00a0€)\n"
         "Treffpunkt: Anleger Quarnsiel, Brücke 2\n"
         "Fernglas vergessen? An Bord können Sie eines ausleihen."},
        {"anleger-harnsand-eingeschraenkt",  // one marker only: runs to the end of the page
         "09.03.2025, 07:00 Uhr\n"
         "Achtung: Anleger Harnsand nur eingeschränkt erreichbar\n"
         "Wegen Baggerarbeiten in der Fahrrinne vor Harnsand kann es bis Ende März zu Verspätungen von bis "
         "zu 20 Minuten kommen.\n"
         "Zurück zur Startseite\n"
         "QUARN Fährlinien GmbH · Hafenstraße 3 · 26999 Quarnsiel\n"
         "Impressum\n"
         "Datenschutz"},
        {"fahrkartenautomaten-hafen",  // no-break-space paragraphs vanish
         "Service\n"
         "07.03.2025, 18:20 Uhr\n"
         "Fahrkartenautomaten am Hafen außer Betrieb\n"
         "Die beiden Fahrkartenautomaten im Hafengebäude Quarnsiel sind derzeit gestört.\n"
         "Tickets erhalten Sie bis auf Weiteres am Schalter (täglich 07:00 bis 19:00 Uhr) oder in der QUARN-App."},
    };
    // The file name is the last path segment of the notice URL plus .html, the same mapping
    // fixture_file_for applies.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        EXPECT_EQ(parse_detail(read_fixture(std::string("site/news-service/meldung/") + c.file + ".html")),
                  c.expected);
    }

    // Without any marker the whole page text counts, from the head's title to the footer.
    const std::string page = read_fixture("site/news-service/meldung/fundsachen-februar.html");
    // This page has no ticker line at all.
    const std::string detail = parse_detail(page);
    // With no marker the result is the cleaned page itself, with nothing removed.
    EXPECT_EQ(detail, clean_text(page));
    // The first line comes from the title element in the head, so head text is not skipped.
    EXPECT_EQ(detail.substr(0, detail.find('\n')), "Fundsachen aus dem Februar | QUARN Fährlinien");
    // Body lines appear whole and in order between the surrounding lines.
    EXPECT_NE(detail.find("\nFundsachen bewahren wir vier Wochen im Fundbüro Quarnsiel auf.\nZur Übersicht\n"),
              std::string::npos);
    // The text ends at the footer with no trailing line break.
    EXPECT_TRUE(detail.ends_with("\nImpressum\nDatenschutz"));
}

}  // namespace
}  // namespace quarn
