#pragma once
// Where the program's files live: the program folder, the per-user data folder, the legacy
// locations beside the program, and the names of the files kept there.
//
// Paths are built from UTF-8 text only through path_from_utf8: MinGW's std::filesystem keeps wide
// paths, and a path made from a narrow std::string would be read in the ANSI code page.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarn {

inline constexpr std::string_view DATA_FOLDER_NAME = "QUARNDavodeTrayLite";

inline constexpr std::string_view LOG_FILE = "quarn-faehre-tray-lite.log";
inline constexpr std::string_view STATE_FILE = "quarn-faehre-tray-lite-state.json";
inline constexpr std::string_view RUNTIME_FILE = "quarn-faehre-tray-lite-runtime.json";
inline constexpr std::string_view MESSAGE_ARCHIVE_FILE = "quarn-faehre-tray-lite-meldungsarchiv.jsonl";
inline constexpr std::string_view MESSAGE_ARCHIVE_HTML_FILE =
    "quarn-faehre-tray-lite-meldungsarchiv.html";
// The push messages not yet delivered (alerting/push_queue.h).
inline constexpr std::string_view PUSH_QUEUE_FILE = "quarn-faehre-tray-lite-push-queue.json";

std::filesystem::path path_from_utf8(std::string_view utf8);
// Native separators are kept ("C:\Users\..." on Windows).
std::string path_to_utf8(const std::filesystem::path& path);

// True when the two paths name the same place as Windows compares names: letter case does not
// count, and on Windows "/" and "\" are the same separator. Case is folded per code point with the
// simple one-to-one mappings of Latin (ASCII, Latin-1, Latin Extended-A), Greek and Cyrillic,
// which is what the file system's upper-case table does for names users type; "ß" stays distinct
// from "SS" there too. The comparison is textual: "a\..\b" and "b" differ. Used on every platform
// so that the de-duplication of legacy locations behaves the same in native tests.
bool same_path(const std::filesystem::path& a, const std::filesystem::path& b);

// The two folders, fixed once at start.
struct DataPaths {
    std::filesystem::path executable;   // absolute, links resolved
    std::filesystem::path project_dir;  // PROJECT_DIR: the folder holding `executable`
    std::filesystem::path appdata_dir;  // APPDATA_DIR
};

// From explicit inputs: `executable` is the running program's absolute path with links resolved;
// `local_app_data` is the value of LOCALAPPDATA, where no value or an empty value both mean "not
// set" (Windows cannot tell them apart), and the data folder then lies inside the program folder.
DataPaths make_data_paths(const std::filesystem::path& executable,
                          const std::optional<std::string>& local_app_data);

// Asks the operating system for the running executable and LOCALAPPDATA. Platform step.
DataPaths data_paths_of_this_process();

// Fixes the folders for the rest of the run. The program entry calls it once before the first log
// entry; tests call it to point everything into a folder of their own. Until it is called the
// folders are those of data_paths_of_this_process().
void set_data_paths(DataPaths paths);
// Copies, safe from every thread.
DataPaths data_paths();
std::filesystem::path project_dir();  // PROJECT_DIR
std::filesystem::path appdata_dir();  // APPDATA_DIR

// The legacy locations of `file_name`: program folder, its parent, its "dist" sub-folder, in that
// order, later entries equal to an earlier one (same_path) removed. At a drive's root the parent is
// the folder itself, which leaves two entries.
std::vector<std::filesystem::path> legacy_file_candidates(std::string_view file_name);
// The same for any program folder: a pure function of its arguments.
std::vector<std::filesystem::path> legacy_file_candidates_in(const std::filesystem::path& program_dir,
                                                             std::string_view file_name);

// `file_name` inside the data folder: the primary path handed to the fall-back primitives.
std::filesystem::path appdata_file(std::string_view file_name);

}  // namespace quarn
