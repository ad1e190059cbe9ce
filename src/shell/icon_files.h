#pragma once
// The four tray pictures as ICO files, drawn and written anew at every start so that no picture
// has to ship with the program. The tray icon loads them by path.

#include <array>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

namespace quarn {

struct IconVariant {
    std::string_view key;           // "normal", "paused", "alert_a", "alert_b"
    std::string_view file_name;
    std::string_view body_colour;   // "#rrggbb"
    std::string_view alert_colour;  // empty: no alert dot
};

// In the order the tray icon writes them. alert_a carries the red dot, alert_b the amber one.
inline constexpr std::array<IconVariant, 4> ICON_VARIANTS{{
    {"normal", "quarn-faehre-tray-normal.ico", "#101010", ""},
    {"paused", "quarn-faehre-tray-paused.ico", "#777777", ""},
    {"alert_a", "quarn-faehre-tray-alert-a.ico", "#101010", "#bb0f26"},
    {"alert_b", "quarn-faehre-tray-alert-b.ico", "#101010", "#f5b700"},
}};

// Where an icon file may go, in order of preference: the data folder, then the program folder.
std::vector<std::filesystem::path> icon_file_candidates(std::string_view file_name);

// Draws the picture once and writes it as an ICO file (16, 32 and 64 pixels) to the first
// candidate that takes it, creating missing folders and replacing an older file of that name; the
// path written, or no value when neither folder can be written (the tray then shows a stock icon).
// A file-system failure is never raised; bad colour text raises quarn::Error (kind "ValueError").
std::optional<std::filesystem::path> ensure_icon_file(
    std::string_view file_name, std::string_view body_colour,
    std::optional<std::string_view> alert_colour = std::nullopt);

}  // namespace quarn
