/*
 * Tests how update discovery turns version text, a version page and a JSON manifest into an
 * UpdateInfo, and when a new update check is due. The version tests cover tuples of digit runs and
 * how they are ordered. The page tests cover the scan for 20xx.MM.DD.build words, on
 * multi-megabyte and adversarial pages too. The manifest tests cover field conversion, the
 * fallbacks to configured addresses and refusals. The discovery tests drive fetch_update_info
 * through FakeHttp, which records each request, and compare both the request sequence and the
 * UPDATE_ log lines: the manifest is asked first, and the version page only when that fails. The
 * due-rule tests fix the 28-day boundary, the strict stamp format and ages in real hours across a
 * summer-time change.
 */
#include "update/update_discovery.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/app_info.h"
#include "common/error.h"
#include "common/time_text.h"
#include "storage/config.h"
#include "storage/data_folder_fixture.h"

namespace quarn {
namespace {

using namespace std::chrono_literals;
using quarn::testing::logged_events;
using quarn::testing::TestFolders;

// The ceiling that the parse_positive_int cases expect oversized input to be clamped to, from
// floats, unsigned values and long digit text alike.
constexpr std::int64_t INT64_MAX_VALUE = std::numeric_limits<std::int64_t>::max();

// These three addresses are also the keys under which the FakeHttp tables are filled. A request to
// any other address therefore meets FakeHttp's 404 failure and shows up in the recorded requests.
const std::string MANIFEST_URL = "https://updates.quarn-davode.example/lite/update.json";
const std::string VERSION_URL = "https://updates.quarn-davode.example/lite/versionen.html";
const std::string SETUP_URL = "https://updates.quarn-davode.example/lite/Setup-konfiguriert.exe";

// A settings key whose update addresses differ from the built-in defaults, so that every address
// in a result or a request is known to come from the configuration.
class ConfiguredStore {
public:
    // Sets the three keys that update_info_from_manifest and fetch_update_info read. Each test
    // builds its own instance, so no configuration carries over between tests.
    ConfiguredStore() {
        store_.reg_set("UpdateManifestUrl", MANIFEST_URL);
        store_.reg_set("VersionUrl", VERSION_URL);
        store_.reg_set("SetupUrl", SETUP_URL);
    }
    // Read-only view for the functions under test. The store lives inside this object, so the
    // reference must not outlive it.
    const SettingsStore& get() const { return store_; }

private:
    MemorySettingsStore store_;
};

// On a parse failure it records a nonfatal failure naming the text and returns a default Json
// instead of throwing from value(). The case then still runs and fails on its own expectations.
Json json(const std::string& text) {
    const std::optional<Json> value = parse_json(text);
    EXPECT_TRUE(value.has_value()) << text;
    return value.value_or(Json());
}

// Compares field by field rather than with ==, so a mismatch names the exact field.
// manifest_over_https and setup_url_from_manifest are left out here and are checked by their own
// test.
void expect_info(const UpdateInfo& actual, const UpdateInfo& expected) {
    EXPECT_EQ(actual.source, expected.source);
    EXPECT_EQ(actual.manifest_url, expected.manifest_url);
    EXPECT_EQ(actual.version, expected.version);
    EXPECT_EQ(actual.setup_url, expected.setup_url);
    EXPECT_EQ(actual.setup_sha256, expected.setup_sha256);
    EXPECT_EQ(actual.setup_size, expected.setup_size);
    EXPECT_EQ(actual.standalone_url, expected.standalone_url);
    EXPECT_EQ(actual.standalone_sha256, expected.standalone_sha256);
    EXPECT_EQ(actual.standalone_size, expected.standalone_size);
}

// What a manifest that gives nothing but its version turns into.
UpdateInfo manifest_info(std::string version) {
    // With no address in the manifest, setup_url falls back to the configured SETUP_URL. Checksum
    // and sizes keep their defaults, and manifest_url records where the manifest came from.
    UpdateInfo info;
    info.source = "manifest";
    info.manifest_url = MANIFEST_URL;
    info.version = std::move(version);
    info.setup_url = SETUP_URL;
    return info;
}

// A version-page result carries no manifest_url and always uses the configured setup address.
UpdateInfo page_info(std::string version) {
    UpdateInfo info;
    info.source = "versionen_html";
    info.version = std::move(version);
    info.setup_url = SETUP_URL;
    return info;
}

// ---------------------------------------------------------------------------------------------
// Version numbers

TEST(VersionTuple, DigitRunsWithoutLeadingZeros) {
    struct Case {
        const char* name;
        std::string text;
        VersionTuple expected;
    };
    // Each maximal run of ASCII digits becomes one text element with its leading zeros stripped; a
    // run of only zeros keeps one "0". For example, "v2026-05-25 build 0007" has the runs 2026,
    // 05, 25 and 0007, which become 2026, 5, 25 and 7. Because elements stay text, a 30-digit run
    // survives whole.
    const Case cases[] = {
        {"program version", "2026.05.25.5", {"2026", "5", "25", "5"}},
        {"leading zeros anywhere", "2026.5.25.05", {"2026", "5", "25", "5"}},
        {"zeros keep one digit", "0.00.000", {"0", "0", "0"}},
        {"other separators and words", "v2026-05-25 build 0007", {"2026", "5", "25", "7"}},
        {"letters split runs", "1a2b3", {"1", "2", "3"}},
        {"no digits", "keine Version", {}},
        {"empty", "", {}},
        {"longer than any machine number", "2026.000123456789012345678901234567890",
         {"2026", "123456789012345678901234567890"}},
        {"non-ASCII digits are not digits", "\xEF\xBC\x92\xEF\xBC\x90.7", {"7"}},  // full-width "20"
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(version_tuple(c.text), c.expected);
    }
}

TEST(VersionTuple, ComparesElementByElementAndShorterPrefixIsSmaller) {
    struct Case {
        const char* name;
        std::string a;
        std::string b;
        int expected;  // sign of a against b
    };
    // Elements compare as numbers held in text. A longer stripped run is greater, so 20 nines are
    // less than the 21 digits of 10^20. Runs of equal length compare character by character. When
    // one tuple is a prefix of the other, the shorter one is smaller, so 2026.05.25 is less than
    // 2026.05.25.0.
    const Case cases[] = {
        {"leading zeros play no part", "2026.5.25.5", "2026.05.25.05", 0},
        {"10 is more than 9", "2026.05.25.10", "2026.05.25.9", 1},
        {"first unequal element decides", "2027.01.01.1", "2026.12.31.99", 1},
        {"prefix is smaller", "2026.05.25", "2026.05.25.0", -1},
        {"empty is smaller than anything", "", "0", -1},
        {"both empty", "abc", "", 0},
        {"a longer number is greater", "99999999999999999999", "100000000000000000000", -1},
        {"equal lengths compare digit by digit", "2026.123456789012345678901",
         "2026.123456789012345678902", -1},
        {"separators play no part", "2026-05-25/5", "2026.05.25.5", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Checking both orders shows the comparison is antisymmetric, which catches a sign error
        // in either direction. For the equal cases, 0 and -0 coincide.
        EXPECT_EQ(compare_version_tuples(version_tuple(c.a), version_tuple(c.b)), c.expected);
        EXPECT_EQ(compare_version_tuples(version_tuple(c.b), version_tuple(c.a)), -c.expected);
    }
}

TEST(VersionTuple, NewerOnlyWhenNotEmptyAndGreater) {
    struct Case {
        const char* name;
        std::string latest;
        std::string current;
        bool expected;
    };
    // The rows against APP_VERSION hold only while that version is at least 2026.05.25.5 and below
    // 2026.05.25.5.1. Under that condition .4 is older, .10 and a fifth element are newer, and the
    // same number written without zeros is not newer. An empty or digitless latest version is
    // never newer, even against an empty current one, while "1" against "" is.
    const Case cases[] = {
        {"same version written without zeros", "2026.5.25.5", APP_VERSION, false},
        {"the program's own version", APP_VERSION, APP_VERSION, false},
        {"build 10 after build 5", "2026.05.25.10", APP_VERSION, true},
        {"older", "2026.05.25.4", APP_VERSION, false},
        {"one more element", "2026.05.25.5.1", APP_VERSION, true},
        {"empty latest", "", APP_VERSION, false},
        {"empty latest against an empty current", "", "", false},
        {"a digit against nothing", "1", "", true},
        {"text without digits", "unbekannt", APP_VERSION, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(is_newer_version(c.latest, c.current), c.expected);
    }
}

// ---------------------------------------------------------------------------------------------
// The version page

TEST(LatestVersionFromHtml, WholeWordsHighestFirstOfEquals) {
    struct Case {
        const char* name;
        std::string page;
        std::optional<std::string> expected;
    };
    // A candidate is four dot-joined digit runs: a 20xx year, a two-digit month and a two-digit
    // day (not range-checked, since 20 passes as a month) and a build of any length. An ASCII
    // letter, digit or underscore on either side refuses it, but the scan carries on right after a
    // refusal. The greatest tuple wins, and among equal tuples the first one keeps its spelling,
    // so 2026.06.01.02 beats the later 2026.06.01.2. In 2020.20.20.2020.20.20.9 the build takes
    // 2020, and the rest, .20.20.9, cannot start a new candidate.
    const Case cases[] = {
        {"highest of three, 10 after 2",
         "<li>2026.05.25.5</li><li>2026.06.01.2</li><li>2026.06.01.10</li>", "2026.06.01.10"},
        {"in running text", "Version 2026.05.25.5 ist aktuell.", "2026.05.25.5"},
        {"alone, start to end", "2026.06.01.3", "2026.06.01.3"},
        {"glued between tags", "<td>2026.06.01.2</td><td>2026.06.01.1</td>", "2026.06.01.2"},
        {"inside an attribute", "<a href=\"setup-2026.07.01.4.exe\">", "2026.07.01.4"},
        {"after a colon and before a hyphen", "Stand:2026.06.01.2-final", "2026.06.01.2"},
        {"a leading v is glued", "v2026.09.01.1 und 2026.06.01.1", "2026.06.01.1"},
        {"a trailing letter is glued", "2026.09.01.1a und 2026.06.01.1", "2026.06.01.1"},
        {"a rejected one does not hide the next", "2026.09.01.5a 2026.06.01.1", "2026.06.01.1"},
        {"underscores are word characters", "_2026.09.01.1 2026.09.01.2_ 2026.06.01.1",
         "2026.06.01.1"},
        {"a digit in front", "12026.09.01.1 2026.06.01.1", "2026.06.01.1"},
        {"a failed start just before a version", "20.2026.06.01.1", "2026.06.01.1"},
        {"non-ASCII letters are no word characters", "\xC3\xBC" "2026.06.01.4\xC3\xA4", "2026.06.01.4"},
        {"a fifth element is left over", "2026.05.25.5.1", "2026.05.25.5"},
        {"versions joined by a dot", "2026.06.01.2.2026.06.01.3", "2026.06.01.3"},
        {"no overlaps: the build number takes the digits of the next",
         "2020.20.20.2020.20.20.9", "2020.20.20.2020"},
        {"the build number takes every digit", "2026.06.01.12345678901234567890 2026.06.01.9",
         "2026.06.01.12345678901234567890"},
        {"first of equal tuples", "2026.06.01.02 dann 2026.06.01.2", "2026.06.01.02"},
        {"the same version twice", "2026.06.01.2 und 2026.06.01.2", "2026.06.01.2"},
        {"a year outside 20xx", "1999.01.01.1 2100.01.01.1", std::nullopt},
        {"one-digit month", "2026.6.01.1", std::nullopt},
        {"three-digit day", "2026.06.001.1", std::nullopt},
        {"no build number", "2026.06.01. und 2026.06.01.x", std::nullopt},
        {"three elements only", "2026.06.01", std::nullopt},
        {"other separators", "2026-06-01-1 2026/06/01/1", std::nullopt},
        {"empty page", "", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(latest_version_from_html(c.page), c.expected);
    }
}

// Gives the decimal digit of value at place 10 or 1, so month 7 yields '0' and then '7'. Only
// values below 100 are meant.
char two_digit_char(int value, int place) { return static_cast<char>('0' + (value / place) % 10); }

// Writes year 2026, a zero-padded month and day, and an unpadded build; for example, (3, 9, 42)
// gives 2026.03.09.42. Every result is a form the page scan accepts.
std::string dated_version(int month, int day, int build) {
    std::string text = "2026.";
    text += two_digit_char(month, 10);
    text += two_digit_char(month, 1);
    text += '.';
    text += two_digit_char(day, 10);
    text += two_digit_char(day, 1);
    text += '.';
    text += std::to_string(build);
    return text;
}

TEST(LatestVersionFromHtml, LargePageWithThousandsOfVersionsAndDecoys) {
    // A version list of several megabytes. The winner comes twice (first with a leading zero); every
    // decoy would beat it if it counted.
    std::string page = "<html><body><table>\n";
    // Rows 0 to 5999 give months 1 to 12 and days 1 to 28 of 2026, all below the 2027 winner. Rows
    // 1500 and 4500 write the winner with and without a zero, so the expectation also checks that
    // the first spelling of equal tuples is kept.
    for (int row = 0; row < 6000; ++row) {
        std::string version = dated_version(row % 12 + 1, row % 28 + 1, row);
        if (row == 1500) version = "2027.01.15.03";
        if (row == 4500) version = "2027.01.15.3";
        page += "<tr><td>" + version + "</td><td>";
        // The filler holds a German date, a bare 2026 and other numbers that are not four-part
        // versions, so the scan meets many near misses on every row.
        page += std::string(400, 'x') + " Stand 20.05.2026, Fehler 2026 behoben, 20 % schneller";
        // Every hundredth row adds 2031 decoys. Each is refused for one reason: a glued v, a glued
        // letter, a glued underscore, a glued x, a one-digit month, a digit in front, or a missing
        // build.
        if (row % 100 == 0) {
            page += " v2031.01.01.1 2031.01.01.1a 2031.01.01.1_ x2031.01.01.1 2031.1.01.1 ";
            page += "12031.01.01.1 2031.01.01.";
        }
        page += "</td></tr>\n";
    }
    page += "</table></body></html>";
    // Makes sure the page really is several megabytes (6000 rows of over 400 bytes each), so that
    // a slow scan would be noticed.
    ASSERT_GT(page.size(), 2'500'000U);
    EXPECT_EQ(latest_version_from_html(page), "2027.01.15.03");
}

TEST(LatestVersionFromHtml, PagesThatWouldBeSlowForABacktrackingScan) {
    struct Case {
        const char* name;
        std::string page;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {"millions of starts that fail", [] {
             std::string page;
             for (int i = 0; i < 1'500'000; ++i) page += ".20";
             return page + " 2026.06.01.7";
         }(), "2026.06.01.7"},
        {"a build number of two million digits glued to a letter",
         "2099.12.31." + std::string(2'000'000, '9') + "x 2026.05.25.4", "2026.05.25.4"},
        {"a build number of a million digits",
         "2026.05.25.4 2026.05.25." + std::string(1'000'000, '1') + " 2026.05.25.5",
         "2026.05.25." + std::string(1'000'000, '1')},
    };
    // The two-million-digit build glued to x is refused as a whole word. The million-digit build
    // beats .4 and .5 because the longer digit run is greater, and the expected text shows that
    // the build is kept as text, not as a machine number.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(latest_version_from_html(c.page), c.expected);
    }
}

// ---------------------------------------------------------------------------------------------
// Whole numbers from a manifest

TEST(ParsePositiveInt, NumbersBooleansTextAndEverythingElse) {
    struct Case {
        const char* name;
        Json value;
        std::int64_t default_value;
        std::int64_t expected;
    };
    // Numbers are cut toward zero and negatives become 0. true and false give 1 and 0. Text is
    // trimmed of white space, including Unicode spaces, and may then hold only an optional sign
    // and ASCII digits. Anything else, including null, NaN, objects, arrays, units, fractions, hex
    // and exponents in text, gives the default. Overflow clamps to INT64_MAX and negative overflow
    // to 0. A default below zero is itself raised to 0.
    const Case cases[] = {
        {"whole number", 900, 0, 900},
        {"text holding a whole number", "900", 0, 900},
        {"text with sign and white space", " +900\t", 7, 900},
        {"text with Unicode white space", "\xC2\xA0" "900\xE3\x80\x80", 7, 900},
        {"fraction cut off", 900.7, 0, 900},
        {"negative number", -5, 0, 0},
        {"negative text", "-5", 7, 0},
        {"negative fraction", -0.9, 7, 0},
        {"fraction below one", 0.9, 7, 0},
        {"text with a unit", "900 KB", 0, 0},
        {"text with a unit, other default", "900 KB", 7, 7},
        {"text with a fraction", "9.5", 7, 7},
        {"text in hexadecimal", "0x10", 7, 7},
        {"text with an exponent", "1e3", 7, 7},
        {"text of non-ASCII digits", "\xD9\xA3", 7, 7},
        {"empty text", "", 7, 7},
        {"white space only", "  ", 7, 7},
        {"sign only", "+", 7, 7},
        {"true", true, 7, 1},
        {"false", false, 7, 0},
        {"null", nullptr, 7, 7},
        {"object", Json::object({{"size", 900}}), 7, 7},
        {"array", Json::array({900}), 7, 7},
        {"huge float", 1e300, 0, INT64_MAX_VALUE},
        {"just beyond 64 bits as float", 9223372036854775808.0, 0, INT64_MAX_VALUE},
        {"huge negative float", -1e300, 7, 0},
        {"largest unsigned", std::numeric_limits<std::uint64_t>::max(), 0, INT64_MAX_VALUE},
        {"largest signed", INT64_MAX_VALUE, 0, INT64_MAX_VALUE},
        {"huge text", "99999999999999999999999", 0, INT64_MAX_VALUE},
        {"huge negative text", "-99999999999999999999999", 7, 0},
        {"not a number", std::nan(""), 7, 7},
        {"negative default", nullptr, -3, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(parse_positive_int(c.value, c.default_value), c.expected);
    }
    // Without a default argument, unreadable text gives 0, so the default is 0.
    EXPECT_EQ(parse_positive_int(Json("12")), 12);
    EXPECT_EQ(parse_positive_int(Json("zwoelf")), 0);
}

TEST(ParsePositiveInt, SizesAsTheManifestParserDeliversThem) {
    // Numbers as they come out of the JSON reader: integer, unsigned and float kinds.
    struct Case {
        const char* text;
        std::int64_t expected;
    };
    // These values go through parse_json, so each number's stored kind comes from the JSON reader.
    // 18446744073709551615 fits only an unsigned number and 1e30 only a float; both clamp to
    // INT64_MAX.
    const Case cases[] = {
        {"900", 900},
        {"900.7", 900},
        {"-5", 0},
        {"18446744073709551615", INT64_MAX_VALUE},
        {"1e30", INT64_MAX_VALUE},
        {"\"900\"", 900},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parse_positive_int(json(c.text)), c.expected);
    }
}

// ---------------------------------------------------------------------------------------------
// Manifest to record

TEST(UpdateInfoFromManifest, FieldsFromTheManifestWithTheConfiguredFallbacks) {
    struct Case {
        const char* name;
        std::string manifest;
        UpdateInfo expected;
    };
    // The record expected from the padded manifest. URL and version are trimmed, both checksums
    // are trimmed and upper-cased, the text size "900" becomes 900, and notes is ignored.
    UpdateInfo full = manifest_info("2026.06.01.2");
    full.setup_url = "https://cdn.example/Setup.exe";
    full.setup_sha256 = "0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF";
    full.setup_size = 123456;
    full.standalone_url = "https://cdn.example/Lite.exe";
    full.standalone_sha256 = "ABCDEF";
    full.standalone_size = 900;

    // A setup given as bare text is ignored, so the configured SETUP_URL stays. The standalone
    // size 5.9 is cut to 5.
    UpdateInfo standalone_only = manifest_info("2026.06.01.2");
    standalone_only.standalone_url = "https://cdn.example/Lite.exe";
    standalone_only.standalone_size = 5;

    // Non-text JSON in a text field is read as its JSON text: version 2026 becomes "2026", url 42
    // becomes "42" and sha256 1234 becomes "1234". The size true becomes 1.
    UpdateInfo converted = manifest_info("2026");
    converted.setup_url = "42";
    converted.setup_sha256 = "1234";
    converted.setup_size = 1;

    // A downloads, setup or standalone member that is not an object is ignored. Address values
    // that are null, false, 0, -0.0, empty or blank count as absent and leave the configured
    // address in place, unlike the 42 read as text below. A sha256 of false adds no checksum.
    const Case cases[] = {
        {"only a version", R"({"version": "2026.06.01.2"})", manifest_info("2026.06.01.2")},
        {"everything, padded and in lower case",
         "{\"version\": \" 2026.06.01.2\\n\", \"notes\": \"ignoriert\", \"downloads\": {"
         "\"setup\": {\"url\": \"\\t https://cdn.example/Setup.exe \", "
         "\"sha256\": \"\\u00a00123456789abcdef0123456789ABCDEF0123456789abcdef0123456789abcdef \", "
         "\"size\": 123456}, "
         "\"standalone\": {\"url\": \"https://cdn.example/Lite.exe\", \"sha256\": \"abcDEF\", "
         "\"size\": \"900\"}}}",
         full},
        {"downloads is an array", R"({"version": "2026.06.01.2", "downloads": [1, 2]})",
         manifest_info("2026.06.01.2")},
        {"downloads is text", R"({"version": "2026.06.01.2", "downloads": "https://cdn.example/"})",
         manifest_info("2026.06.01.2")},
        {"downloads is null", R"({"version": "2026.06.01.2", "downloads": null})",
         manifest_info("2026.06.01.2")},
        {"setup is text, standalone an object",
         R"({"version": "2026.06.01.2", "downloads": {"setup": "https://cdn.example/Setup.exe",
             "standalone": {"url": "https://cdn.example/Lite.exe", "size": 5.9}}})",
         standalone_only},
        {"setup and standalone are arrays",
         R"({"version": "2026.06.01.2", "downloads": {"setup": [], "standalone": [{"url": "x"}]}})",
         manifest_info("2026.06.01.2")},
        {"setup address null", R"({"version": "2026.06.01.2", "downloads": {"setup": {"url": null}}})",
         manifest_info("2026.06.01.2")},
        {"setup address false", R"({"version": "2026.06.01.2", "downloads": {"setup": {"url": false}}})",
         manifest_info("2026.06.01.2")},
        {"setup address 0", R"({"version": "2026.06.01.2", "downloads": {"setup": {"url": 0}}})",
         manifest_info("2026.06.01.2")},
        {"setup address -0.0",
         R"({"version": "2026.06.01.2", "downloads": {"setup": {"url": -0.0, "sha256": false}}})",
         manifest_info("2026.06.01.2")},
        {"setup address empty", R"({"version": "2026.06.01.2", "downloads": {"setup": {"url": ""}}})",
         manifest_info("2026.06.01.2")},
        {"setup address white space",
         "{\"version\": \"2026.06.01.2\", \"downloads\": {\"setup\": {\"url\": \" \\u3000\\t\"}}}",
         manifest_info("2026.06.01.2")},
        {"negative and textual sizes",
         R"({"version": "2026.06.01.2", "downloads": {"setup": {"size": -5},
             "standalone": {"size": "900 KB"}}})",
         manifest_info("2026.06.01.2")},
        {"other JSON values in text members read as their JSON text",
         R"({"version": 2026, "downloads": {"setup": {"url": 42, "sha256": 1234, "size": true}}})",
         converted},
        {"version as a fraction", R"({"version": 2026.5})", manifest_info("2026.5")},
    };
    // One store serves all cases, because update_info_from_manifest only reads it.
    const ConfiguredStore store;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        expect_info(update_info_from_manifest(json(c.manifest), store.get()), c.expected);
    }
}

TEST(UpdateInfoFromManifest, AVersionThatIsNoVersionIsUnusable) {
    // By these rows, a usable version is dotted digit runs, optionally followed by a suffix that
    // is glued on or joined by one hyphen, such as beta2 or rc1. Blanks, control characters, a
    // leading v or dot, an empty part, a long hyphenated suffix and non-ASCII letters make a
    // version unusable.
    const struct {
        const char* version;
        bool usable;
    } cases[] = {
        {"2026.06.01.2", true},
        {"2026.6.1.10", true},
        {"7", true},
        {"2026.06.01.2-beta2", true},
        {"2026.06.01.2rc1", true},
        {"9 has_update=False", false},
        {"2026.06.01.2\r\nFAKE_EVENT", false},
        {"v2026.06.01.2", false},
        {".2026", false},
        {"2026..06", false},
        {"2026.06.01.2-a-very-long-suffix-of-text", false},
        {"2026.06.01.2 beta", false},
        {"2026.06.01.2-\xC3\xA4", false},
    };
    const ConfiguredStore store;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.version);
        EXPECT_EQ(is_usable_version(c.version), c.usable);
        // The manifest is built in code, not parsed, so the version text reaches the reader
        // exactly, control characters included.
        Json manifest = Json::object();
        manifest["version"] = c.version;
        // Usable versions come back unchanged; unusable ones must raise instead of returning a
        // record.
        if (c.usable) {
            EXPECT_EQ(update_info_from_manifest(manifest, store.get()).version, c.version);
            continue;
        }
        // If no error is raised, control reaches ADD_FAILURE. The catch checks the error kind, the
        // message prefix and the quoted field.
        try {
            update_info_from_manifest(manifest, store.get());
            ADD_FAILURE() << "no error raised";
        } catch (const Error& e) {
            EXPECT_EQ(e.kind(), "UpdateError");
            EXPECT_TRUE(e.message().starts_with("Update-Manifest enthaelt keine brauchbare Version: ")) << e.message();
            // The version's text, quoted as one field: no blank, no line break.
            const std::string quoted = e.message().substr(e.message().find(": ") + 2);
            EXPECT_EQ(quoted.find_first_of(" \r\n"), std::string::npos) << quoted;
        }
    }
}

TEST(UpdateInfoFromManifest, WithoutAVersionItRaises) {
    // Each of these has no version as the reader sees it. The version is absent, falsy (null,
    // false, 0, 0.0), blank after trimming Unicode space, an array or an object, or under a key
    // with a capital V, or the manifest is not an object at all. All of them raise the same
    // message, which differs from the one for an unusable version.
    const char* const manifests[] = {
        R"({"downloads": {"setup": {"url": "https://cdn.example/Setup.exe"}}})",
        R"({"version": null})",
        R"({"version": false})",
        R"({"version": 0})",
        R"({"version": 0.0})",
        R"({"version": ""})",
        "{\"version\": \" \\t\\n\\u00a0\"}",
        R"({"version": []})",
        R"({"version": {}})",
        R"({"Version": "2026.06.01.2"})",
        R"(["2026.06.01.2"])",
        R"("2026.06.01.2")",
    };
    const ConfiguredStore store;
    for (const char* manifest : manifests) {
        SCOPED_TRACE(manifest);
        try {
            update_info_from_manifest(json(manifest), store.get());
            ADD_FAILURE() << "no error raised";
        } catch (const Error& e) {
            EXPECT_EQ(e.message(), "Update-Manifest enthaelt keine Version.");
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Discovery

struct Request {
    // One recorded fetch call. The defaulted == lets tests compare whole request sequences,
    // timeouts and cache flags included.
    std::string url;
    int timeout_seconds;
    bool no_cache;
    friend bool operator==(const Request&, const Request&) = default;
};

// gtest finds this overload by argument-dependent lookup and uses it to show a Request readably in
// failure messages.
void PrintTo(const Request& r, std::ostream* os) {
    *os << r.url << " (" << r.timeout_seconds << " s, no_cache=" << r.no_cache << ")";
}

// Answers each address from a table; an address without an answer fails as the real client fails
// on a 404. Records every request.
class FakeHttp : public HttpClient {
public:
    // kind and message are passed to Error unchanged, so a test can imitate any error the real
    // client raises.
    struct Failure {
        std::string kind;
        std::string message;
    };

    // The request is recorded before any answer, so failed requests count too. A failure entry
    // takes precedence over a page for the same address; any other address becomes an
    // HttpStatusError 404.
    std::string fetch(const std::string& url, int timeout_seconds, bool no_cache) override {
        requests.push_back({url, timeout_seconds, no_cache});
        if (const auto it = failures.find(url); it != failures.end()) {
            throw Error(it->second.kind, it->second.message);
        }
        if (const auto it = pages.find(url); it != pages.end()) return it->second;
        throw Error("HttpStatusError", "HTTP-Status 404 (Not Found) bei " + url);
    }

    std::map<std::string, std::string> pages;
    std::map<std::string, Failure> failures;
    std::vector<Request> requests;
};

// What fetch_update_info is expected to send: the manifest with a 20 s timeout and no_cache set,
// the version page with 20 s and caching allowed.
const Request MANIFEST_REQUEST{MANIFEST_URL, 20, true};
const Request PAGE_REQUEST{VERSION_URL, 20, false};

// The greatest accepted version on this page is 2026.06.01.10, since v2099.01.01.1 is glued to its
// v and refused. That is why every fallback to the page expects 2026.06.01.10.
const std::string VERSION_PAGE =
    "<html><body><h1>Versionen</h1><ul><li>2026.05.25.5</li><li>2026.06.01.2</li>"
    "<li>2026.06.01.10</li><li>v2099.01.01.1</li></ul></body></html>";

TEST(FetchUpdateInfo, ManifestFirstThenTheVersionPage) {
    struct Case {
        const char* name;
        std::optional<std::string> manifest;  // no value: the manifest request fails with a time-out
        std::string page;
        UpdateInfo expected;
        std::vector<Request> requests;
        std::vector<std::string> log;
    };
    UpdateInfo with_setup = manifest_info("2026.06.01.2");
    with_setup.setup_url = "https://cdn.example/Setup.exe";
    with_setup.setup_sha256 = "ABCDEF";
    with_setup.setup_size = 4096;

    // A manifest that parses as an object and has a version ends discovery after one request. A
    // manifest that is an array, not JSON, blank in its version or unreachable is logged as
    // UPDATE_MANIFEST_FAILED, and the version page is asked next. An array is reported as not
    // being an object before any version is looked for.
    const Case cases[] = {
        {"a usable manifest",
         R"({"version": "2026.06.01.2", "downloads": {"setup": {"url": "https://cdn.example/Setup.exe",
             "sha256": "abcdef", "size": 4096}}})",
         VERSION_PAGE, with_setup, {MANIFEST_REQUEST},
         {"UPDATE_MANIFEST_OK version=2026.06.01.2 setup_size=4096"}},
        {"a manifest with only a version", R"({"version": "2026.05.25.5"})", VERSION_PAGE,
         manifest_info("2026.05.25.5"), {MANIFEST_REQUEST},
         {"UPDATE_MANIFEST_OK version=2026.05.25.5 setup_size=0"}},
        {"a manifest that is an array", R"([{"version": "2026.07.01.1"}])", VERSION_PAGE,
         page_info("2026.06.01.10"), {MANIFEST_REQUEST, PAGE_REQUEST},
         {"UPDATE_MANIFEST_FAILED error=Update-Manifest ist kein JSON-Objekt."}},
        {"a manifest with an empty version", R"({"version": " ", "downloads": {}})", VERSION_PAGE,
         page_info("2026.06.01.10"), {MANIFEST_REQUEST, PAGE_REQUEST},
         {"UPDATE_MANIFEST_FAILED error=Update-Manifest enthaelt keine Version."}},
        {"a manifest that is no JSON", "<html>Wartungsarbeiten</html>", VERSION_PAGE,
         page_info("2026.06.01.10"), {MANIFEST_REQUEST, PAGE_REQUEST},
         {"UPDATE_MANIFEST_FAILED error=Update-Manifest ist kein gueltiges JSON."}},
        {"an unreachable manifest", std::nullopt, VERSION_PAGE, page_info("2026.06.01.10"),
         {MANIFEST_REQUEST, PAGE_REQUEST},
         {"UPDATE_MANIFEST_FAILED error=Zeitueberschreitung bei " + MANIFEST_URL + " nach 20 s"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case builds its own folders, store and client. The exact log expectation relies on
        // the log holding only this case's events.
        const TestFolders folders;
        const ConfiguredStore store;
        FakeHttp http;
        if (c.manifest) {
            http.pages[MANIFEST_URL] = *c.manifest;
        } else {
            // The error message holds a line break, but the expected log line has a space in its
            // place, so an error is logged on one line.
            http.failures[MANIFEST_URL] = {"TimeoutError",
                                           "Zeitueberschreitung bei " + MANIFEST_URL + "\nnach 20 s"};
        }
        http.pages[VERSION_URL] = c.page;

        expect_info(fetch_update_info(http, store.get()), c.expected);
        EXPECT_EQ(http.requests, c.requests);
        EXPECT_EQ(logged_events("UPDATE_"), c.log);
    }
}

// The manifest vouches for the setup with its checksum only when it was asked for over https (the
// client never follows a redirect from https to http); the version page never does. Whether the
// setup address is the manifest's own decides how the offer may open it.
TEST(FetchUpdateInfo, RecordsTheManifestsSchemeAndWhoseSetupAddressItIs) {
    // with_setup vouches only when fetched over https. without_setup keeps the configured address
    // but still vouches over https, because its checksum came with the manifest. without_sha never
    // vouches.
    const std::string with_setup =
        R"({"version": "2026.06.01.2", "downloads": {"setup": {"url": "https://cdn.example/Setup.exe",
            "sha256": "abcdef"}}})";
    const std::string without_setup = R"({"version": "2026.06.01.2", "downloads": {"setup": {"sha256": "abcdef"}}})";
    const std::string without_sha = R"({"version": "2026.06.01.2", "downloads": {"setup": {"url": "https://cdn.example/Setup.exe"}}})";
    const struct {
        const char* name;
        std::string manifest_url;
        std::optional<std::string> manifest;  // no value: unreachable, the version page answers
        bool over_https;
        bool setup_from_manifest;
        bool vouches;
    } cases[] = {
        {"https", "https://127.0.0.1:9/update.json", with_setup, true, true, true},
        {"scheme in capitals", "HTTPS://127.0.0.1:9/update.json", with_setup, true, true, true},
        {"http", "http://127.0.0.1:9/update.json", with_setup, false, true, false},
        {"a scheme that only starts like https", "httpsx://127.0.0.1:9/update.json", with_setup, false, true, false},
        {"https without a setup address", "https://127.0.0.1:9/update.json", without_setup, true, false, true},
        {"https without a checksum", "https://127.0.0.1:9/update.json", without_sha, true, true, false},
        {"the version page", "https://127.0.0.1:9/update.json", std::nullopt, false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const TestFolders folders;
        MemorySettingsStore store;
        store.reg_set("UpdateManifestUrl", c.manifest_url);
        store.reg_set("VersionUrl", VERSION_URL);
        store.reg_set("SetupUrl", SETUP_URL);
        FakeHttp http;
        // The page row sets no manifest, so FakeHttp answers with a 404 and the result comes from
        // the version page: not over https, address not from the manifest, and no vouching.
        if (c.manifest) http.pages[c.manifest_url] = *c.manifest;
        http.pages[VERSION_URL] = VERSION_PAGE;
        const UpdateInfo info = fetch_update_info(http, store);
        EXPECT_EQ(info.manifest_over_https, c.over_https);
        EXPECT_EQ(info.setup_url_from_manifest, c.setup_from_manifest);
        EXPECT_EQ(setup_sha256_vouches(info), c.vouches);
        // Without a manifest setup address, the configured SETUP_URL is what the result carries.
        if (!c.setup_from_manifest) {
            EXPECT_EQ(info.setup_url, SETUP_URL);
        }
    }
}

// A manifest's version is the server's text: in the log it stays on its one line.
TEST(FetchUpdateInfo, TheVersionCannotForgeALogEntry) {
    // The manifest version holds CR, LF, blanks and a trailing vertical tab, so the version is
    // refused and the page's 2026.06.01.1 is used.
    const TestFolders folders;
    const ConfiguredStore store;
    FakeHttp http;
    // Refused as no version, quoted as one field; the version page answers instead.
    http.pages[MANIFEST_URL] = R"({"version": "2026.06.01.2\r\n2026-01-01 00:00:00 FAKE_EVENT\u000b"})";
    http.pages[VERSION_URL] = "<p>2026.06.01.1</p>";
    const UpdateInfo info = fetch_update_info(http, store.get());
    EXPECT_EQ(info.version, "2026.06.01.1");
    // In the logged field the vertical tab is gone, and each blank and each of CR and LF has
    // become an underscore. So "2026.06.01.2\r\n2026-01-01 00:00:00" turns into
    // 2026.06.01.2__2026-01-01_00:00:00, and no forged event line can appear.
    EXPECT_EQ(logged_events("UPDATE_MANIFEST"),
              std::vector<std::string>{"UPDATE_MANIFEST_FAILED error=Update-Manifest enthaelt keine brauchbare Version: "
                                       "2026.06.01.2__2026-01-01_00:00:00_FAKE_EVENT"});
}

// Only http and https addresses with a host are web addresses; paths, shares and other schemes are
// not, however their letters are written.
TEST(IsWebAddress, HttpAndHttpsWithAHostOnly) {
    // The scheme is matched without regard to case and must be exactly http or https, followed by
    // exactly two slashes. A host is required, so an empty host, a bare port, bare user info or
    // empty brackets fail. White space or a control character anywhere fails, even at the start.
    // Backslash, UNC and drive paths fail, as do all other schemes.
    const struct {
        const char* address;
        bool web;
    } cases[] = {
        {"https://127.0.0.1:9/QUARNDavodeSetup.exe", true},
        {"http://127.0.0.1/", true},
        {"HTTPS://Example.ORG/x?y=1#z", true},
        {"hTTp://127.0.0.1", true},
        {"https://user@127.0.0.1:8443/setup.exe", true},
        {"https://[::1]:9/setup.exe", true},
        {"", false},
        {"https://", false},
        {"https:///setup.exe", false},
        {"https://:443/setup.exe", false},
        {"https://user@/setup.exe", false},
        {"https://[]/", false},
        {"https:setup.exe", false},
        {"https:/127.0.0.1/setup.exe", false},
        {"https:\\\\server\\share\\setup.exe", false},
        {"\\\\server\\share\\setup.exe", false},
        {"//server/share/setup.exe", false},
        {"C:\\Users\\x\\setup.exe", false},
        {"C:/Users/x/setup.exe", false},
        {"setup.exe", false},
        {"file:///C:/Windows/System32/calc.exe", false},
        {"FILE://server/share/setup.exe", false},
        {"javascript:alert(1)", false},
        {"JavaScript://127.0.0.1/%0aalert(1)", false},
        {"ftp://127.0.0.1/setup.exe", false},
        {"ms-settings:privacy", false},
        {"httpx://127.0.0.1/", false},
        {" https://127.0.0.1/", false},
        {"https://127.0.0.1/a b", false},
        {"https://127.0.0.1/\r\n2026-01-01 00:00:00 FAKE", false},
        {"\thttps://127.0.0.1/", false},
        {"java\nscript:alert(1)", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        EXPECT_EQ(is_web_address(c.address), c.web);
    }
}

TEST(FetchUpdateInfo, FailsWhenNeitherSourceHasAVersion) {
    struct Case {
        const char* name;
        std::optional<std::string> page;  // no value: the page request fails
        std::string kind;
        std::string message;
    };
    // The manifest's version is null in every row. A page with no accepted version (one glued to
    // v, one without a build) raises an UpdateError, while a failing page request passes its own
    // error through unchanged.
    const Case cases[] = {
        {"a page without a version", "<p>Version v2026.06.01.2 folgt 2026.06.01.</p>", "UpdateError",
         "Keine Versionsinformation gefunden."},
        {"an empty page", "", "UpdateError", "Keine Versionsinformation gefunden."},
        {"an unreachable page", std::nullopt, "ConnectionError",
         "Verbindung zu updates.quarn-davode.example fehlgeschlagen (12029)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const TestFolders folders;
        const ConfiguredStore store;
        FakeHttp http;
        http.pages[MANIFEST_URL] = R"({"version": null})";
        if (c.page) {
            http.pages[VERSION_URL] = *c.page;
        } else {
            http.failures[VERSION_URL] = {c.kind, c.message};
        }
        try {
            fetch_update_info(http, store.get());
            ADD_FAILURE() << "no error raised";
        } catch (const Error& e) {
            EXPECT_EQ(e.kind(), c.kind);
            EXPECT_EQ(e.message(), c.message);
        }
        // Both requests are made in every case, manifest first, and only the manifest failure is
        // logged.
        EXPECT_EQ(http.requests, (std::vector<Request>{MANIFEST_REQUEST, PAGE_REQUEST}));
        EXPECT_EQ(logged_events("UPDATE_"),
                  std::vector<std::string>{"UPDATE_MANIFEST_FAILED error=Update-Manifest enthaelt keine Version."});
    }
}

// Addresses are read from the store at each call, so changing them between calls changes the next
// request and its result.
TEST(FetchUpdateInfo, ReadsTheAddressesAtEachCall) {
    const TestFolders folders;
    MemorySettingsStore store;  // nothing configured: the built-in defaults
    FakeHttp http;
    // With nothing set, config_value gives the built-in default, so the test needs no knowledge of
    // what that default is.
    const std::string default_manifest = config_value(store, "UpdateManifestUrl");
    http.pages[default_manifest] = R"({"version": "2026.06.01.2"})";
    UpdateInfo info = fetch_update_info(http, store);
    EXPECT_EQ(info.manifest_url, default_manifest);
    EXPECT_EQ(info.setup_url, config_value(store, "SetupUrl"));

    // The first call's addresses are not kept: after these settings change, the next call asks for
    // MANIFEST_URL and reports SETUP_URL.
    store.reg_set("UpdateManifestUrl", MANIFEST_URL);
    store.reg_set("SetupUrl", SETUP_URL);
    http.pages[MANIFEST_URL] = R"({"version": "2026.06.01.3"})";
    info = fetch_update_info(http, store);
    EXPECT_EQ(info.manifest_url, MANIFEST_URL);
    EXPECT_EQ(info.version, "2026.06.01.3");
    EXPECT_EQ(info.setup_url, SETUP_URL);
    EXPECT_EQ(http.requests, (std::vector<Request>{{default_manifest, 20, true}, MANIFEST_REQUEST}));
}

// ---------------------------------------------------------------------------------------------
// The due rule

std::chrono::system_clock::time_point utc(int year, unsigned month, unsigned day, int hour = 0,
                                          int minute = 0) {
    // sys_days counts days of the UTC calendar, so the instant does not depend on the local time
    // zone.
    return std::chrono::sys_days{std::chrono::year{year} / std::chrono::month{month} / std::chrono::day{day}} +
           std::chrono::hours{hour} + std::chrono::minutes{minute};
}

// Differs from the "missing" case's state only by the stamp key, so each due answer comes from the
// stamp alone.
StateDocument checked_at(Json value) {
    StateDocument state = Json::object();
    state["fingerprint"] = "f";
    state["last_update_checked_at"] = std::move(value);
    return state;
}

TEST(LastUpdateCheckDue, TwentyEightDaysAfterTheLastCheckExactly) {
    // The stamp is what the program writes for a moment; `now` is that moment plus an age, so the
    // boundary holds in whatever time zone the test runs (early June has no clock change anywhere).
    const auto checked = utc(2026, 6, 10, 10, 0);
    // The stamp is written as local wall-clock text through to_local_time, and
    // last_update_check_due must read it back in the same zone for the boundary to fall exactly at
    // checked plus 28 days.
    const StateDocument state = checked_at(format_timestamp(to_local_time(checked)));
    struct Case {
        const char* name;
        std::chrono::system_clock::duration age;
        bool expected;
    };
    // Due from exactly 28 × 24 hours of age, and not a microsecond before. A stamp in the future
    // is not due, however far ahead it lies.
    const Case cases[] = {
        {"just checked", 0s, false},
        {"27 days", 27 * 24h, false},
        {"one second short of 28 days", 28 * 24h - 1s, false},
        {"a microsecond short of 28 days", 28 * 24h - 1us, false},
        {"28 days", 28 * 24h, true},
        {"28 days and a second", 28 * 24h + 1s, true},
        {"a year", 365 * 24h, true},
        {"one second in the future", -1s, false},
        {"a month in the future", -30 * 24h, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(last_update_check_due(state, checked + c.age), c.expected);
    }
}

TEST(LastUpdateCheckDue, DueWithoutAStampInTheExactForm) {
    // Each `now` lies a day or two after what a lenient reader would make of the stamp (month 13 as
    // next January, June 31 as July 1, ...), so only the strict reading says "due".
    struct Case {
        const char* name;
        StateDocument state;
        std::chrono::system_clock::time_point now;
        bool expected;
    };
    // june_12 is two days after the recent stamp, far short of 28 days, so a due answer in a
    // june_12 row can only come from the stamp being refused.
    const auto june_12 = utc(2026, 6, 12, 12);
    const Case cases[] = {
        {"a recent stamp", checked_at("2026-06-10 12:00:00"), june_12, false},
        {"a leap day", checked_at("2028-02-29 12:00:00"), utc(2028, 3, 2, 12), false},
        {"missing", Json::object({{"fingerprint", "f"}}), june_12, true},
        {"null", checked_at(nullptr), june_12, true},
        {"empty", checked_at(""), june_12, true},
        {"a number", checked_at(20260610120000), june_12, true},
        {"true", checked_at(true), june_12, true},
        {"an object", checked_at(Json::object({{"at", "2026-06-10 12:00:00"}})), june_12, true},
        {"a state that is no object", Json::array({"2026-06-10 12:00:00"}), june_12, true},
        {"a state that is null", Json(), june_12, true},
        {"leading space", checked_at(" 2026-06-10 12:00:00"), june_12, true},
        {"trailing space", checked_at("2026-06-10 12:00:00 "), june_12, true},
        {"trailing line break", checked_at("2026-06-10 12:00:00\n"), june_12, true},
        {"ISO separator", checked_at("2026-06-10T12:00:00"), june_12, true},
        {"without seconds", checked_at("2026-06-10 12:00"), june_12, true},
        {"with microseconds", checked_at("2026-06-10 12:00:00.000001"), june_12, true},
        {"one-digit month", checked_at("2026-6-10 12:00:00"), june_12, true},
        {"slashes", checked_at("2026/06/10 12:00:00"), june_12, true},
        {"German date form", checked_at("10.06.2026 12:00:00"), june_12, true},
        {"a letter among the digits", checked_at("2026-06-10 12:0O:00"), june_12, true},
        {"hour 24", checked_at("2026-06-11 24:00:00"), june_12, true},
        {"minute 60", checked_at("2026-06-11 12:60:00"), june_12, true},
        {"second 60", checked_at("2026-06-11 12:00:60"), june_12, true},
        {"day 0", checked_at("2026-06-00 12:00:00"), june_12, true},
        {"June 31", checked_at("2026-06-31 12:00:00"), utc(2026, 7, 2, 12), true},
        {"February 29 of a common year", checked_at("2026-02-29 12:00:00"), utc(2026, 3, 2, 12), true},
        {"month 13", checked_at("2026-13-01 00:00:00"), utc(2027, 1, 2, 12), true},
        {"year 0", checked_at("0000-01-01 00:00:00"), june_12, true},
        {"long ago", checked_at("0001-01-01 00:00:00"), june_12, true},
        {"before 1970", checked_at("1969-12-31 23:59:59"), june_12, true},
        {"far in the future", checked_at("9999-12-31 23:59:59"), june_12, false},
        {"after the year 3000", checked_at("3001-01-01 00:00:00"), june_12, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(last_update_check_due(c.state, c.now), c.expected);
    }
}

#if !defined(_WIN32)
// Points the C library's local time at a rule of its own while the object lives.
class ScopedTimeZone {
public:
    // Saves TZ if it is set, then sets the rule and calls tzset so the C library reads it again.
    // The destructor restores the saved value or removes TZ, and calls tzset again.
    explicit ScopedTimeZone(const char* rule) {
        if (const char* old = std::getenv("TZ")) saved_ = old;
        ::setenv("TZ", rule, 1);
        ::tzset();
    }
    // Copying is removed so that exactly one object restores the zone it replaced.
    ScopedTimeZone(const ScopedTimeZone&) = delete;
    ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;
    ~ScopedTimeZone() {
        if (saved_) {
            ::setenv("TZ", saved_->c_str(), 1);
        } else {
            ::unsetenv("TZ");
        }
        ::tzset();
    }

private:
    // Empty when TZ was unset, which the destructor tells apart from a TZ that was set but empty.
    std::optional<std::string> saved_;
};
#endif

TEST(LastUpdateCheckDue, AgeInRealHoursAcrossTheChangeToSummerTime) {
#if defined(_WIN32)
    // The test body is compiled only off Windows; on Windows the test only skips.
    GTEST_SKIP() << "the C runtime's time zone cannot be switched inside the process here";
#else
    // Central European rules: summer time from 2026-03-29. The stamp 12:00 winter time is 11:00 UTC;
    // 28 × 24 hours later it is 13:00 summer time, although the wall clock shows 12:00 an hour
    // earlier.
    const ScopedTimeZone zone("CET-1CEST,M3.5.0,M10.5.0/3");
    // 12:00 local time on 2026-03-20 under CET is 11:00 UTC, so 28 days of real time end at 11:00
    // UTC on 2026-04-17.
    const StateDocument state = checked_at("2026-03-20 12:00:00");
    struct Case {
        const char* name;
        std::chrono::system_clock::time_point now;
        bool expected;
    };
    const Case cases[] = {
        {"12:00 on the wall clock, 27 days 23 hours later", utc(2026, 4, 17, 10), false},
        {"one second short of 28 days", utc(2026, 4, 17, 11) - 1s, false},
        {"28 days", utc(2026, 4, 17, 11), true},
    };
    // Confirms the zone took effect: 10:00 UTC on April 17 reads as 12:00 summer time, the stamp's
    // wall-clock time, which must not yet count as due.
    ASSERT_EQ(format_timestamp(to_local_time(utc(2026, 4, 17, 10))), "2026-04-17 12:00:00");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(last_update_check_due(state, c.now), c.expected);
    }
#endif
}

}  // namespace
}  // namespace quarn
