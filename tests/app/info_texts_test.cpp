/*
 * Tests the text builders behind the information windows: help and info content drawn from the
 * settings store, the tray status line built from a runtime document, the plain-text version list
 * converted from an HTML page, and the log viewer's reading and clearing of the primary log file.
 * Each builder is called directly with a store, paths or a JSON document, and its result is
 * compared whole or line by line. Tables of named cases cover the edge rules, and SCOPED_TRACE
 * names the case that fails. The log tests run in a data folder fixture that puts a legacy log and
 * a rotated log next to the primary one, to show that only the primary log is read or cleared.
 */
#include "app/info_texts.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "common/text.h"
#include "storage/data_folder_fixture.h"
#include "storage/paths.h"
#include "update/file_sha256.h"

namespace quarn {
namespace {

using testing::DataFolderTest;
using testing::logged_events;
using testing::read_bytes;
using testing::TempFolder;
using testing::write_bytes;

// The line that underlines level-1 and level-2 headings: 72 '=' characters on a line of their own.
const std::string RULE(72, '=');

// Every configurable address on this machine, so that no text could lead anywhere else.
void configure_local_addresses(MemorySettingsStore& store) {
    store.reg_set("HelpUrl", "http://127.0.0.1:9/hilfe.html");
    store.reg_set("VersionUrl", "http://127.0.0.1:9/versionen.html");
    store.reg_set("ListUrl", "http://127.0.0.1:9/news-service/aktuelle-meldungen");
    store.reg_set("WebsiteBaseUrl", "http://127.0.0.1:9/tray-lite/");
    // Stored here, yet the info window's licence link uses a built-in address instead, as its
    // expected links show.
    store.reg_set("LicenseUrl", "http://127.0.0.1:9/eigene-lizenz.html");
}

// ---------------------------------------------------------------------------------------------
// Help and info

TEST(InfoTexts, HelpWindowShowsTheFixedTextsAndTheAddressesConfiguredNow) {
    MemorySettingsStore store;
    configure_local_addresses(store);
    const LinkWindowContent expected{
        "Hilfe",
        "QUARN Rudad Evuro l\xC3\xA4" "uft im Infobereich der Taskleiste und pr\xC3\xBC" "ft die sichtbaren "
        "Meldungen auf der QUARN-Seite. Linksklick zeigt die letzten Meldungen. Rechtsklick \xC3\xB6" "ffnet "
        "das Men\xC3\xBC f\xC3\xBC" "r Pr\xC3\xBC" "fung, Pause, Intervall, Sound, Vorlesen, Autostart, "
        "Protokoll, Meldungsarchiv und Fehlerbericht.",
        {
            {"Ausf\xC3\xBC" "hrliche Hilfe", "http://127.0.0.1:9/hilfe.html"},
            {"Versionsliste", "http://127.0.0.1:9/versionen.html"},
            {"QUARN-Meldungsseite", "http://127.0.0.1:9/news-service/aktuelle-meldungen"},
        },
        "Das Intervall muss mindestens 10 Minuten betragen. Automatische Pr\xC3\xBC" "fungen werden mit "
        "+/- 1/8 Zufallsabweichung verteilt. Bei neuen Meldungen kann die App per "
        "Windows-Sprachausgabe ansagen; Erinnerungen starten nach 30 Sekunden, wachsen um Faktor 1,5 "
        "und enden nach dem Anw\xC3\xA4" "hlen des Tray-Symbols oder sp\xC3\xA4" "testens nach drei "
        "Stunden.",
    };
    // The three links come from the store in the order help, version list, message list; the body
    // and the footer text are fixed.
    EXPECT_EQ(help_window_content(store), expected);

    // Read at every opening: an address edited meanwhile shows at once.
    store.reg_set("HelpUrl", "http://127.0.0.1:9/neue-hilfe.html");
    // The first link follows the store on every call, so help_window_content keeps no copy of it.
    EXPECT_EQ(help_window_content(store).links.at(0).url, "http://127.0.0.1:9/neue-hilfe.html");
}

// Passed in as text and placed unchanged as the tail of the info body.
constexpr std::string_view DIAGNOSTICS =
    "Autostart-Diagnose:\n"
    "- Einstellung AutostartEnabled: 1\n"
    "- InstallerAutostartChoice: fehlt\n"
    "- Alter Windows-Run-Eintrag: fehlt\n"
    "- StartupApproved Run: fehlt\n"
    "- Run von Windows blockiert: nein\n"
    "- Startup-Ordner-Link vorhanden: ja\n"
    "- StartupApproved Startup-Ordner: fehlt\n"
    "- Startup-Ordner von Windows blockiert: nein\n"
    "- Alter Startup-VBS vorhanden: nein\n"
    "- Installierter Autostart aktiv: ja";

TEST(InfoTexts, InfoWindowListsIdentityStatusAndDiagnosticsLineByLine) {
    MemorySettingsStore store;
    configure_local_addresses(store);
    // A path with a non-UTF-8-safe character checks that it reaches the text as UTF-8. The
    // installation folder line shows its parent directory.
    const auto executable = path_from_utf8("C:/Programme/QUARN F\xC3\xA4hre/QUARNDavodeTrayLite.exe");
    // Given as text: info_window_content prints the hash as passed and does not compute one.
    const std::string hash = "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD";
    // registered true with visible false selects the "registriert, ... nicht bestaetigt" wording,
    // and error 0 is left out.
    const Json runtime = {{"pid", 4242},
                          {"tray_icon_registered", true},
                          {"tray_icon_visible", false},
                          {"tray_icon_last_error", 0},
                          {"tray_icon_checked_at", "2026-05-25 07:04:00"}};

    const LinkWindowContent expected{
        "Info",
        "QUARN Rudad Evuro Lite\n"
        "Version: 2026.05.25.5\n"
        "\n"
        "Hersteller/Autor: FenmorSoftware\n"
        "\n"
        "Programmdatei: C:/Programme/QUARN F\xC3\xA4hre/QUARNDavodeTrayLite.exe\n"
        "Installationsordner: C:/Programme/QUARN F\xC3\xA4hre\n"
        "SHA256: BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD\n"
        "\n"
        "Tray-Status der laufenden Instanz: Symbol registriert, sichtbare Position aber nicht "
        "bestaetigt (Stand: 2026-05-25 07:04:00).\n"
        "\n"
        "Autostart-Diagnose:\n"
        "- Einstellung AutostartEnabled: 1\n"
        "- InstallerAutostartChoice: fehlt\n"
        "- Alter Windows-Run-Eintrag: fehlt\n"
        "- StartupApproved Run: fehlt\n"
        "- Run von Windows blockiert: nein\n"
        "- Startup-Ordner-Link vorhanden: ja\n"
        "- StartupApproved Startup-Ordner: fehlt\n"
        "- Startup-Ordner von Windows blockiert: nein\n"
        "- Alter Startup-VBS vorhanden: nein\n"
        "- Installierter Autostart aktiv: ja",
        {
            {"Versionsliste", "http://127.0.0.1:9/versionen.html"},
            {"Webseite", "http://127.0.0.1:9/tray-lite/"},
            // The built-in licence address, not the stored one.
            {"Lizenztext", "https://www.gnu.org/licenses/gpl-3.0.html"},
            {"Quelle der Meldungen", "http://127.0.0.1:9/news-service/aktuelle-meldungen"},
        },
        "",
    };
    const LinkWindowContent content =
        info_window_content(store, executable, hash, runtime, std::string(DIAGNOSTICS));
    EXPECT_EQ(content, expected);
    // Name, version, blank, maker, blank, three file lines, blank, status and blank give 11 lines.
    // The 11 diagnostics lines make 22 in total, with no trailing line feed.
    EXPECT_EQ(split_lines(content.body).size(), 22u);

    // Without a runtime document, and with an unreadable program, only those two lines change.
    const LinkWindowContent bare =
        info_window_content(store, executable, "nicht lesbar (weg)", Json(), std::string(DIAGNOSTICS));
    const auto lines = split_lines(bare.body);
    ASSERT_EQ(lines.size(), 22u);
    // The index is 0-based: the eighth line, after the two file lines.
    EXPECT_EQ(lines[7], "SHA256: nicht lesbar (weg)");
    EXPECT_EQ(lines[9], "Tray-Status der laufenden Instanz: unbekannt.");
    EXPECT_EQ(bare.links, expected.links);
}

TEST(InfoTexts, ExecutableHashIsTheFileChecksumOrSaysWhyNot) {
    const TempFolder folder;
    const auto program = folder.path() / path_from_utf8("QUARN F\xC3\xA4hre.exe");
    // The expected value is the SHA-256 of these three bytes, in upper-case hex.
    write_bytes(program, "abc");
    EXPECT_EQ(current_executable_hash(program),
              "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD");

    const auto missing = folder.path() / path_from_utf8("fehlt.exe");
    std::string message;
    // The message file_sha256 raises for a missing file is exactly what current_executable_hash
    // must wrap.
    try {
        file_sha256(missing);
    } catch (const Error& e) {
        message = e.message();
    }
    ASSERT_FALSE(message.empty());
    // Instead of throwing, the helper returns the reason inside "nicht lesbar (...)".
    EXPECT_EQ(current_executable_hash(missing), "nicht lesbar (" + message + ")");
}

// ---------------------------------------------------------------------------------------------
// Tray status

TEST(TrayStatus, FirstMatchingRuleGivesTheLine) {
    constexpr std::string_view PREFIX = "Tray-Status der laufenden Instanz: ";
    struct Case {
        const char* name;
        Json document;
        std::string expected;  // after PREFIX
    };
    // Read from the cases: a missing, empty or non-object document gives "unbekannt.". Otherwise
    // visible, then registered, is tried, and only JSON true counts. The check time is appended as
    // "(Stand: ...)" when present and non-empty. The error code is shown only on the "nicht
    // registriert" line, and only when it is not 0, "0", empty or null. Text values appear without
    // quotes.
    const Case cases[] = {
        {"no document", Json(), "unbekannt."},
        {"empty document", Json::object(), "unbekannt."},
        {"a document that is not an object", Json::array({1, 2}), "unbekannt."},
        {"visible wins over everything, error not shown",
         {{"tray_icon_registered", false},
          {"tray_icon_visible", true},
          {"tray_icon_last_error", 1426},
          {"tray_icon_checked_at", "2026-05-25 07:04:00"}},
         "Symbol von Windows bestaetigt (Stand: 2026-05-25 07:04:00)."},
        {"visible without a check time", {{"tray_icon_visible", true}}, "Symbol von Windows bestaetigt."},
        {"registered, error not shown",
         {{"tray_icon_registered", true}, {"tray_icon_visible", false}, {"tray_icon_last_error", 5},
          {"tray_icon_checked_at", "2026-05-25 07:04:00"}},
         "Symbol registriert, sichtbare Position aber nicht bestaetigt (Stand: 2026-05-25 07:04:00)."},
        {"registered with an empty check time", {{"tray_icon_registered", true}, {"tray_icon_checked_at", ""}},
         "Symbol registriert, sichtbare Position aber nicht bestaetigt."},
        {"the number 1 is not true", {{"tray_icon_visible", 1}, {"tray_icon_registered", true}},
         "Symbol registriert, sichtbare Position aber nicht bestaetigt."},
        {"the text true is not true", {{"tray_icon_visible", "true"}, {"tray_icon_registered", "true"}},
         "Symbol nicht registriert."},
        {"neither, with time and error: both suffixes",
         {{"pid", 4242}, {"tray_icon_registered", false}, {"tray_icon_visible", false},
          {"tray_icon_last_error", 1426}, {"tray_icon_checked_at", "2026-05-25 07:04:00"}},
         "Symbol nicht registriert (Stand: 2026-05-25 07:04:00), Fehlercode: 1426."},
        {"any one field is a document", {{"pid", 4242}}, "Symbol nicht registriert."},
        {"error 0 not shown", {{"tray_icon_last_error", 0}, {"tray_icon_checked_at", "2026-05-25 07:04:00"}},
         "Symbol nicht registriert (Stand: 2026-05-25 07:04:00)."},
        {"error 0 written as text not shown", {{"tray_icon_last_error", "0"}}, "Symbol nicht registriert."},
        {"empty error not shown", {{"tray_icon_last_error", ""}}, "Symbol nicht registriert."},
        {"null values count as missing", {{"tray_icon_last_error", nullptr}, {"tray_icon_checked_at", nullptr}},
         "Symbol nicht registriert."},
        {"error only", {{"tray_icon_last_error", 1460}}, "Symbol nicht registriert, Fehlercode: 1460."},
        {"text shown without quotes, numbers as written",
         {{"tray_icon_last_error", "E_FAIL \xC3\xA4"}, {"tray_icon_checked_at", 1716620640}},
         "Symbol nicht registriert (Stand: 1716620640), Fehlercode: E_FAIL \xC3\xA4."},
        {"negative error", {{"tray_icon_last_error", -1}}, "Symbol nicht registriert, Fehlercode: -1."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Every line starts with the same fixed prefix, so each case lists only its tail.
        EXPECT_EQ(describe_tray_status(c.document), std::string(PREFIX) + c.expected);
    }
}

// ---------------------------------------------------------------------------------------------
// Version page

TEST(VersionsText, ConvertsLikeTheSubstitutionsInOrder) {
    struct Case {
        const char* name;
        std::string html;
        std::string expected;
    };
    // The fixed text returned when nothing readable is left after conversion.
    const std::string none(NO_VERSION_INFORMATION);
    // The case groups follow the conversion's order. First the content is cut to the first main
    // element. Then scripts and styles are removed, headings, list items, paragraphs and line
    // breaks are turned into lines, and other tags become spaces. Character references are decoded
    // next, and white space is folded last. A case that depends on an earlier step shows that
    // order, as in "references decode after the tags are gone".
    const Case cases[] = {
        // Main part
        {"a page without a main element is converted whole",
         "<html><head><title>Versionen</title></head><body><p>Eins</p><p>Zwei</p></body></html>",
         "Versionen Eins\nZwei"},
        {"main with attributes, in any letter case",
         "<p>Kopf</p><MAIN class=\"inhalt\" id=m><p>Innen</p></Main><p>Fuss</p>", "Innen"},
        {"a longer tag name is not main", "<mainly>Aussen</mainly><main>Innen</main>", "Innen"},
        {"an underscore continues the name, a hyphen does not", "<main_x>A</main><main-x>B</main>", "B"},
        {"main without a closing tag: the whole page", "<p>Kopf</p><main><p>Rest</p>", "Kopf\nRest"},
        {"an unterminated main tag: the whole page", "Vorher <main Nachher", "Vorher <main Nachher"},
        {"the first main up to the first closing tag", "<main>A<main>B</main>C</main><main>D</main>", "A B"},
        // Scripts and styles
        {"scripts and styles go with their content",
         "<main>A<script type=\"text/javascript\">if (a < b) { x = '<p>'; }</script>B"
         "<STYLE>p > b { }</Style>C</main>",
         "ABC"},
        {"each script to its nearest closing tag", "a<script>1</script>b<SCRIPT>2</script >c</Script>d",
         "abd"},
        {"a longer tag name is not a script", "<scripts>bleibt</scripts><script>weg</script>", "bleibt"},
        {"an unterminated script stays and its tag goes", "A<script>B</scrip>C", "A B C"},
        {"a script starting inside a style is removed first", "<style><script></style>x</script>y", "y"},
        {"an unterminated style stays and its tag goes", "<style>p{}", "p{}"},
        // Headings, list items, paragraphs, line breaks
        {"level-1 and level-2 headings are underlined, others not",
         "<h2 id=\"v\">Version 2</h2><h3>Klein</h3>Text", "Version 2\n" + RULE + "\nKlein Text"},
        {"an opening heading tag spread over lines", "<H1\nclass=\"titel\"\n>Titel</H1>", "Titel\n" + RULE},
        {"a closing heading tag with a line break inside is just a tag", "<h1>T</h1\n>U", "T U"},
        {"list items", "<ul><li class=\"neu\">Neu</li><LI>Alt</LI></ul>", "- Neu\n- Alt"},
        {"any tag that begins with <li is a list item", "<link rel=\"x\">Text", "- Text"},
        {"paragraphs and line breaks",
         "<p>Eins</p><p>Zwei<br>Drei<BR/>Vier<br />F\xC3\xBCnf<br\t/>Sechs<br\xC2\xA0>Sieben</p>",
         "Eins\nZwei\nDrei\nVier\nF\xC3\xBCnf\nSechs\nSieben"},
        {"near line breaks are ordinary tags", "a<br / >b<brx>c<br/ >d", "a b c d"},
        // Remaining tags
        {"a tag needs a character and a closing >", "a<>b <c", "a<>b <c"},
        {"a tag runs from < to the first >", "x < y > z", "x z"},
        {"a < inside a tag belongs to it", "a<<b>c", "a c"},
        {"an attribute holding > ends the tag early", "<p title=\"a>b\">Text</p>", "b\">Text"},
        {"tags split inside a tag name", "<scr<b>ipt>alert(1)</scr</b>ipt>", "ipt>alert(1) ipt>"},
        {"an unterminated list tag stays text", "Vor <li Text", "Vor <li Text"},
        // Character references
        {"references decode after the tags are gone",
         "&lt;b&gt;fett&lt;/b&gt; &amp;amp; F&auml;hre &#x20AC; &#8364 &euro;",
         "<b>fett</b> &amp; F\xC3\xA4hre \xE2\x82\xAC \xE2\x82\xAC \xE2\x82\xAC"},
        {"decoded tabs fold, decoded no-break spaces inside a line stay", "a&#9;&#9;b&nbsp;&nbsp;c",
         "a b\xC2\xA0\xC2\xA0" "c"},
        // White space
        {"Unicode spaces after a line feed go", "<p>a</p>&nbsp;&#x2003;\xE3\x80\x80" "b", "a\nb"},
        {"empty and indented lines vanish, a trailing space stays",
         "<pre>\n\n   Zeile 1\r\n\r\n\t\tZeile 2\n\n</pre>", "Zeile 1 \nZeile 2"},
        {"a decoded CR LF is a space and a line feed", "a&#13;&#10;b", "a \nb"},
        {"white space at both ends, Unicode included", "\xE3\x80\x80\xC2\xA0 Text \xE2\x80\x83", "Text"},
        // Nothing left
        {"empty page", "", none},
        {"only markup, white space and no-break spaces", "<main>\n <div>&nbsp;</div>\t\n</main>", none},
        {"only a script", "<script>document.write('x')</script>", none},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Results are compared as exact strings, so stray spaces at line ends count, as the "a
        // trailing space stays" case relies on.
        EXPECT_EQ(versions_text_from_html(c.html), c.expected);
    }
}

TEST(VersionsText, MainWithHeadingAndOneListItemGivesExactlyThreeLines) {
    const std::string page =
        "<!DOCTYPE html>\n<html><head><style>h1 { color: red }</style></head><body>\n"
        "<nav><p>Navigation</p></nav>\n"
        "<main class=\"inhalt\">\n  <h1>Versionen</h1>\n  <ul>\n"
        "    <li>2026.05.25.5: Erste Version</li>\n  </ul>\n</main>\n"
        "<footer>Fuss</footer></body></html>\n";
    const std::string text = versions_text_from_html(page);
    // The nav, the footer and the style in head leave nothing behind. Indentation and blank lines
    // inside main vanish.
    const std::vector<std::string_view> expected = {"Versionen", RULE, "- 2026.05.25.5: Erste Version"};
    EXPECT_EQ(split_lines(text), expected);
    // No line feed follows the last item.
    EXPECT_EQ(text, "Versionen\n" + RULE + "\n- 2026.05.25.5: Erste Version");
}

// Pages far larger than the real one, each built so that an implementation that searches again from
// every candidate tag would need hours. Only the results are checked.
TEST(VersionsText, LargePagesConvertCompletely) {
    // 200000 nested div tags push the page past 5 MB, as asserted below.
    constexpr int DEPTH = 200000;
    constexpr int ITEMS = 100000;
    std::string nested = "<main>";
    for (int i = 0; i < DEPTH; ++i) nested += "<div class=\"v\">";
    nested += "<ul>\n";
    std::string nested_expected;
    for (int i = 0; i < ITEMS; ++i) {
        const std::string version = "Version 1." + std::to_string(i);
        nested += "<li class=\"eintrag\">" + version + "</li>\n";
        // Items are joined by line feeds, and the first has none before it.
        nested_expected += (i ? "\n- " : "- ") + version;
    }
    nested += "</ul>";
    for (int i = 0; i < DEPTH; ++i) nested += "</div>";
    nested += "</main>";

    std::string open_tags = "Text ";
    // A million "<li" starts with no closing '>' never form a tag, so the text stays exactly as
    // given.
    for (int i = 0; i < 1000000; ++i) open_tags += "<li";

    std::string scripts;
    std::string scripts_expected;
    for (int i = 0; i < 300000; ++i) {
        scripts += "<script>x";
        // Each unterminated script tag becomes a space and its "x" stays. After trimming this
        // gives "x x ... x".
        scripts_expected += i ? " x" : "x";
    }

    std::string near_mains;
    // Half a million "<mainly" starts are not main elements, so only the real main at the end is
    // used.
    for (int i = 0; i < 500000; ++i) near_mains += "<mainly";
    near_mains += "<main>Gefunden</main>";

    std::string main_without_end = "<main>";
    // With no closing main the whole page is used, and each "<main>" becomes a space between the
    // "a"s.
    for (int i = 0; i < 500000; ++i) main_without_end += "<main>a";

    struct Case {
        const char* name;
        const std::string& html;
        // An empty expected string marks the one case checked below by length and character set
        // instead of equality.
        std::string expected;
    };
    const Case cases[] = {
        {"5 MB of nested markup around 100000 list items", nested, nested_expected},
        {"a million tag starts without a >", open_tags, open_tags},
        {"300000 scripts without a closing tag", scripts, scripts_expected},
        {"500000 near misses before the main element", near_mains, "Gefunden"},
        {"500000 main elements without a closing tag", main_without_end, std::string()},
    };
    ASSERT_GT(nested.size(), 5u * 1024 * 1024);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string text = versions_text_from_html(c.html);
        if (c.expected.empty()) {
            // Every "<main>" became a space and every "a" stayed: "a a ... a".
            EXPECT_EQ(text.size(), 2u * 500000 - 1);
            EXPECT_EQ(text.find_first_not_of("a "), std::string::npos);
        } else {
            // EXPECT_TRUE rather than EXPECT_EQ keeps a failure from printing megabytes; only the
            // sizes and the first 80 characters are printed.
            EXPECT_TRUE(text == c.expected) << "sizes " << text.size() << " and " << c.expected.size()
                                            << ", starting " << text.substr(0, 80);
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Log viewer

class LogView : public DataFolderTest {
protected:
    // The primary log in the data folder, the only file the viewer reads or clears.
    std::filesystem::path log_file() const { return folders_.data_dir() / path_from_utf8(LOG_FILE); }
    // The same file name in the program folder; these tests check that it is never read or
    // changed.
    std::filesystem::path legacy_log() const { return folders_.program_dir() / path_from_utf8(LOG_FILE); }
    // A dated log name next to the primary one, used to show it is neither shown nor touched.
    std::filesystem::path rotated_log() const {
        return folders_.data_dir() / path_from_utf8("quarn-faehre-tray-lite-20260501-120000.log");
    }
};

TEST_F(LogView, WithoutAPrimaryLogSaysSoEvenWhenALegacyLogExists) {
    write_bytes(legacy_log(), "2026-05-25 07:04:00 START executable=x\r\n");
    write_bytes(rotated_log(), "2026-05-01 12:00:00 START executable=x\r\n");
    // Only the primary log counts. With it missing, the fixed NO_LOG_FILE_YET text is returned
    // even though other logs exist.
    EXPECT_EQ(log_view_text(), NO_LOG_FILE_YET);
}

TEST_F(LogView, ShowsThePrimaryLogDecodedWithLineFeeds) {
    struct Case {
        const char* name;
        std::string bytes;
        std::string expected;
    };
    const Case cases[] = {
        {"empty file", "", ""},
        {"CR LF becomes LF", "2026-05-25 07:04:00 START\r\n2026-05-25 07:04:01 CHECK_DONE\r\n",
         "2026-05-25 07:04:00 START\n2026-05-25 07:04:01 CHECK_DONE\n"},
        {"LF alone and a lone CR", "eins\nzwei\rdrei", "eins\nzwei\ndrei"},
        {"umlauts stay", "F\xC3\xA4hre \xE2\x80\x93 \xC3\x9C" "berfahrt\r\n", "F\xC3\xA4hre \xE2\x80\x93 \xC3\x9C" "berfahrt\n"},
        {"undecodable bytes become U+FFFD each",
         "a\xFF" "b\xC3(c\xE2\x82\r\n\xF0\x9F\x98",
         "a\xEF\xBF\xBD" "b\xEF\xBF\xBD(c\xEF\xBF\xBD\n\xEF\xBF\xBD"},
    };
    // Neither a newer legacy log nor a rotated one is shown instead.
    write_bytes(legacy_log(), "LEGACY\r\n");
    write_bytes(rotated_log(), "ROTATED\r\n");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write_bytes(log_file(), c.bytes);
        testing::set_age(log_file(), 0);
        testing::set_age(legacy_log(), 100);
        // CR LF and a lone CR both become LF, and each undecodable byte sequence becomes one
        // U+FFFD.
        EXPECT_EQ(log_view_text(), c.expected);
    }
}

TEST_F(LogView, UnreadableLogSaysWhy) {
    // A directory at the log's path makes reading fail.
    std::filesystem::create_directories(log_file());
    const std::string text = log_view_text();
    EXPECT_TRUE(text.starts_with("Logdatei konnte nicht gelesen werden: ")) << text;
    EXPECT_NE(text.find(path_to_utf8(log_file())), std::string::npos) << text;
    // The error text stays on a single line and names the path.
    EXPECT_EQ(text.find('\n'), std::string::npos) << text;
}

TEST_F(LogView, ClearLeavesOneLineRecordingTheClearingAndTouchesNoOtherLog) {
    write_bytes(log_file(), "2026-05-25 07:04:00 START executable=x\r\n2026-05-25 07:04:01 CHECK_DONE\r\n");
    write_bytes(rotated_log(), "2026-05-01 12:00:00 ROTATED\r\n");
    write_bytes(legacy_log(), "2026-05-20 12:00:00 LEGACY\r\n");

    clear_log();

    const std::string text = log_view_text();
    const auto lines = split_lines(text);
    ASSERT_EQ(lines.size(), 1u) << text;
    EXPECT_TRUE(lines[0].ends_with(" LOG_CLEARED")) << text;
    // Afterwards the log holds only the LOG_CLEARED event, written with CR LF as the next check
    // shows.
    EXPECT_EQ(logged_events(), std::vector<std::string>{"LOG_CLEARED"});
    EXPECT_TRUE(read_bytes(log_file()).ends_with(" LOG_CLEARED\r\n"));
    // The rotated log and the legacy log are left byte for byte.
    EXPECT_EQ(read_bytes(rotated_log()), "2026-05-01 12:00:00 ROTATED\r\n");
    EXPECT_EQ(read_bytes(legacy_log()), "2026-05-20 12:00:00 LEGACY\r\n");
}

TEST_F(LogView, ClearCreatesAMissingDataFolder) {
    // Clearing with no data folder recreates the folder and writes the single line.
    std::filesystem::remove_all(folders_.data_dir());
    clear_log();
    EXPECT_EQ(logged_events(), std::vector<std::string>{"LOG_CLEARED"});
    EXPECT_EQ(split_lines(log_view_text()).size(), 1u);
}

TEST_F(LogView, ClearRaisesWhenTheLogCannotBeEmptied) {
    struct Case {
        const char* name;
        std::function<void()> block;
    };
    const Case cases[] = {
        {"data folder blocked by a file", [&] { folders_.block_data_folder(); }},
        {"a folder where the log should be",
         [&] { write_bytes(log_file() / path_from_utf8("inhalt.txt"), "x"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts with no data folder and no legacy log, so the check below shows that
        // clearing did not fall back to writing the legacy file.
        std::filesystem::remove_all(folders_.data_dir());
        std::filesystem::remove(legacy_log());
        c.block();
        try {
            clear_log();
            // Reached only when clear_log returns normally.
            ADD_FAILURE() << "no error raised";
        } catch (const Error& e) {
            // The failure is a FileSystemError whose message fits on one line.
            EXPECT_EQ(e.kind(), "FileSystemError");
            EXPECT_EQ(e.message().find('\n'), std::string::npos);
        }
        // Nothing was recorded as cleared, not even in a fall-back location.
        EXPECT_FALSE(std::filesystem::exists(legacy_log()));
    }
}

}  // namespace
}  // namespace quarn
