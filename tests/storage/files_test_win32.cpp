// The data folder and the file steps on Windows itself (run under Wine).

#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "data_folder_fixture.h"
#include "storage/file_ops.h"
#include "storage/files.h"
#include "storage/log.h"
#include "storage/paths.h"
#include "storage/state.h"

namespace quarn {
namespace {

using testing::DataFolderTest;
using testing::files_below;
using testing::read_bytes;
using testing::write_bytes;

// The executable path must be absolute, carry no long-path prefix and name this test binary.
// appdata_dir must be the LOCALAPPDATA folder with one fixed subfolder appended.
TEST(DataPathsWin32, ProgramFolderOfTheRunningExecutableAndLocalAppData) {
    const DataPaths paths = data_paths_of_this_process();
    const std::wstring exe = paths.executable.native();
    EXPECT_TRUE(paths.executable.is_absolute()) << path_to_utf8(paths.executable);
    EXPECT_FALSE(exe.starts_with(L"\\\\?\\")) << path_to_utf8(paths.executable);
    EXPECT_TRUE(same_path(paths.executable.filename(), path_from_utf8("storage_tests.exe")))
        << path_to_utf8(paths.executable);
    EXPECT_TRUE(paths.project_dir.is_absolute());
    EXPECT_TRUE(std::filesystem::is_directory(paths.project_dir));

    wchar_t local[MAX_PATH * 2];
    // On success GetEnvironmentVariableW returns the length without the terminating null, so the
    // first n characters are the value; 0 means no value was read.
    const DWORD n = GetEnvironmentVariableW(L"LOCALAPPDATA", local, MAX_PATH * 2);
    ASSERT_GT(n, 0u);
    EXPECT_EQ(paths.appdata_dir, std::filesystem::path(std::wstring(local, n)) / L"QUARNDavodeTrayLite");
}

// With the data folder blocked, the log, the state and the runtime state all fall back to the
// program folder, and load_state reads the fallback copy back.
TEST_F(DataFolderTest, BlockedDataFolderSendsLogAndStateToTheProgramFolder) {
    folders_.block_data_folder();
    append_log("START executable=x");
    save_state(Json{{"count", 1}});
    save_runtime_state(Json{{"pid", 1}});
    EXPECT_EQ(files_below(folders_.program_dir()),
              (std::vector<std::string>{std::string(RUNTIME_FILE), std::string(STATE_FILE),
                                        std::string(LOG_FILE)}));
    EXPECT_EQ(read_bytes(folders_.program_dir() / path_from_utf8(STATE_FILE)), "{\r\n  \"count\": 1\r\n}");
    EXPECT_EQ(load_state(), (Json{{"count", 1}}));
}

TEST_F(DataFolderTest, ReplaceTakesThePlaceOfAnExistingFile) {
    const auto target = folders_.data_dir() / path_from_utf8("st\xC3\xA4te.json");
    write_bytes(target, "old content that is longer");
    // In both flush modes the longer old content must be replaced completely by the short text,
    // converted to CR LF.
    for (const FlushToDisk flush : {FlushToDisk::no, FlushToDisk::yes}) {
        EXPECT_EQ(write_json_with_fallback(target, {}, "{\n}", flush), target);
        EXPECT_EQ(file_ops::read_file(target), std::optional<std::string>("{\r\n}"));
    }
    const auto source = folders_.data_dir() / "new.tmp";
    write_bytes(source, "replaced");
    // replace_file moves the source over the existing target, so afterwards only the target is
    // left in the folder.
    EXPECT_TRUE(file_ops::replace_file(source, target, FlushToDisk::yes));
    EXPECT_EQ(read_bytes(target), "replaced");
    EXPECT_EQ(files_below(folders_.data_dir()), std::vector<std::string>{"st\xC3\xA4te.json"});
}

TEST_F(DataFolderTest, RenameWithoutReplacingKeepsAnExistingTarget) {
    const auto source = folders_.data_dir() / "a.log";
    const auto target = folders_.data_dir() / "b.log";
    write_bytes(source, "a");
    write_bytes(target, "b");
    // rename_without_replacing refuses while the target exists and leaves both files as they were;
    // once the target is gone, it renames.
    EXPECT_FALSE(file_ops::rename_without_replacing(source, target));
    EXPECT_EQ(read_bytes(source), "a");
    EXPECT_EQ(read_bytes(target), "b");
    std::filesystem::remove(target);
    EXPECT_TRUE(file_ops::rename_without_replacing(source, target));
    EXPECT_EQ(read_bytes(target), "a");
}

}  // namespace
}  // namespace quarn
