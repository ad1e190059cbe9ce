/*
 * Checks how the error report is made: the registry report as JSON sorted at every depth, with
 * each value type turned into a number, string, hex text or array; the report written as CR LF
 * text into the data folder; the German mail body; and the .eml file that attaches the log, if
 * any, before the report. The MIME tests check the serialiser alone: header folding and encoded
 * words, a quoted-printable body, base64 attachments and cleaned header parameters. The helpers
 * decode base64, split lines and count matches independently of the code under test. The last test
 * writes samples and a manifest for a separate parser check.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "app/error_report.h"
#include "common/app_info.h"
#include "common/error.h"
#include "common/utf8.h"
#include "storage/config.h"
#include "storage/data_folder_fixture.h"
#include "storage/files.h"
#include "storage/paths.h"

namespace quarn {
namespace {

using quarn::testing::files_below;
using quarn::testing::read_bytes;
using quarn::testing::write_bytes;
using namespace std::string_literals;

// Meant for std::string literals made with the s suffix, so that embedded NUL bytes are kept in
// the data.
RegistryBytes bytes_of(std::string_view text) { return RegistryBytes(text.begin(), text.end()); }

std::string decode_base64(std::string_view text) {
    // Characters outside this alphabet are skipped, so padding and line breaks can be passed in
    // unchanged.
    static const std::string digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::uint32_t buffer = 0;
    int bits = 0;
    for (const char ch : text) {
        const auto value = digits.find(ch);
        if (value == std::string::npos) continue;  // padding and line breaks
        // Each character adds 6 bits; once 8 or more are waiting, the top 8 of them form the next
        // byte. For example "YWJj" gives 24 bits and so the 3 bytes "abc". Bits pushed past the
        // top of the 32-bit buffer are never read again.
        buffer = (buffer << 6) | static_cast<std::uint32_t>(value);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>((buffer >> bits) & 0xFF);
        }
    }
    return out;
}

// Splits on '\n' only; text ending in '\n' gives a final empty line and empty text gives one empty
// line, so "a\nb\n" becomes "a", "b" and "".
std::vector<std::string> lines_of(std::string_view text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start <= text.size()) {
        const auto end = std::min(text.find('\n', start), text.size());
        lines.emplace_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

std::size_t count_of(std::string_view text, std::string_view needle) {
    std::size_t count = 0;
    // Searching again from pos + 1 counts overlapping matches, so "aa" occurs twice in "aaa".
    for (auto pos = text.find(needle); pos != std::string_view::npos; pos = text.find(needle, pos + 1)) ++count;
    return count;
}

// Has no final line feed; the body test shows the body adding one.
constexpr const char* DIAGNOSTICS_TEXT =
    "Autostart-Diagnose:\n"
    "- Einstellung AutostartEnabled: 1\n"
    "- InstallerAutostartChoice: fehlt\n"
    "- Alter Windows-Run-Eintrag: fehlt\n"
    "- StartupApproved Run: fehlt\n"
    "- Run von Windows blockiert: Nein\n"
    "- Startup-Ordner-Link vorhanden: Ja\n"
    "- StartupApproved Startup-Ordner: 020000000000000000000000\n"
    "- Startup-Ordner von Windows blockiert: Nein\n"
    "- Alter Startup-VBS vorhanden: Nein\n"
    "- Installierter Autostart aktiv: Ja";

// Formats as "2026-05-25 12:34:56" and gives the e-mail file's stamp "20260525-123456".
constexpr LocalTime MOMENT{2026, 5, 25, 12, 34, 56, 0};

class ErrorReportTest : public quarn::testing::DataFolderTest {
protected:
    // The inputs point at the fixture's store, which must outlive them. Only names ending in
    // ".log" get a content type; the empty type given otherwise becomes application/octet-stream
    // in the message.
    ErrorReportInputs inputs() {
        ErrorReportInputs in;
        in.settings = &settings_;
        in.autostart_diagnostics = Json::object();
        in.autostart_diagnostics["run_value"] = nullptr;
        in.autostart_diagnostics["is_autostart_enabled"] = true;
        in.autostart_diagnostics_text = DIAGNOSTICS_TEXT;
        in.content_type = [](std::string_view name) -> std::string {
            return name.ends_with(".log") ? "text/plain" : "";
        };
        // Reads moment_ each time the clock is called, so a test can move the second and build
        // again.
        in.clock = [this] { return moment_; };
        return in;
    }

    std::filesystem::path log_file() const { return appdata_file(LOG_FILE); }
    std::filesystem::path report_file() const { return appdata_file(REGISTRY_REPORT_FILE); }

    // The message build_error_report_email should have written, from the files as they are now.
    std::string expected_email(bool with_log) {
        std::vector<EmailAttachment> attachments;
        if (with_log) attachments.push_back({std::string(LOG_FILE), read_bytes(log_file()), "text/plain"});
        attachments.push_back({std::string(REGISTRY_REPORT_FILE), read_bytes(report_file()), ""});
        return serialize_error_report_email(
            std::get<std::string>(settings_.reg_get("SupportEmail", std::string(DEFAULT_SUPPORT_EMAIL))),
            "QUARN Rudad Evuro Lite Fehlerbericht 2026.05.25.5",
            error_report_body(format_timestamp(moment_), DIAGNOSTICS_TEXT), attachments);
    }

    MemorySettingsStore settings_;
    LocalTime moment_ = MOMENT;
};

// --- Registry report -------------------------------------------------------------------------------

TEST_F(ErrorReportTest, RegistryReportIsSortedAtEveryDepthWithRawUmlautsAndStandardEscapes) {
    // Inserted out of order, so that only sorting can give the expected text.
    settings_.reg_set("BaseUrl", std::string("https://x.example/\xC3\xA4"), REG_TYPE_SZ);
    settings_.reg_set("AutostartEnabled", std::int64_t{1}, REG_TYPE_DWORD);
    settings_.reg_set("\xC3\x84rger", std::int64_t{7}, REG_TYPE_DWORD);
    settings_.reg_set("aKlein", std::string("x"), REG_TYPE_EXPAND_SZ);
    settings_.reg_set("Zitat", std::string("a\"b\\c\td\x01"), REG_TYPE_SZ);
    settings_.reg_set("Roh", RegistryBytes{0x00, 0xAB, 0x10}, REG_TYPE_BINARY);
    settings_.reg_set("Liste", bytes_of("e\0i\0n\0s\0\0\0z\0w\0e\0i\0 \0\xFC\0\0\0\0\0"s),
                      REG_TYPE_MULTI_SZ);
    // Eight bytes of type 11 are read little-endian as 0x0102030405060708, which is
    // 72623859790382856.
    settings_.reg_set("Gro\xC3\x9F", RegistryBytes{8, 7, 6, 5, 4, 3, 2, 1}, 11);  // REG_QWORD

    ErrorReportInputs in = inputs();
    in.autostart_diagnostics = Json::object();
    in.autostart_diagnostics["startup_folder_blocked"] = false;
    in.autostart_diagnostics["run_value"] = nullptr;
    // The nested object and the object inside the array are sorted too: "a" before "b", "x" before
    // "y".
    in.autostart_diagnostics["nested"]["b"] = Json::array({Json{{"y", 1}, {"x", "\xC3\xBC"}}});
    in.autostart_diagnostics["nested"]["a"] = true;
    in.autostart_diagnostics["app_registry_path"] = "HKCU\\Software\\QUARN Rozava Razu";

    EXPECT_EQ(registry_report_text(in, "2026-05-25 12:34:56"),
              "{\n"
              "  \"autostart_diagnostics\": {\n"
              "    \"app_registry_path\": \"HKCU\\\\Software\\\\QUARN Rozava Razu\",\n"
              "    \"nested\": {\n"
              "      \"a\": true,\n"
              "      \"b\": [\n"
              "        {\n"
              "          \"x\": \"\xC3\xBC\",\n"
              "          \"y\": 1\n"
              "        }\n"
              "      ]\n"
              "    },\n"
              "    \"run_value\": null,\n"
              "    \"startup_folder_blocked\": false\n"
              "  },\n"
              "  \"created_at\": \"2026-05-25 12:34:56\",\n"
              "  \"registry_path\": \"HKCU\\\\Software\\\\QUARN Rozava Razu\",\n"
              "  \"values\": {\n"
              "    \"AutostartEnabled\": 1,\n"
              "    \"BaseUrl\": \"https://x.example/\xC3\xA4\",\n"
              "    \"Gro\xC3\x9F\": 72623859790382856,\n"
              "    \"Liste\": [\n"
              "      \"eins\",\n"
              "      \"zwei \xC3\xBC\"\n"
              "    ],\n"
              "    \"Roh\": \"00AB10\",\n"
              "    \"Zitat\": \"a\\\"b\\\\c\\td\\u0001\",\n"
              "    \"aKlein\": \"x\",\n"
              "    \"\xC3\x84rger\": 7\n"
              "  }\n"
              "}");
}

TEST_F(ErrorReportTest, MultiStringValuesBecomeArraysOfTheirStrings) {
    struct Case {
        const char* name;
        std::string utf16le;
        std::vector<std::string> strings;
    };
    // Each case stores UTF-16LE data, with NUL pairs ending each string and the list; its name
    // says what the bytes hold and `strings` is what the report must give.
    const std::vector<Case> cases = {
        {"two strings", "a\0b\0\0\0c\0\0\0\0\0"s, {"ab", "c"}},
        {"empty data", "", {}},
        {"only the list end", "\0\0"s, {}},
        {"two NULs", "\0\0\0\0"s, {}},
        {"no terminating NULs", "a\0b\0"s, {"ab"}},
        {"odd last byte dropped", "a\0b"s, {"a"}},
        {"stops at the empty string", "a\0\0\0\0\0b\0\0\0\0\0"s, {"a"}},
        {"umlaut and euro sign", "\xE4\0\xAC\x20\0\0\0\0"s, {"\xC3\xA4\xE2\x82\xAC"}},
        {"surrogate pair", "\x3D\xD8\x00\xDE\0\0\0\0"s, {"\xF0\x9F\x98\x80"}},
        {"lone surrogates", "\x3D\xD8x\0\x00\xDE\0\0\0\0"s, {"\xEF\xBF\xBDx\xEF\xBF\xBD"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MemorySettingsStore store;
        ASSERT_TRUE(store.reg_set("Liste", bytes_of(c.utf16le), REG_TYPE_MULTI_SZ));
        ErrorReportInputs in = inputs();
        in.settings = &store;
        // The report must be valid JSON; parse_json gives nothing when it is not.
        const auto report = parse_json(registry_report_text(in, "t"));
        ASSERT_TRUE(report);
        const Json& value = (*report)["values"]["Liste"];
        ASSERT_TRUE(value.is_array()) << value.dump();
        EXPECT_EQ(value.get<std::vector<std::string>>(), c.strings);
    }
}

TEST_F(ErrorReportTest, OtherRawDataIsUpperCaseHexAndNumbersOfOtherWidthsAreNumbers) {
    struct Case {
        const char* name;
        std::uint32_t type;
        RegistryBytes bytes;
        Json expected;
    };
    // Type 5 is read big-endian, so bytes 00 00 01 02 give 1×256+2 = 258; eight FF bytes of type
    // 11 give 2^64−1. A width that does not fit the type, and any unknown type, fall back to
    // upper-case hex, so 0xab shows as "AB".
    const std::vector<Case> cases = {
        {"binary", REG_TYPE_BINARY, {0xDE, 0xAD, 0x0F}, "DEAD0F"},
        {"none, empty", REG_TYPE_NONE, {}, ""},
        {"big-endian dword", 5, {0x00, 0x00, 0x01, 0x02}, 258},
        {"big-endian dword of the wrong length", 5, {0x01, 0x02}, "0102"},
        {"qword", 11, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, 18446744073709551615u},
        {"qword of the wrong length", 11, {0x01}, "01"},
        {"unknown type", 42, {0xab}, "AB"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MemorySettingsStore store;
        ASSERT_TRUE(store.reg_set("Wert", c.bytes, c.type));
        ErrorReportInputs in = inputs();
        in.settings = &store;
        EXPECT_EQ((*parse_json(registry_report_text(in, "t")))["values"]["Wert"], c.expected);
    }
}

TEST_F(ErrorReportTest, KeyThatCannotBeReadGivesAnEmptyValuesObject) {
    MemorySettingsStore empty, unreadable;
    unreadable.reg_set("BaseUrl", std::string("x"));
    unreadable.fail_reads(true);
    // An empty key, a key whose reads fail and no store at all each end the report with an empty
    // "values" object.
    const std::vector<std::pair<const char*, const SettingsStore*>> cases = {
        {"empty key", &empty}, {"unreadable key", &unreadable}, {"no store", nullptr}};
    for (const auto& [name, store] : cases) {
        SCOPED_TRACE(name);
        ErrorReportInputs in = inputs();
        in.settings = store;
        EXPECT_TRUE(registry_report_text(in, "t").ends_with("\n  \"values\": {}\n}"));
    }
}

TEST_F(ErrorReportTest, WrittenReportIsCrLfTextInTheDataFolderAndReplacesTheLastOne) {
    // Removing the data folder shows that writing the report creates it again.
    std::filesystem::remove_all(folders_.data_dir());  // created when missing
    settings_.reg_set("BaseUrl", std::string("erste \xC3\xA4"));
    const auto first = write_registry_report(inputs());
    EXPECT_EQ(first, report_file());
    const std::string bytes = read_bytes(first);
    EXPECT_EQ(bytes, to_crlf(registry_report_text(inputs(), "2026-05-25 12:34:56")));
    // Every line feed must be part of a CR LF pair.
    EXPECT_EQ(count_of(bytes, "\n"), count_of(bytes, "\r\n"));
    EXPECT_GT(count_of(bytes, "\r\n"), 5u);
    // The file ends with the closing brace, with no line break after it and no byte order mark
    // before it.
    EXPECT_TRUE(bytes.ends_with("}"));
    EXPECT_FALSE(bytes.starts_with("\xEF\xBB\xBF"));

    settings_.reg_set("BaseUrl", std::string("zweite"));
    moment_.second = 57;
    // A second report goes to the same path, replaces the first and leaves it as the only file in
    // the folder.
    EXPECT_EQ(write_registry_report(inputs()), first);
    EXPECT_EQ(read_bytes(first), to_crlf(registry_report_text(inputs(), "2026-05-25 12:34:57")));
    EXPECT_EQ(files_below(folders_.data_dir()), std::vector<std::string>{std::string(REGISTRY_REPORT_FILE)});
}

// --- Body ------------------------------------------------------------------------------------------

TEST_F(ErrorReportTest, BodyHasItsLinesAndEndsWithTheLastDiagnosticsLineAndALineFeed) {
    EXPECT_EQ(error_report_body("2026-05-25 12:34:56", DIAGNOSTICS_TEXT),
              "Bei QUARN Rudad Evuro Lite ist ein Fehler aufgetreten.\n"
              "\n"
              "Bitte beschreiben Sie hier, was passiert ist, und f\xC3\xBC" "gen Sie nach M\xC3\xB6" "glichkeit "
              "Screenshots des Fehlerereignisses bei.\n"
              "\n"
              "Programmversion: 2026.05.25.5\n"
              "Zeitpunkt: 2026-05-25 12:34:56\n"
              "\n"
              "Autostart-Diagnose:\n"
              "- Einstellung AutostartEnabled: 1\n"
              "- InstallerAutostartChoice: fehlt\n"
              "- Alter Windows-Run-Eintrag: fehlt\n"
              "- StartupApproved Run: fehlt\n"
              "- Run von Windows blockiert: Nein\n"
              "- Startup-Ordner-Link vorhanden: Ja\n"
              "- StartupApproved Startup-Ordner: 020000000000000000000000\n"
              "- Startup-Ordner von Windows blockiert: Nein\n"
              "- Alter Startup-VBS vorhanden: Nein\n"
              "- Installierter Autostart aktiv: Ja\n");
    // The body ends in a line feed, so its 18 lines are followed by one empty rest.
    EXPECT_EQ(lines_of(error_report_body("t", DIAGNOSTICS_TEXT)).size(), 19u);  // 18 lines and the empty rest
}

// --- The e-mail file -------------------------------------------------------------------------------

TEST_F(ErrorReportTest, BuildWritesTheReportAndTheEmailWithTheLogFirst) {
    settings_.reg_set("SupportEmail", std::string("hilfe@quarn.example"));
    // The log holds CR LF line ends and bytes that are not valid UTF-8; it must be attached byte
    // for byte.
    const std::string log = "2026-05-25 12:00:00 START executable=C:\\x\r\nroh \xFF\xFE\r\n";
    write_bytes(log_file(), log);

    const auto email = build_error_report_email(inputs());

    // The file name is stamped with the clock's second.
    EXPECT_EQ(email, appdata_file("quarn-faehre-fehlerbericht-20260525-123456.eml"));
    EXPECT_EQ(files_below(folders_.data_dir()),
              (std::vector<std::string>{"quarn-faehre-fehlerbericht-20260525-123456.eml",
                                        "quarn-faehre-tray-lite-registry-report.json",
                                        "quarn-faehre-tray-lite.log"}));
    EXPECT_EQ(read_bytes(log_file()), log);  // read, not touched
    const std::string bytes = read_bytes(email);
    EXPECT_EQ(bytes, expected_email(true));
    // The CR bytes in the log reach the file only inside base64, so the message file itself holds
    // none.
    EXPECT_EQ(bytes.find('\r'), std::string::npos);  // stored as it is, not as CR LF text
    EXPECT_LT(bytes.find("filename=\"quarn-faehre-tray-lite.log\""),
              bytes.find("filename=\"quarn-faehre-tray-lite-registry-report.json\""));
    EXPECT_TRUE(bytes.starts_with("To: hilfe@quarn.example\n"
                                  "Subject: QUARN Rudad Evuro Lite Fehlerbericht 2026.05.25.5\n"
                                  "MIME-Version: 1.0\n"));
}

TEST_F(ErrorReportTest, WithoutALogOnlyTheReportIsAttached) {
    // No log file exists here, so the report is the only attachment and the To line falls back to
    // the default address.
    const auto email = build_error_report_email(inputs());
    const std::string bytes = read_bytes(email);
    EXPECT_EQ(bytes, expected_email(false));
    EXPECT_EQ(count_of(bytes, "Content-Disposition: attachment"), 1u);
    EXPECT_NE(bytes.find("To: " + std::string(DEFAULT_SUPPORT_EMAIL) + "\n"), std::string::npos);
}

TEST_F(ErrorReportTest, ReportsInDifferentSecondsGiveNewFilesAndOneInTheSameSecondReplaces) {
    const auto first = build_error_report_email(inputs());
    moment_.second = 57;
    const auto second = build_error_report_email(inputs());
    // Reports in different seconds get different file names; each build writes the one report file
    // again.
    EXPECT_NE(first, second);
    EXPECT_EQ(second.filename(), path_from_utf8("quarn-faehre-fehlerbericht-20260525-123457.eml"));
    EXPECT_NE(read_bytes(report_file()).find("\"created_at\": \"2026-05-25 12:34:57\""), std::string::npos);

    settings_.reg_set("SupportEmail", std::string("neu@quarn.example"));
    // A build in the same second as an earlier one writes to the same path and replaces its
    // content, here with the new support address.
    EXPECT_EQ(build_error_report_email(inputs()), second);
    EXPECT_EQ(read_bytes(second), expected_email(false));

    EXPECT_EQ(files_below(folders_.data_dir()),
              (std::vector<std::string>{"quarn-faehre-fehlerbericht-20260525-123456.eml",
                                        "quarn-faehre-fehlerbericht-20260525-123457.eml",
                                        "quarn-faehre-tray-lite-registry-report.json"}));
}

TEST_F(ErrorReportTest, FailuresRaiseAGermanOneLineErrorAndKeepWhatWasWritten) {
    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::string message_start;
        bool report_written;
    };
    // A blocked data folder fails before the report is written. A log path that is a folder and an
    // e-mail path that is a folder both fail after it, which shows the report is written before
    // the log is read and before the mail is written.
    const std::vector<Case> cases = {
        {"data folder blocked", [this] { folders_.block_data_folder(); }, "Datenordner ", false},
        {"log cannot be read",
         [this] { std::filesystem::create_directories(log_file()); }, "Datei ", true},
        {"e-mail file cannot be written",
         [] {
             std::filesystem::create_directories(appdata_file("quarn-faehre-fehlerbericht-20260525-123456.eml"));
         },
         "Datei ", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The folder is emptied and made again so each case starts without the files of the one
        // before.
        std::filesystem::remove_all(folders_.data_dir());
        std::filesystem::create_directories(folders_.data_dir());
        c.arrange();
        try {
            build_error_report_email(inputs());
            ADD_FAILURE() << "no error";
        } catch (const Error& e) {
            EXPECT_TRUE(e.message().starts_with(c.message_start)) << e.message();
            EXPECT_TRUE(e.message().find("konnte nicht") != std::string::npos) << e.message();
            // The message is one line: it holds no line feed.
            EXPECT_EQ(e.message().find('\n'), std::string::npos);
        }
        EXPECT_EQ(std::filesystem::is_regular_file(report_file()), c.report_written);
    }
    folders_.block_data_folder();
    EXPECT_THROW(write_registry_report(inputs()), Error);
}

// --- The message format ----------------------------------------------------------------------------

TEST(ErrorReportMime, SmallMessageHasTheExactLayout) {
    const std::string message = serialize_error_report_email(
        "a@b.example", "Hallo", "Zeile \xC3\xBC\n",
        {{"x.log", "abc", "text/plain"}, {"y.bin", "", ""}});
    // The body part comes first, quoted-printable, followed by the attachments in base64. "abc"
    // becomes "YWJj", an empty attachment gives an empty line, an empty type becomes
    // application/octet-stream, and the closing delimiter ends in "--".
    EXPECT_EQ(message,
              "To: a@b.example\n"
              "Subject: Hallo\n"
              "MIME-Version: 1.0\n"
              "Content-Type: multipart/mixed;\n"
              " boundary=\"=_quarn-fehlerbericht-teil\"\n"
              "\n"
              "--=_quarn-fehlerbericht-teil\n"
              "Content-Type: text/plain; charset=\"utf-8\"\n"
              "Content-Transfer-Encoding: quoted-printable\n"
              "\n"
              "Zeile =C3=BC\n"
              "\n"
              "--=_quarn-fehlerbericht-teil\n"
              "Content-Type: text/plain;\n"
              " name=\"x.log\"\n"
              "Content-Transfer-Encoding: base64\n"
              "Content-Disposition: attachment;\n"
              " filename=\"x.log\"\n"
              "\n"
              "YWJj\n"
              "--=_quarn-fehlerbericht-teil\n"
              "Content-Type: application/octet-stream;\n"
              " name=\"y.bin\"\n"
              "Content-Transfer-Encoding: base64\n"
              "Content-Disposition: attachment;\n"
              " filename=\"y.bin\"\n"
              "\n"
              "\n"
              "--=_quarn-fehlerbericht-teil--\n");
}

TEST(ErrorReportMime, SubjectIsPlainAsciiOrEncodedWordsOfWholeCharacters) {
    struct Case {
        const char* name;
        std::string subject;
        std::string decoded;  // what a reader shows
        bool encoded;
    };
    const std::string long_umlauts = "Fehlerbericht \xC3\xBC\xC3\xB6\xC3\xA4 " + std::string(30, 'x') +
                                     " \xE2\x82\xAC\xF0\x9F\x98\x80 " + std::string(20, 'y') + " \xC3\x9F\xC3\x9F";
    // A subject is encoded when it has non-ASCII bytes, looks like an encoded-word or starts with
    // a blank. CR and LF become blanks in a plain subject, and invalid UTF-8 is encoded with
    // replacement bytes.
    const std::vector<Case> cases = {
        {"ascii", "QUARN Rudad Evuro Lite Fehlerbericht 2026.05.25.5",
         "QUARN Rudad Evuro Lite Fehlerbericht 2026.05.25.5", false},
        {"umlaut", "Fehlerbericht f\xC3\xBCr", "Fehlerbericht f\xC3\xBCr", true},
        {"looks like an encoded-word", "=?x?=", "=?x?=", true},
        {"leading blank", " a", " a", true},
        {"control characters", "a\r\nb", "a  b", false},
        {"long non-ascii", long_umlauts, long_umlauts, true},
        {"invalid utf-8", "a\xFF", "a\xEF\xBF\xBD", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string message = serialize_error_report_email("a@b.example", c.subject, "", {});
        const auto start = message.find("Subject:");
        const auto end = message.find("\nMIME-Version:");
        ASSERT_NE(start, std::string::npos);
        const std::string header = message.substr(start, end - start);
        std::string decoded;
        for (const auto& line : lines_of(header)) {
            // 78 characters is the line length limit for a header line, and 75 the limit for one
            // encoded-word.
            EXPECT_LE(line.size(), 78u) << line;
            if (!c.encoded) {
                decoded += line;
                continue;
            }
            const auto word_start = line.find("=?utf-8?b?");
            ASSERT_NE(word_start, std::string::npos) << line;
            const std::string word = line.substr(word_start);
            EXPECT_LE(word.size(), 75u);
            ASSERT_TRUE(word.ends_with("?="));
            // Cuts off the 10 characters of "=?utf-8?b?" and the 2 of "?=", leaving the base64
            // text.
            const std::string chunk = decode_base64(word.substr(10, word.size() - 12));
            EXPECT_TRUE(is_valid_utf8(chunk)) << "a character split between two encoded-words";
            decoded += chunk;
        }
        // For a plain subject, the 9 characters of "Subject: " are removed before comparing.
        EXPECT_EQ(c.encoded ? decoded : decoded.substr(9), c.decoded);
    }
    // The long subject folds into at least three encoded-words.
    EXPECT_GE(count_of(serialize_error_report_email("", long_umlauts, "", {}), "=?utf-8?b?"), 3u);
}

TEST(ErrorReportMime, BodyIsQuotedPrintableWithShortLinesAndVisibleTrailingBlanks) {
    struct Case {
        const char* name;
        std::string body;
        std::string encoded;
    };
    // Lines longer than 76 are broken after 75 characters with a trailing '=': 80 x's give 75 x's,
    // '=' and then 5 x's. An escape is never split: 74 x's followed by ä would need 80 characters,
    // so the break comes after the 74. Encoding '=' as =3D also turns a line that looks like the
    // delimiter into plain text.
    const std::vector<Case> cases = {
        {"umlauts and equals sign", "\xC3\xA4=1\n", "=C3=A4=3D1\n"},
        {"blank and tab at line ends", "a \nb\t\n \n", "a=20\nb=09\n=20\n"},
        {"blanks inside stay", "a b\tc\n", "a b\tc\n"},
        {"no final line feed", "x\ny", "x\ny"},
        {"carriage return", "a\r\n", "a=0D\n"},
        {"long line", std::string(80, 'x') + "\n", std::string(75, 'x') + "=\n" + std::string(5, 'x') + "\n"},
        {"76 characters fit", std::string(76, 'x') + "\n", std::string(76, 'x') + "\n"},
        {"escape not split", std::string(74, 'x') + "\xC3\xA4\n",
         std::string(74, 'x') + "=\n=C3=A4\n"},
        {"delimiter-like line", "--=_quarn-fehlerbericht-teil\n", "--=3D_quarn-fehlerbericht-teil\n"},
        {"empty lines", "\n\n", "\n\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string message = serialize_error_report_email("a@b.example", "s", c.body, {});
        const std::string head = "quoted-printable\n\n";
        // The encoded body lies between the part's header block and the closing delimiter, without
        // the line feed in front of that delimiter.
        const auto start = message.find(head) + head.size();
        const auto end = message.rfind("\n--=_quarn-fehlerbericht-teil--\n");
        EXPECT_EQ(message.substr(start, end - start), c.encoded);
    }
}

TEST(ErrorReportMime, AttachmentHeadersAreSafeWhateverTheNamesAndTypes) {
    struct Case {
        const char* name;
        EmailAttachment attachment;
        std::string content_type_line;
        std::string disposition_parameter;
    };
    // The type is trimmed; a type with a parameter, without a subtype or containing a line break
    // becomes application/octet-stream. Quotes and backslashes in the name are escaped, CR and LF
    // become blanks, and a non-ASCII name is given as utf-8 percent-encoded filename*, with the
    // blank as %20.
    const std::vector<Case> cases = {
        {"plain", {"a.json", "", "application/json"}, "Content-Type: application/json;", " filename=\"a.json\""},
        {"blanks around the type", {"a.log", "", " text/plain "}, "Content-Type: text/plain;", " filename=\"a.log\""},
        {"type with a parameter", {"a", "", "text/plain; charset=x"}, "Content-Type: application/octet-stream;",
         " filename=\"a\""},
        {"type without subtype", {"a", "", "text"}, "Content-Type: application/octet-stream;", " filename=\"a\""},
        {"header injection in the type", {"a", "", "text/plain\nX-Evil: 1"},
         "Content-Type: application/octet-stream;", " filename=\"a\""},
        {"quote and backslash", {"a\"b\\c.txt", "", ""}, "Content-Type: application/octet-stream;",
         " filename=\"a\\\"b\\\\c.txt\""},
        {"line break in the name", {"a\r\nb.txt", "", ""}, "Content-Type: application/octet-stream;",
         " filename=\"a  b.txt\""},
        {"non-ascii name", {"Gr\xC3\xB6\xC3\x9F" "e 1.txt", "", ""}, "Content-Type: application/octet-stream;",
         " filename*=utf-8''Gr%C3%B6%C3%9Fe%201.txt"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string message = serialize_error_report_email("a@b.example", "s", "", {c.attachment});
        const auto lines = lines_of(message);
        const auto disposition = std::find(lines.begin(), lines.end(), "Content-Disposition: attachment;");
        ASSERT_NE(disposition, lines.end());
        EXPECT_EQ(*(disposition + 1), c.disposition_parameter);
        EXPECT_NE(std::find(lines.begin(), lines.end(), c.content_type_line), lines.end());
        EXPECT_EQ(message.find("X-Evil"), std::string::npos);
    }
}

TEST(ErrorReportMime, AttachmentsAreBase64InLinesOf76AndTheBoundaryOccursOnlyAsDelimiter) {
    std::string bytes;
    // 7 and 256 share no factor, so each run of 256 steps produces every byte value once.
    for (int i = 0; i < 1000; ++i) bytes += static_cast<char>(i * 7 % 256);
    bytes += "\n--=_quarn-fehlerbericht-teil\r\n";
    const std::string message = serialize_error_report_email(
        "a@b.example", "s", "--=_quarn-fehlerbericht-teil\n", {{"a.bin", bytes, ""}, {"b.bin", bytes, ""}});
    // The body's delimiter-like line is written as =3D, and the attachment copies are in base64,
    // so only the boundary parameter and the four delimiters (body, two attachments, close) match.
    EXPECT_EQ(count_of(message, "=_quarn-fehlerbericht-teil"), 5u);  // the parameter and four delimiters
    EXPECT_EQ(message.find('\r'), std::string::npos);

    const std::string head = "filename=\"a.bin\"\n\n";
    const auto start = message.find(head) + head.size();
    const auto end = message.find("\n--=_", start);
    const auto lines = lines_of(message.substr(start, end - start));
    ASSERT_GT(lines.size(), 2u);
    // Every base64 line but the last holds exactly 76 characters, and together they decode to the
    // attachment bytes.
    for (std::size_t i = 0; i + 1 < lines.size(); ++i) EXPECT_EQ(lines[i].size(), 76u) << i;
    EXPECT_LE(lines.back().size(), 76u);
    EXPECT_EQ(decode_base64(message.substr(start, end - start)), bytes);
}

// Writes sample messages with their inputs into the folder named by QUARN_ERROR_REPORT_MIME_OUT, for
// the round trip through a standard MIME parser (error_report_mime_test.py):
//   sample.eml   serialize_error_report_email with a long non-ASCII subject and awkward attachments
//   report.eml   build_error_report_email over a data folder with a log
//   manifest.json what each message must give back; attachment bytes in the files it names.
TEST_F(ErrorReportTest, WritesSamplesForTheMimeParser) {
    const char* out = std::getenv("QUARN_ERROR_REPORT_MIME_OUT");
    // Skipped unless the variable names a folder; an empty value counts as unset.
    if (out == nullptr || *out == '\0') GTEST_SKIP() << "QUARN_ERROR_REPORT_MIME_OUT is not set";
    const std::filesystem::path folder = path_from_utf8(out);
    std::filesystem::create_directories(folder);
    Json manifest = Json::array();

    // Records one message for the manifest; each attachment's bytes go into their own file named
    // after the message and the attachment's index, and an empty type is given as
    // application/octet-stream, the type the message uses.
    const auto describe = [&](const std::string& file, const std::string& to, const std::string& subject,
                              const std::string& body, const std::vector<EmailAttachment>& attachments) {
        Json entry = {{"file", file}, {"to", to}, {"subject", subject}, {"body", body}};
        entry["attachments"] = Json::array();
        for (std::size_t i = 0; i < attachments.size(); ++i) {
            const std::string data_file = file + "-" + std::to_string(i) + ".bin";
            write_bytes(folder / path_from_utf8(data_file), attachments[i].bytes);
            const std::string type =
                attachments[i].content_type.empty() ? "application/octet-stream" : attachments[i].content_type;
            entry["attachments"].push_back(
                {{"file_name", attachments[i].file_name}, {"content_type", type}, {"data", data_file}});
        }
        manifest.push_back(entry);
    };

    // sample.eml
    const std::string subject = "QUARN Rudad Evuro Lite Fehlerbericht f\xC3\xBCr Gr\xC3\xB6\xC3\x9F" "e \xE2\x82\xAC "
                                "und \xC3\x9C" "berl\xC3\xA4nge \xF0\x9F\x9A\xA2 mit sehr langem Betreff, der "
                                "gefaltet werden muss";
    // Trailing blanks, a line of 120 '=' signs, a line that looks like the delimiter and a tab all
    // test the quoted-printable rules.
    const std::string body = std::string("Gr\xC3\xBC\xC3\x9F" "e,\n\nZeile mit Leerzeichen am Ende   \n") +
                             std::string(120, '=') + "\n--=_quarn-fehlerbericht-teil\n\tTab\nLetzte Zeile\n";
    // The log mixes CR LF, lone CR and lone LF, holds a NUL, invalid bytes and the boundary text,
    // and ends in a 3000-character run. The last name holds a quote and a backslash.
    const std::vector<EmailAttachment> attachments = {
        {std::string(LOG_FILE),
         "2026-05-25 12:00:00 START\r\nkaputt \xFF\xFE\x80 roh\r\nnur CR\rnur LF\n\x00 NUL\r\n--=_quarn-fehlerbericht-teil\r\n"s +
             std::string(3000, 'L'),
         "text/plain"},
        {std::string(REGISTRY_REPORT_FILE), "{\r\n  \"a\": \"\xC3\xA4\"\r\n}", ""},
        {"leer \"zitat\\\".bin", "", "application/x-quarn-leer"},
    };
    const std::string sample = serialize_error_report_email("support@quarn-davode.example", subject, body, attachments);
    write_bytes(folder / "sample.eml", sample);
    describe("sample.eml", "support@quarn-davode.example", subject, body, attachments);

    // report.eml
    settings_.reg_set("SupportEmail", std::string("hilfe@quarn-davode.example"));
    settings_.reg_set("BaseUrl", std::string("https://www.quarn-f\xC3\xA4hre.example"));
    write_bytes(log_file(), "2026-05-25 12:00:00 START executable=C:\\QUARN\r\nroh \xFF\r\n");
    const auto email = build_error_report_email(inputs());
    std::filesystem::copy_file(email, folder / "report.eml", std::filesystem::copy_options::overwrite_existing);
    // The report's expected body uses the fixture's moment, and its attachments are read back from
    // the files the build just wrote.
    describe("report.eml", "hilfe@quarn-davode.example", "QUARN Rudad Evuro Lite Fehlerbericht 2026.05.25.5",
             error_report_body("2026-05-25 12:34:56", DIAGNOSTICS_TEXT),
             {{std::string(LOG_FILE), read_bytes(log_file()), "text/plain"},
              {std::string(REGISTRY_REPORT_FILE), read_bytes(report_file()), ""}});

    write_bytes(folder / "manifest.json", document_json(manifest));
}

}  // namespace
}  // namespace quarn
