// A stale copy that cannot be removed (here another handle keeps it open without delete sharing)
// stays, is reported in the log, and does not stop the others from being removed.

#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "data_folder_fixture.h"
#include "storage/files.h"
#include "storage/paths.h"
#include "win32/handles.h"

namespace quarn {
namespace {

using testing::DataFolderTest;
using testing::logged_events;
using testing::write_bytes;

TEST_F(DataFolderTest, AStaleCopyThatCannotBeRemovedIsLoggedAndTheOthersStillGo) {
    const auto held = folders_.data_dir() / path_from_utf8("doc.json.1a2b3c4d-0.tmp");
    const auto free = folders_.program_dir() / path_from_utf8("doc.json.1a2b3c4d-1.tmp");
    write_bytes(held, "{");
    write_bytes(free, "{");
    const win32::unique_hfile handle(CreateFileW(held.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                                 OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(handle);

    const auto removed =
        remove_stale_temporary_files([](std::string_view name) { return name == "doc.json"; });

    EXPECT_EQ(removed, std::vector<std::filesystem::path>{free});
    EXPECT_TRUE(std::filesystem::exists(held));
    EXPECT_FALSE(std::filesystem::exists(free));
    EXPECT_EQ(logged_events("STALE_TEMP"),
              (std::vector<std::string>{"STALE_TEMP_REMOVE_FAILED file=" + path_to_utf8(held),
                                        "STALE_TEMP_REMOVED file=" + path_to_utf8(free)}));
}

}  // namespace
}  // namespace quarn
