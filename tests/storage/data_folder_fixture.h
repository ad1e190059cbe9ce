#pragma once
// A private folder per test, holding the program folder and the data folder, with the program's
// folders pointed into it for the test's duration.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "common/text.h"
#include "storage/log.h"
#include "storage/paths.h"

namespace quarn::testing {

inline std::string read_bytes(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void write_bytes(const std::filesystem::path& file, std::string_view bytes) {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(out.good()) << path_to_utf8(file);
}

// The entries of the data folder's log that begin with `prefix`, without their time stamps
// ("YYYY-mm-dd HH:MM:SS EVENT ..." gives "EVENT ..."); the lines of a report below an entry have no
// time stamp and are left out.
inline std::vector<std::string> logged_events(std::string_view prefix = {}) {
    std::vector<std::string> events;
    const auto file = appdata_file(LOG_FILE);
    if (!std::filesystem::exists(file)) return events;
    const std::string text = read_bytes(file);
    for (const auto line : split_lines(text)) {
        if (line.size() <= 20 || line[4] != '-' || line[13] != ':') continue;
        const std::string_view event = line.substr(20);
        if (event.starts_with(prefix)) events.emplace_back(event);
    }
    return events;
}

// Names of every file below `dir`, relative to it, "/"-separated, sorted.
inline std::vector<std::string> files_below(const std::filesystem::path& dir) {
    std::vector<std::string> names;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(dir, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        if (it->is_regular_file()) {
            const std::u8string relative = it->path().lexically_relative(dir).generic_u8string();
            names.emplace_back(relative.begin(), relative.end());
        }
    }
    std::sort(names.begin(), names.end());
    return names;
}

class TempFolder {
public:
    TempFolder() {
        static std::atomic<unsigned> counter{0};
        std::random_device random;
        root_ = std::filesystem::temp_directory_path() /
                path_from_utf8("quarn-storage-test-" + std::to_string(random()) + "-" +
                               std::to_string(counter++));
        std::filesystem::create_directories(root_);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    ~TempFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }
    const std::filesystem::path& path() const { return root_; }

private:
    std::filesystem::path root_;
};

// A private temp folder with the program's folders pointed into it while the object lives:
//   Programme Ä/QUARN Fähre/QUARNDavodeTrayLite.exe   the program folder and its parent
//   Lokal/QUARNDavodeTrayLite/                        the data folder (LOCALAPPDATA = Lokal)
// Umlauts and a blank make every path go through the UTF-8 conversion.
class TestFolders {
public:
    TestFolders()
        : saved_(data_paths()),
          paths_(make_data_paths(program_dir() / path_from_utf8("QUARNDavodeTrayLite.exe"),
                                 path_to_utf8(temp_.path() / path_from_utf8("Lokal")))) {
        std::filesystem::create_directories(paths_.project_dir);
        set_data_paths(paths_);
    }
    TestFolders(const TestFolders&) = delete;
    TestFolders& operator=(const TestFolders&) = delete;
    ~TestFolders() { set_data_paths(saved_); }

    const std::filesystem::path& root() const { return temp_.path(); }
    std::filesystem::path parent_dir() const { return root() / path_from_utf8("Programme \xC3\x84"); }
    std::filesystem::path program_dir() const {
        return parent_dir() / path_from_utf8("QUARN F\xC3\xA4hre");
    }
    std::filesystem::path dist_dir() const { return program_dir() / path_from_utf8("dist"); }
    std::filesystem::path data_dir() const { return paths_.appdata_dir; }

    // A file where the data folder should be: nothing can be created inside it.
    void block_data_folder() const {
        std::filesystem::remove_all(data_dir());
        write_bytes(data_dir(), "in the way");
    }

private:
    TempFolder temp_;
    DataPaths saved_;
    DataPaths paths_;
};

class DataFolderTest : public ::testing::Test {
protected:
    TestFolders folders_;
};

// Sets the modification time of `file` to `seconds` after a moment fixed for the whole test run.
inline void set_age(const std::filesystem::path& file, int seconds) {
    static const auto base = std::filesystem::file_time_type::clock::now() - std::chrono::hours(24);
    std::filesystem::last_write_time(file, base + std::chrono::seconds(seconds));
}

}  // namespace quarn::testing
