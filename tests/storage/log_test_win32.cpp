// The activity log on Windows itself (run under Wine): clearing it while another program holds it
// open, as a log viewer or an editor watching the file does.

#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "data_folder_fixture.h"
#include "storage/log.h"
#include "storage/paths.h"
#include "win32/handles.h"

namespace quarn {
namespace {

using testing::DataFolderTest;
using testing::files_below;
using testing::logged_events;
using testing::read_bytes;
using testing::write_bytes;

// Everything from the start of the file, read through `handle`.
std::string read_through(HANDLE handle) {
    LARGE_INTEGER start{};
    EXPECT_TRUE(::SetFilePointerEx(handle, start, nullptr, FILE_BEGIN));
    std::string content;
    char buffer[4096];
    DWORD read = 0;
    while (::ReadFile(handle, buffer, sizeof buffer, &read, nullptr) && read > 0) content.append(buffer, read);
    return content;
}

TEST_F(DataFolderTest, ClearingTheLogWhileAViewerHoldsItOpen) {
    const std::string old_log = "2026-05-25 07:04:00 START executable=x\r\n2026-05-25 07:04:01 CHECK_DONE\r\n";
    struct Row {
        const char* name;
        DWORD viewer_sharing;
        bool cleared;  // whether the program can empty the file at all
    };
    const Row rows[] = {
        {"viewer shares reading, writing and deleting", FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, true},
        {"viewer shares reading and writing", FILE_SHARE_READ | FILE_SHARE_WRITE, true},
        // Such a viewer also keeps every new entry out of this file; the old log must stay whole.
        {"viewer shares reading only", FILE_SHARE_READ, false},
    };
    const auto log = appdata_file(LOG_FILE);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        write_bytes(log, old_log);
        const win32::unique_hfile viewer(::CreateFileW(log.c_str(), GENERIC_READ, row.viewer_sharing, nullptr,
                                                       OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
        ASSERT_TRUE(viewer) << ::GetLastError();

        ASSERT_EQ(clear_log_in_place("LOG_CLEARED"), row.cleared);
        if (row.cleared) {
            EXPECT_EQ(logged_events(), std::vector<std::string>{"LOG_CLEARED"});
            const std::string now = read_bytes(log);
            EXPECT_TRUE(now.ends_with(" LOG_CLEARED\r\n")) << now;
            EXPECT_EQ(now.size(), std::string("2026-05-25 07:04:09 LOG_CLEARED\r\n").size()) << now;
            // The viewer's handle is on the log itself, which was emptied in place.
            EXPECT_EQ(read_through(viewer.get()), now);
            append_log("CHECK_START reason=manual");
            EXPECT_EQ(logged_events(), (std::vector<std::string>{"LOG_CLEARED", "CHECK_START reason=manual"}));
        } else {
            EXPECT_EQ(read_bytes(log), old_log);
            EXPECT_EQ(files_below(folders_.parent_dir()), std::vector<std::string>{}) << "first entry went elsewhere";
        }
    }
}

}  // namespace
}  // namespace quarn
