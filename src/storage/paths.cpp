#include "storage/paths.h"

#include <mutex>
#include <utility>

#include "common/utf8.h"

namespace quarn {
namespace {

// Simple one-to-one lower-case mapping of the scripts file names are usually written in. Windows
// compares names through an upper-case table; folding both sides to lower case with a one-to-one
// mapping gives the same equality for these ranges.
char32_t fold_case(char32_t c) {
    if (c < 0x80) return (c >= 'A' && c <= 'Z') ? c + 0x20 : c;
    if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return c + 0x20;  // Latin-1, not the multiplication sign
    if (c == 0x178) return 0xFF;                                // Ÿ
    if (c >= 0x100 && c <= 0x17F) {
        // Latin Extended-A pairs upper/lower at alternating positions; İ and ı have no simple pair.
        if (c == 0x130 || c == 0x131 || c == 0x138 || c == 0x149 || c == 0x17F) return c;
        if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E)) return (c % 2 == 1) ? c + 1 : c;
        return (c % 2 == 0) ? c + 1 : c;
    }
    if (c >= 0x391 && c <= 0x3AB && c != 0x3A2) return c + 0x20;  // Greek capitals
    if (c == 0x3C2) return 0x3C3;                                  // final sigma upper-cases to Σ
    if (c == 0x386) return 0x3AC;
    if (c >= 0x388 && c <= 0x38A) return c + 0x25;
    if (c == 0x38C) return 0x3CC;
    if (c == 0x38E || c == 0x38F) return c + 0x3F;
    if (c >= 0x410 && c <= 0x42F) return c + 0x20;  // Cyrillic capitals
    if (c >= 0x400 && c <= 0x40F) return c + 0x50;
    if ((c >= 0x460 && c <= 0x481) || (c >= 0x48A && c <= 0x4BF)) return (c % 2 == 0) ? c + 1 : c;
    return c;
}

char32_t fold_for_compare(char32_t c) {
    if constexpr (std::filesystem::path::preferred_separator == '\\') {
        if (c == '/') return '\\';
    }
    return fold_case(c);
}

std::filesystem::path without_trailing_separator(const std::filesystem::path& dir) {
    // "C:\x\" would otherwise have "C:\x" as its parent; a root ("C:\", "/") stays as it is.
    if (!dir.has_filename() && dir.has_relative_path()) return dir.parent_path();
    return dir;
}

struct PathsHolder {
    std::mutex mutex;
    std::optional<DataPaths> paths;
};

PathsHolder& holder() {
    // Never destroyed: detached worker threads may still log while static objects are torn down.
    static PathsHolder* instance = new PathsHolder;
    return *instance;
}

}  // namespace

std::filesystem::path path_from_utf8(std::string_view utf8) {
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

std::string path_to_utf8(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

bool same_path(const std::filesystem::path& a, const std::filesystem::path& b) {
    const std::string left = path_to_utf8(a);
    const std::string right = path_to_utf8(b);
    std::size_t i = 0;
    std::size_t j = 0;
    while (i < left.size() && j < right.size()) {
        if (fold_for_compare(next_code_point(left, i)) != fold_for_compare(next_code_point(right, j))) {
            return false;
        }
    }
    return i == left.size() && j == right.size();
}

DataPaths make_data_paths(const std::filesystem::path& executable,
                          const std::optional<std::string>& local_app_data) {
    DataPaths paths;
    paths.executable = executable;
    paths.project_dir = executable.parent_path();
    const std::filesystem::path base = (local_app_data && !local_app_data->empty())
                                           ? path_from_utf8(*local_app_data)
                                           : paths.project_dir;
    paths.appdata_dir = base / path_from_utf8(DATA_FOLDER_NAME);
    return paths;
}

void set_data_paths(DataPaths paths) {
    auto& h = holder();
    const std::lock_guard lock(h.mutex);
    h.paths = std::move(paths);
}

DataPaths data_paths() {
    auto& h = holder();
    const std::lock_guard lock(h.mutex);
    if (!h.paths) h.paths = data_paths_of_this_process();
    return *h.paths;
}

std::filesystem::path project_dir() { return data_paths().project_dir; }
std::filesystem::path appdata_dir() { return data_paths().appdata_dir; }

std::vector<std::filesystem::path> legacy_file_candidates_in(const std::filesystem::path& program_dir,
                                                             std::string_view file_name) {
    const std::filesystem::path dir = without_trailing_separator(program_dir);
    const std::filesystem::path name = path_from_utf8(file_name);
    const std::filesystem::path all[] = {dir / name, dir.parent_path() / name,
                                         dir / path_from_utf8("dist") / name};
    std::vector<std::filesystem::path> out;
    for (const auto& candidate : all) {
        bool seen = false;
        for (const auto& kept : out) seen = seen || same_path(kept, candidate);
        if (!seen) out.push_back(candidate);
    }
    return out;
}

std::vector<std::filesystem::path> legacy_file_candidates(std::string_view file_name) {
    return legacy_file_candidates_in(project_dir(), file_name);
}

std::filesystem::path appdata_file(std::string_view file_name) {
    return appdata_dir() / path_from_utf8(file_name);
}

}  // namespace quarn
