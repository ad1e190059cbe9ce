/*
 * Checks how the storage layer recognises leftover temporary copies of documents and removes them.
 * The first test fixes the name grammar that temporary_copy_document reads: a document name, a
 * dot, eight lower-case hex digits, a dash, a decimal counter with no leading zero that fits in 32
 * bits, and a lower-case .tmp extension. The fixture tests plant files in the data folder and in
 * each legacy folder returned by places(). They then call remove_stale_temporary_files with a
 * predicate naming the documents asked for. Finally they compare the returned paths, the files
 * left on disk and the STALE_TEMP log events.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "data_folder_fixture.h"
#include "storage/files.h"
#include "storage/paths.h"

namespace quarn {
namespace {

using testing::DataFolderTest;
using testing::files_below;
using testing::logged_events;
using testing::write_bytes;

// Each row pairs a file name with the document it copies, or with nullopt when the writer never
// produces that name. The accepted rows come first, and 4294967295 versus 4294967296 marks the
// 32-bit counter limit.
TEST(TemporaryCopyDocument, ReadsExactlyTheNamesTheWriterGivesItsCopies) {
    struct Case {
        const char* name;
        std::string_view file_name;
        // When present, this is everything before the final .token-counter.tmp part. For example,
        // a.json.11111111-1.tmp.22222222-2.tmp yields a.json.11111111-1.tmp, so only the last
        // suffix is stripped.
        std::optional<std::string_view> document;
    } cases[] = {
        {"state document", "quarn-faehre-tray-lite-state.json.1a2b3c4d-0.tmp", "quarn-faehre-tray-lite-state.json"},
        {"largest counter", "doc.json.ffffffff-4294967295.tmp", "doc.json"},
        {"all zero token", "doc.json.00000000-17.tmp", "doc.json"},
        {"dots and dashes in the document", "a-1.b.c-2.json.0123abcd-5.tmp", "a-1.b.c-2.json"},
        {"one-character document", "x.0123abcd-5.tmp", "x"},
        {"a copy's name as document", "a.json.11111111-1.tmp.22222222-2.tmp", "a.json.11111111-1.tmp"},
        {"non-ASCII document", "F\xC3\xA4hre.json.0123abcd-5.tmp", "F\xC3\xA4hre.json"},

        {"the document itself", "quarn-faehre-tray-lite-state.json", std::nullopt},
        {"another extension", "doc.json.1a2b3c4d-0.temp", std::nullopt},
        {"upper-case extension", "doc.json.1a2b3c4d-0.TMP", std::nullopt},
        {"something after the extension", "doc.json.1a2b3c4d-0.tmp.bak", std::nullopt},
        {"no extension dot", "doc.json.1a2b3c4d-0tmp", std::nullopt},
        {"upper-case hex", "doc.json.1A2B3C4D-0.tmp", std::nullopt},
        {"not hex", "doc.json.1a2b3c4g-0.tmp", std::nullopt},
        {"seven hex digits", "doc.json.1a2b3c4-0.tmp", std::nullopt},
        {"nine hex digits", "doc.json.1a2b3c4d5-0.tmp", std::nullopt},
        {"no dot before the token", "doc.json_1a2b3c4d-0.tmp", std::nullopt},
        {"no document", ".1a2b3c4d-0.tmp", std::nullopt},
        {"no counter", "doc.json.1a2b3c4d-.tmp", std::nullopt},
        {"no dash", "doc.json.1a2b3c4d0.tmp", std::nullopt},
        {"underscore for the dash", "doc.json.1a2b3c4d_0.tmp", std::nullopt},
        {"leading zero", "doc.json.1a2b3c4d-01.tmp", std::nullopt},
        {"sign", "doc.json.1a2b3c4d-+1.tmp", std::nullopt},
        {"negative", "doc.json.1a2b3c4d--1.tmp", std::nullopt},
        {"counter beyond 32 bits", "doc.json.1a2b3c4d-4294967296.tmp", std::nullopt},
        {"eleven digits", "doc.json.1a2b3c4d-10000000000.tmp", std::nullopt},
        {"letter in the counter", "doc.json.1a2b3c4d-1a.tmp", std::nullopt},
        {"blank in the counter", "doc.json.1a2b3c4d- 1.tmp", std::nullopt},
        {"only the extension", ".tmp", std::nullopt},
        {"empty", "", std::nullopt},
    };
    for (const auto& c : cases) {
        // SCOPED_TRACE labels any failure with the case name, so a failing row shows which input
        // it was.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(temporary_copy_document(c.file_name), c.document);
    }
}

// The fixture reuses the folder layout from DataFolderTest; folders_ supplies the data folder and
// the legacy places.
class StaleTemporaryFilesTest : public DataFolderTest {
protected:
    // Predicate handed to remove_stale_temporary_files: only copies whose document part is
    // doc.json or bild.ico are candidates.
    static bool is_test_document(std::string_view name) { return name == "doc.json" || name == "bild.ico"; }

    // The data folder and the legacy locations' folders, as the function searches them.
    std::vector<std::filesystem::path> places() const {
        return {folders_.data_dir(), folders_.program_dir(), folders_.parent_dir(), folders_.dist_dir()};
    }
};

TEST_F(StaleTemporaryFilesTest, RemovesOnlyCopiesOfTheGivenDocumentsInEveryPlaceAndLogsEach) {
    const std::vector<std::string> stale = {"doc.json.1a2b3c4d-0.tmp", "doc.json.deadbeef-12.tmp",
                                            "bild.ico.00ff00ff-3.tmp"};
    // Each kept name breaks the grammar in one way or names another document. The copy of a copy
    // has the document part doc.json.1a2b3c4d-0.tmp, which the predicate rejects, so it stays.
    const std::vector<std::string> kept = {
        "doc.json",                          // the document
        "bild.ico",                          // the other document
        "doc.json.ABCDEF12-0.tmp",           // upper-case hex: not the writer's
        "doc.json.1a2b3c4d-0.temp",          // another extension
        "doc.json.1a2b3c4-0.tmp",            // seven hex digits
        "doc.json.1a2b3c4d-007.tmp",         // leading zeros
        "andere.json.1a2b3c4d-0.tmp",        // a copy of a document not asked for
        "doc.json.1a2b3c4d-0.tmp.1a2b3c4d-1.tmp",  // a copy of a copy
    };
    for (const auto& place : places()) {
        // The same set is written into every place so the test shows that each place is searched,
        // not only the data folder.
        for (const auto& name : stale) write_bytes(place / path_from_utf8(name), "{");
        for (const auto& name : kept) write_bytes(place / path_from_utf8(name), "x");
        // A folder of a matching name, and a matching name in a sub-folder: neither is a copy the
        // writer made beside a document.
        std::filesystem::create_directories(place / path_from_utf8("doc.json.abcdef01-9.tmp"));
        write_bytes(place / path_from_utf8("unter") / path_from_utf8("doc.json.abcdef01-8.tmp"), "{");
    }

    // The return value lists only the paths actually removed; the test does not fix its order.
    std::vector<std::filesystem::path> removed = remove_stale_temporary_files(is_test_document);

    std::vector<std::string> expected_removed;
    std::vector<std::string> expected_events;
    for (const auto& place : places()) {
        for (const auto& name : stale) {
            // Expected paths pass through path_to_utf8, so they compare in the same text form as
            // the returned paths.
            expected_removed.push_back(path_to_utf8(place / path_from_utf8(name)));
        }
        for (const auto& name : kept) EXPECT_TRUE(std::filesystem::is_regular_file(place / path_from_utf8(name))) << name;
        EXPECT_TRUE(std::filesystem::is_directory(place / path_from_utf8("doc.json.abcdef01-9.tmp")));
        EXPECT_TRUE(std::filesystem::exists(place / path_from_utf8("unter") / path_from_utf8("doc.json.abcdef01-8.tmp")));
    }
    std::vector<std::string> removed_text;
    for (const auto& path : removed) removed_text.push_back(path_to_utf8(path));
    // Both lists are sorted before comparing because the search order across places is not part of
    // the contract.
    std::sort(removed_text.begin(), removed_text.end());
    std::sort(expected_removed.begin(), expected_removed.end());
    EXPECT_EQ(removed_text, expected_removed);
    for (const auto& path : expected_removed) {
        EXPECT_FALSE(std::filesystem::exists(path_from_utf8(path))) << path;
        // Exactly one STALE_TEMP_REMOVED event per removed file, carrying its full path. Any other
        // STALE_TEMP event, such as a failure, makes the comparison fail.
        expected_events.push_back("STALE_TEMP_REMOVED file=" + path);
    }
    std::vector<std::string> events = logged_events("STALE_TEMP");
    std::sort(events.begin(), events.end());
    std::sort(expected_events.begin(), expected_events.end());
    EXPECT_EQ(events, expected_events);  // once per file, and no failure
}

// A missing program folder and empty or missing other places must give an empty result and no log
// event, not an error.
TEST_F(StaleTemporaryFilesTest, MissingFoldersAndNothingToRemoveAreFine) {
    std::filesystem::remove_all(folders_.program_dir());
    EXPECT_TRUE(remove_stale_temporary_files(is_test_document).empty());
    EXPECT_TRUE(logged_events("STALE_TEMP").empty());
}

TEST_F(StaleTemporaryFilesTest, ACopyBesideTheDataFolderIsStillFoundWhenTheDataFolderIsMissing) {
    const auto copy = folders_.program_dir() / path_from_utf8("doc.json.1a2b3c4d-0.tmp");
    write_bytes(copy, "{");
    // The fixture leaves the data folder uncreated. This assertion guards the point of the test: a
    // missing data folder must not stop the search of the legacy places.
    ASSERT_FALSE(std::filesystem::exists(folders_.data_dir()));

    EXPECT_EQ(remove_stale_temporary_files(is_test_document), std::vector<std::filesystem::path>{copy});
    EXPECT_FALSE(std::filesystem::exists(copy));
    EXPECT_EQ(logged_events("STALE_TEMP"),
              std::vector<std::string>{"STALE_TEMP_REMOVED file=" + path_to_utf8(copy)});
}

#if !defined(_WIN32)
// A symbolic link named like a copy is skipped: nothing is returned, the link remains, and its
// target keeps its contents. This test is built only on non-Windows platforms.
TEST_F(StaleTemporaryFilesTest, ALinkOfAMatchingNameIsNotFollowedNorRemoved) {
    const auto target = folders_.root() / path_from_utf8("ziel.txt");
    write_bytes(target, "fremd");
    const auto link = folders_.data_dir() / path_from_utf8("doc.json.1a2b3c4d-0.tmp");
    std::filesystem::create_directories(folders_.data_dir());
    std::filesystem::create_symlink(target, link);

    EXPECT_TRUE(remove_stale_temporary_files(is_test_document).empty());
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_EQ(testing::read_bytes(target), "fremd");
}
#endif

}  // namespace
}  // namespace quarn
