#include "shell/icon_files.h"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <system_error>

#include "shell/ico_writer.h"
#include "shell/icon_image.h"
#include "storage/file_ops.h"
#include "storage/paths.h"

namespace quarn {
namespace {

bool create_folder(const std::filesystem::path& dir) {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    // A file standing where the folder should be is "nothing created" on some library versions.
    return !ec && std::filesystem::is_directory(dir, ec);
}

// A sibling name no other thread or process picks at the same moment.
std::filesystem::path temporary_sibling(const std::filesystem::path& target) {
    static const std::uint32_t process_token = [] {
        std::random_device device;
        return static_cast<std::uint32_t>(device());
    }();
    static std::atomic<std::uint32_t> counter{0};
    char suffix[40];
    std::snprintf(suffix, sizeof suffix, ".%08x-%u.tmp", static_cast<unsigned>(process_token),
                  static_cast<unsigned>(counter.fetch_add(1)));
    std::filesystem::path name = target.filename();
    name += path_from_utf8(suffix);
    return target.parent_path() / name;
}

// The bytes go to a temporary file first, which then replaces the target in one step: the tray
// never loads half an icon, and an older icon file that cannot be replaced is no success.
bool write_replacing(const std::filesystem::path& target, std::string_view bytes) {
    if (!create_folder(target.parent_path())) return false;
    const std::filesystem::path temporary = temporary_sibling(target);
    if (!file_ops::write_new_file(temporary, bytes, FlushToDisk::no)) return false;
    if (file_ops::replace_file(temporary, target, FlushToDisk::no)) return true;
    std::error_code ignored;
    std::filesystem::remove(temporary, ignored);
    return false;
}

}  // namespace

std::vector<std::filesystem::path> icon_file_candidates(std::string_view file_name) {
    const std::filesystem::path name = path_from_utf8(file_name);
    return {appdata_dir() / name, project_dir() / name};
}

std::optional<std::filesystem::path> ensure_icon_file(std::string_view file_name,
                                                      std::string_view body_colour,
                                                      std::optional<std::string_view> alert_colour) {
    const std::string bytes = encode_ico(make_icon_image(body_colour, alert_colour), ICO_SIZES);
    for (const auto& candidate : icon_file_candidates(file_name)) {
        if (write_replacing(candidate, bytes)) return candidate;
    }
    return std::nullopt;
}

}  // namespace quarn
