/*
 * Checks how documents and log lines are stored on disk. Text is converted to CR LF, each write
 * tries the data folder first and then legacy places in a fixed order, and reading picks the
 * newest copy among them. Most tests use the DataFolderTest fixture. Its folders_ member supplies
 * the data, program, parent and dist folders and can block the data folder by putting a file where
 * that folder should be. A place is made unusable by putting a folder where the file belongs, or a
 * file where the folder belongs. Each test then checks which path the fallback primitives report
 * and what bytes land there.
 */
#include "storage/files.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "common/error.h"
#include "data_folder_fixture.h"
#include "storage/log.h"
#include "storage/paths.h"
#include "storage/state.h"

#if !defined(_WIN32)
#include <csignal>
#include <sys/resource.h>
#endif

namespace quarn {
namespace {

using testing::DataFolderTest;
using testing::files_below;
using testing::read_bytes;
using testing::set_age;
using testing::TestFolders;
using testing::write_bytes;

// Only a bare LF is turned into CR LF: an existing CR LF keeps its single CR, and a CR with no LF
// after it is left as it is.
TEST(ToCrlf, StoresEveryLineFeedAsCrLfOnce) {
    struct Case {
        const char* name;
        std::string input, expected;
    } cases[] = {
        {"empty", "", ""},
        {"lines", "a\nb\n", "a\r\nb\r\n"},
        {"leading and doubled", "\n\nx", "\r\n\r\nx"},
        {"CR LF stays CR LF", "a\r\nb\n", "a\r\nb\r\n"},
        {"lone CR stays", "a\rb", "a\rb"},
        {"no line break", "abc", "abc"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(to_crlf(c.input), c.expected);
    }
}

// Where the log and the documents land as more and more of the candidates fail: a file stands where
// the data folder should be, then folders stand where the program folder's and its parent's files
// should be, then a file stands where "dist" should be.
TEST(FallbackOrder, LogEntriesAndDocumentsGoToTheFirstPlaceThatAcceptsThem) {
    // The enum values double as indexes into places below (DATA is 0, DIST is 3), and their order
    // is the fallback order, so NOWHERE means every place is blocked.
    enum Landing { DATA, PROGRAM, PARENT, DIST, NOWHERE };
    struct Case {
        const char* name;
        Landing expected;
    } cases[] = {
        {"data folder writable", DATA},
        {"file in place of the data folder", PROGRAM},
        {"program folder blocked too", PARENT},
        {"its parent blocked too", DIST},
        {"dist blocked too", NOWHERE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Fresh folders for each case, so blocks set up by an earlier case do not carry over.
        const TestFolders folders;
        const std::filesystem::path places[] = {folders.data_dir(), folders.program_dir(),
                                                folders.parent_dir(), folders.dist_dir()};
        // The log and the state document are blocked the same way, so each case expects both of
        // them to land in the same place.
        for (const std::string_view name : {LOG_FILE, STATE_FILE}) {
            if (c.expected > DATA) folders.block_data_folder();
            for (const Landing blocked : {PROGRAM, PARENT}) {
                // Every place ordered before the expected one gets a folder with the file's name,
                // which the write cannot replace; for DIST, say, both PROGRAM and PARENT are
                // blocked, and the data folder was blocked just above.
                if (c.expected > blocked) {
                    std::filesystem::create_directories(places[blocked] / path_from_utf8(name));
                }
            }
            // Only for NOWHERE: a file standing where the dist folder should be stops the last
            // candidate too.
            if (c.expected > DIST) write_bytes(places[DIST], "in the way");
        }

        append_log("CHECK_DONE changed=False");
        Json state = Json::object();
        state["last_checked"] = "2026-05-25 07:04:09";
        save_state(state);

        // The expected place, and only that one, must hold both files; for NOWHERE no place does.
        for (int place = DATA; place <= DIST; ++place) {
            const bool here = place == c.expected;
            const auto log = places[place] / path_from_utf8(LOG_FILE);
            const auto doc = places[place] / path_from_utf8(STATE_FILE);
            EXPECT_EQ(std::filesystem::is_regular_file(log), here) << path_to_utf8(log);
            EXPECT_EQ(std::filesystem::is_regular_file(doc), here) << path_to_utf8(doc);
            if (here) {
                EXPECT_NE(read_bytes(log).find(" CHECK_DONE changed=False\r\n"), std::string::npos);
            }
        }
        // Whatever place took the document, reading finds it there.
        EXPECT_EQ(load_state(), c.expected == NOWHERE ? Json::object() : state);
    }
}

// Each primitive returns the path it finally wrote, or std::nullopt once the primary and every
// further candidate have failed; a success at the primary leaves the further paths untouched.
TEST_F(DataFolderTest, PrimitivesReportThePathWrittenOrNoValue) {
    const auto primary = folders_.data_dir() / "x.json";
    const std::vector further{folders_.program_dir() / "x.json"};
    EXPECT_EQ(write_json_with_fallback(primary, further, "{}"), primary);
    EXPECT_EQ(append_text_with_fallback(primary, further, "\n"), primary);
    EXPECT_FALSE(std::filesystem::exists(further[0]));

    folders_.block_data_folder();
    std::filesystem::create_directories(further[0]);  // a folder where the file should be
    EXPECT_EQ(write_json_with_fallback(primary, further, "{}"), std::nullopt);
    EXPECT_EQ(append_text_with_fallback(primary, further, "x"), std::nullopt);
    // The failed attempts must not leave a temporary or partial file in the program folder.
    EXPECT_EQ(files_below(folders_.program_dir()), std::vector<std::string>{});
}

// Here set_age gets larger numbers for newer copies, as the cases show: 30 beats 20, and 20 beats
// 10.
TEST_F(DataFolderTest, NewestCopyIsReadAndTheDataFolderWinsATie) {
    const auto primary = folders_.data_dir() / path_from_utf8(STATE_FILE);
    const auto program = folders_.program_dir() / path_from_utf8(STATE_FILE);
    const auto parent = folders_.parent_dir() / path_from_utf8(STATE_FILE);
    struct Case {
        const char* name;
        std::optional<int> primary_age, program_age, parent_age;  // no value: file missing
        std::optional<std::filesystem::path> expected;
    } cases[] = {
        {"none exists", {}, {}, {}, std::nullopt},
        {"only a legacy copy", {}, 10, {}, program},
        {"legacy copy newer", 10, 20, {}, program},
        {"legacy copy of equal age", 10, 10, {}, primary},
        {"two legacy copies of equal age, both newer", 10, 20, 20, program},
        {"the parent's copy newest", 10, 20, 30, parent},
        {"data folder newest", 30, 20, 10, primary},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each copy is removed first, so a copy from an earlier case cannot leak into this one. It
        // is then rewritten with its own folder's name as content, so load_state's result shows
        // which copy was read.
        for (const auto& [file, age] : {std::pair{primary, c.primary_age}, std::pair{program, c.program_age},
                                        std::pair{parent, c.parent_age}}) {
            std::filesystem::remove(file);
            if (!age) continue;
            write_bytes(file, "{\"from\": \"" + path_to_utf8(file.parent_path().filename()) + "\"}");
            set_age(file, *age);
        }
        // On a tie the earlier candidate wins: the data folder beats a legacy copy, and the
        // program folder's copy beats the parent's.
        EXPECT_EQ(newest_existing_file(primary, legacy_file_candidates(STATE_FILE)), c.expected);
        // With no copy at all, load_state yields an empty JSON object.
        const Json expected = c.expected ? *parse_json(read_bytes(*c.expected)) : Json::object();
        EXPECT_EQ(load_state(), expected);
    }
}

// A directory carrying the primary's name is not a file and is skipped, so the legacy copy is
// returned even though it is given age 0.
TEST_F(DataFolderTest, NewestExistingFileSkipsAFolderOfTheSameName) {
    const auto primary = folders_.data_dir() / "x.json";
    const auto legacy = folders_.program_dir() / "x.json";
    std::filesystem::create_directories(primary);
    write_bytes(legacy, "{}");
    set_age(legacy, 0);
    EXPECT_EQ(newest_existing_file(primary, {legacy}), legacy);
}

// The bare LF of the appended text becomes CR LF. Before it, the function adds only what the last
// line lacks: nothing after a complete line (even one ending in a bare LF), CR LF after a torn
// line, and just LF after a trailing CR.
TEST_F(DataFolderTest, AppendStartsEveryRecordOnALineOfItsOwn) {
    struct Case {
        const char* name;
        std::optional<std::string> before;  // no value: file missing
        std::string expected;
    } cases[] = {
        {"missing file is created", std::nullopt, "rec\r\n"},
        {"empty file", "", "rec\r\n"},
        {"complete last line", "old\r\n", "old\r\nrec\r\n"},
        {"complete last line with bare LF", "old\n", "old\nrec\r\n"},
        {"torn last line gets its line break", "{\"torn", "{\"torn\r\nrec\r\n"},
        {"torn after CR gets only the LF", "old\r", "old\r\nrec\r\n"},
    };
    // A non-ASCII file name checks that paths built from UTF-8 text work for appending.
    const auto file = folders_.data_dir() / path_from_utf8("a\xC3\xBC.jsonl");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(file);
        if (c.before) write_bytes(file, *c.before);
        // With no further candidates the primary must succeed, and it is the path returned.
        EXPECT_EQ(append_text_with_fallback(file, {}, "rec\n"), file);
        EXPECT_EQ(read_bytes(file), c.expected);
    }
}

// The new text is much shorter than the old 1000 bytes, so a leftover tail would show if the file
// were overwritten rather than replaced; both the plain mode and FlushToDisk::yes are checked.
TEST_F(DataFolderTest, WriteReplacesTheWholeContentAndLeavesNoTemporaryFile) {
    const auto file = folders_.data_dir() / "doc.json";
    write_bytes(file, std::string(1000, 'x'));
    EXPECT_EQ(write_json_with_fallback(file, {}, "{\n  \"a\": 1\n}"), file);
    EXPECT_EQ(read_bytes(file), "{\r\n  \"a\": 1\r\n}");
    EXPECT_EQ(write_json_with_fallback(file, {}, "{}", FlushToDisk::yes), file);
    EXPECT_EQ(read_bytes(file), "{}");
    // Only the document remains below the root, so the temporary file used for the write is gone
    // in both modes.
    EXPECT_EQ(files_below(folders_.root()), std::vector<std::string>{"Lokal/QUARNDavodeTrayLite/doc.json"});
}

// The folder is made only when a write fails without it; a data folder deleted while the program
// runs is therefore made again by the next write, and a file standing in its way sends the document
// on to the next place.
TEST_F(DataFolderTest, WriteMakesTheFolderAgainWhenItWasRemoved) {
    const auto file = folders_.data_dir() / path_from_utf8(RUNTIME_FILE);
    const std::vector further{folders_.program_dir() / path_from_utf8(RUNTIME_FILE)};
    EXPECT_EQ(write_json_with_fallback(file, further, "{}"), file);
    // With the data folder removed between writes, the next write must create it again and still
    // return the primary.
    std::filesystem::remove_all(folders_.data_dir());
    EXPECT_EQ(write_json_with_fallback(file, further, "{\n}"), file);
    EXPECT_EQ(read_bytes(file), "{\r\n}");
    std::filesystem::remove_all(folders_.data_dir());
    // Now a file stands in the folder's place, so the document goes to the only further candidate.
    folders_.block_data_folder();
    EXPECT_EQ(write_json_with_fallback(file, further, "{}"), further[0]);
    EXPECT_EQ(read_bytes(further[0]), "{}");
}

#if !defined(_WIN32)
// A write that fails half-way (here the file-size limit, as a full disk would) must leave the old
// document whole: the text goes to a temporary file that only replaces the document once complete.
TEST_F(DataFolderTest, FailedWriteLeavesTheOldDocumentAndNoTemporaryFile) {
    const auto primary = folders_.data_dir() / path_from_utf8(STATE_FILE);
    const std::string old_content = "{\r\n  \"acknowledged_fingerprint\": \"abc\"\r\n}";
    write_bytes(primary, old_content);

    // Going past RLIMIT_FSIZE raises SIGXFSZ, which by default ends the process. Ignoring the
    // signal makes the oversized write fail with an error instead. The handler and the limit are
    // both restored right after the call.
    const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    rlimit limited = saved;
    // 4096 bytes is far below the document of more than 10000 bytes, so the write fails part-way.
    limited.rlim_cur = 4096;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
    // The legacy candidates are passed too, and they hit the same process-wide limit, so no copy
    // lands anywhere and the result is std::nullopt.
    const auto written = write_json_with_fallback(primary, legacy_file_candidates(STATE_FILE),
                                                  "{\"items\": \"" + std::string(10000, 'x') + "\"}",
                                                  FlushToDisk::yes);
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, old_handler);

    EXPECT_EQ(written, std::nullopt);
    EXPECT_EQ(read_bytes(primary), old_content);
    EXPECT_EQ(files_below(folders_.root()),
              std::vector<std::string>{"Lokal/QUARNDavodeTrayLite/" + std::string(STATE_FILE)});
}
#endif

// ensure_appdata_dir creates the folder, does nothing when the folder already exists, and throws
// an Error of kind FileSystemError naming the folder when a file stands in its place.
TEST_F(DataFolderTest, EnsureAppdataDirCreatesParentsAndReportsAFileInTheWay) {
    ensure_appdata_dir();
    EXPECT_TRUE(std::filesystem::is_directory(folders_.data_dir()));
    ensure_appdata_dir();  // existing folder is fine

    // The empty folder just made is deleted so that block_data_folder can put a file there.
    std::filesystem::remove(folders_.data_dir());
    folders_.block_data_folder();
    try {
        ensure_appdata_dir();
        FAIL() << "no error for a file in place of the data folder";
    } catch (const Error& e) {
        EXPECT_EQ(e.kind(), "FileSystemError");
        EXPECT_NE(e.message().find("QUARNDavodeTrayLite"), std::string::npos) << e.message();
    }
}

}  // namespace
}  // namespace quarn
