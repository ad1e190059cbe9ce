#include "shell/icon_files.h"

#include <string>

#include "shell/ico_writer.h"
#include "shell/icon_image.h"
#include "storage/files.h"
#include "storage/paths.h"

namespace quarn {

std::vector<std::filesystem::path> icon_file_candidates(std::string_view file_name) {
    const std::filesystem::path name = path_from_utf8(file_name);
    return {appdata_dir() / name, project_dir() / name};
}

std::optional<std::filesystem::path> ensure_icon_file(std::string_view file_name,
                                                      std::string_view body_colour,
                                                      std::optional<std::string_view> alert_colour) {
    const std::string bytes = encode_ico(make_icon_image(body_colour, alert_colour), ICO_SIZES);
    for (const auto& candidate : icon_file_candidates(file_name)) {
        // A temporary file replaces the old icon in one step: the tray never loads half an icon.
        if (write_bytes_replacing(candidate, bytes)) return candidate;
    }
    return std::nullopt;
}

}  // namespace quarn
