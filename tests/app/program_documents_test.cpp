/*
 * Tests for recognising program documents by file name and for removing their leftover temporary
 * copies. A table of names pins down which names count as documents: exact lower-case names, the
 * icon files and error-report e-mails with an 8-digit date and 6-digit time. A second test runs
 * each writer for real in a test data folder and requires every file left behind to be recognised,
 * except the append-only message archive. The last test plants stale and look-alike temporary
 * files in four folders. It then checks that one cleanup call removes exactly the stale ones and
 * logs one event per removed file.
 */
#include "app/program_documents.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "app/error_report.h"
#include "app/info_texts.h"
#include "shell/icon_files.h"
#include "storage/archive.h"
#include "storage/data_folder_fixture.h"
#include "storage/files.h"
#include "storage/paths.h"
#include "storage/settings_store.h"
#include "storage/state.h"

namespace quarn {
namespace {

using testing::files_below;
using testing::logged_events;
using testing::write_bytes;

TEST(ProgramDocumentName, AcceptsTheDocumentsWrittenThroughATemporaryCopyAndNothingElse) {
    // One row per name, pairing it with whether it must count as a program document.
    struct Case {
        std::string_view name;
        bool accepted;
    } cases[] = {
        {"quarn-faehre-tray-lite-state.json", true},
        {"quarn-faehre-tray-lite-runtime.json", true},
        {"quarn-faehre-tray-lite.log", true},
        {"quarn-faehre-tray-lite-meldungsarchiv.html", true},
        {"quarn-faehre-tray-lite-registry-report.json", true},
        {"quarn-faehre-tray-lite-push-queue.json", true},
        {"quarn-faehre-tray-normal.ico", true},
        {"quarn-faehre-tray-paused.ico", true},
        {"quarn-faehre-tray-alert-a.ico", true},
        {"quarn-faehre-tray-alert-b.ico", true},
        {"quarn-faehre-fehlerbericht-20260525-123456.eml", true},

        {"quarn-faehre-tray-lite-meldungsarchiv.jsonl", false},  // only ever appended to
        {"quarn-faehre-tray-lite-20260525-123456.log", false},   // a rotated log is renamed, not written
        {"QUARN-FAEHRE-TRAY-LITE-STATE.JSON", false},
        {"quarn-faehre-tray-lite-state.json.bak", false},
        {"quarn-faehre-tray-lite-push-queue-defekt-20260525-123456.json", false},  // kept for the user
        {"quarn-faehre-fehlerbericht-2026052-123456.eml", false},
        {"quarn-faehre-fehlerbericht-20260525_123456.eml", false},
        {"quarn-faehre-fehlerbericht-20260525-12345a.eml", false},
        {"quarn-faehre-fehlerbericht-20260525-123456.eml.bak", false},
        {"quarn-faehre-fehlerbericht-.eml", false},
        {"QUARNDavodeSetup-update.exe", false},
        {"QUARNDavodeSetup-update.download", false},
        {"", false},
    };
    // SCOPED_TRACE puts the name in any failure message, so a wrong row can be found.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name));
        EXPECT_EQ(is_program_document_name(c.name), c.accepted);
    }
}

// Every writer that goes through a temporary copy, run for real: each file it leaves is one the
// list knows, so a stale copy of it would be found. The archive, which is appended to, is the one
// document that stays outside the list.
TEST(ProgramDocumentName, KnowsTheFileOfEveryWriterThatUsesATemporaryCopy) {
    // TestFolders gives each run its own folders, so files_below sees only what this test writes.
    const testing::TestFolders folders;
    save_state(Json{{"a", 1}});
    save_runtime_state(Json{{"pid", 1}});
    generate_message_archive_html(std::vector<ArchivedMessage>{});
    for (const IconVariant& v : ICON_VARIANTS) ensure_icon_file(v.file_name, v.body_colour, v.alert_colour);
    MemorySettingsStore settings;
    ErrorReportInputs inputs;
    inputs.settings = &settings;
    inputs.autostart_diagnostics = Json::object();
    // Stub content-type lookup that answers an empty string for any input.
    inputs.content_type = [](std::string_view) { return std::string(); };
    build_error_report_email(inputs);  // the registry report and the e-mail file
    clear_log();
    // Adds the append-only archive file, the one document expected to be rejected below.
    append_message_archive(settings, "2026-05-25 07:04:09", {}, "fp");

    const std::vector<std::string> written = files_below(folders.data_dir());
    // Expected count: state and runtime (2), one file per icon variant, then five more: the
    // archive HTML, the registry report, the e-mail, the log and the appended archive.
    EXPECT_EQ(written.size(), 2u + ICON_VARIANTS.size() + 5u) << ::testing::PrintToString(written);
    for (const auto& name : written) {
        SCOPED_TRACE(name);
        // Every file written must be accepted, except the archive file.
        EXPECT_EQ(is_program_document_name(name), name != MESSAGE_ARCHIVE_FILE);
    }
}

TEST(RemoveProgramStaleTemporaryFiles, RemovesCopiesOfEachDocumentInEveryPlaceAndNothingElse) {
    const testing::TestFolders folders;
    // The same stale and kept files are planted in each of the four folders.
    const std::filesystem::path places[] = {folders.data_dir(), folders.program_dir(), folders.parent_dir(),
                                            folders.dist_dir()};
    // Each stale name is a document name followed by ".0badc0de-N.tmp", with a different N per
    // file.
    const std::vector<std::string> stale = {
        std::string(STATE_FILE) + ".0badc0de-0.tmp",
        std::string(RUNTIME_FILE) + ".0badc0de-41.tmp",
        std::string(LOG_FILE) + ".0badc0de-2.tmp",
        std::string(MESSAGE_ARCHIVE_HTML_FILE) + ".0badc0de-3.tmp",
        std::string(REGISTRY_REPORT_FILE) + ".0badc0de-4.tmp",
        std::string(ICON_VARIANTS[2].file_name) + ".0badc0de-5.tmp",
        "quarn-faehre-fehlerbericht-20260525-123456.eml.0badc0de-6.tmp",
    };
    // Look-alikes that must survive: the document itself, a temporary copy of the append-only
    // archive, an unrelated file, and a copy whose middle part is upper-case.
    const std::vector<std::string> kept = {
        std::string(STATE_FILE),
        std::string(MESSAGE_ARCHIVE_FILE) + ".0badc0de-7.tmp",  // the program never makes this one
        "notizen.txt.0badc0de-8.tmp",                           // nor this one
        std::string(STATE_FILE) + ".0BADC0DE-9.tmp",
    };
    std::vector<std::string> expected_events;
    for (const auto& place : places) {
        for (const auto& name : stale) {
            write_bytes(place / path_from_utf8(name), "{");
            // Each removal is expected to log the full path of the removed file.
            expected_events.push_back("STALE_TEMP_REMOVED file=" + path_to_utf8(place / path_from_utf8(name)));
        }
        for (const auto& name : kept) write_bytes(place / path_from_utf8(name), "x");
    }

    remove_program_stale_temporary_files();

    for (const auto& place : places) {
        for (const auto& name : stale) EXPECT_FALSE(std::filesystem::exists(place / path_from_utf8(name))) << name;
        for (const auto& name : kept) EXPECT_TRUE(std::filesystem::exists(place / path_from_utf8(name))) << name;
    }
    // Both lists are sorted, so the check does not depend on the order of folders or files during
    // removal.
    std::vector<std::string> events = logged_events("STALE_TEMP");
    std::sort(events.begin(), events.end());
    std::sort(expected_events.begin(), expected_events.end());
    EXPECT_EQ(events, expected_events);
}

}  // namespace
}  // namespace quarn
