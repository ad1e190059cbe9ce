#pragma once
// What the information windows show: the help and info windows' texts and links, the tray status
// line of the running instance, the version page turned into plain text, and the log viewer's text.
// Portable; the windows themselves are app/secondary_windows.h.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "storage/settings_store.h"

namespace quarn {

// The maker/author line of the info window.
inline constexpr std::string_view APP_AUTHOR = "FenmorSoftware";

inline constexpr std::string_view NO_VERSION_INFORMATION = "Keine Versionsinformationen gefunden.";
inline constexpr std::string_view NO_LOG_FILE_YET = "Noch keine Logdatei vorhanden.";

// One row "{label}: {address}" of a window's links.
struct LinkRow {
    std::string label;
    std::string url;
    friend bool operator==(const LinkRow&, const LinkRow&) = default;
};

// A help-like window: its title (also its heading), the body, the links in order, and a details
// paragraph (empty: none).
struct LinkWindowContent {
    std::string title;
    std::string body;
    std::vector<LinkRow> links;
    std::string details;
    friend bool operator==(const LinkWindowContent&, const LinkWindowContent&) = default;
};

// "Hilfe": the short help, with the configured help, version and list addresses read now.
LinkWindowContent help_window_content(const SettingsStore& store);

// "Info": name and version, the maker, the executable and its folder, its checksum text, the tray
// status of the running instance (from its runtime document as read from disk), and the eleven
// lines of the autostart diagnostics; links to the version list, the website, the licence (the
// built-in DEFAULT_LICENSE_URL: the stored "LicenseUrl" is not read) and the notice list.
LinkWindowContent info_window_content(const SettingsStore& store, const std::filesystem::path& executable,
                                      const std::string& executable_hash, const Json& runtime_document,
                                      const std::string& autostart_diagnostics_text);

// The running program's checksum for the info window: file_sha256 of it, or "nicht lesbar ({error})".
std::string current_executable_hash(const std::filesystem::path& executable);

// The tray status line of the running instance from its runtime document (an object, possibly
// empty, or anything else when there is none). Only the JSON value true counts as visible or
// registered.
std::string describe_tray_status(const Json& runtime_document);

// The version page as plain text: its main element (or the whole page), headings underlined with 72
// "=", list items as "- ", tags and scripts gone, character references decoded, no empty or
// indented lines; NO_VERSION_INFORMATION when nothing is left. Linear in the page's size.
std::string versions_text_from_html(std::string_view html);

// The log viewer's text: the primary log file in the data folder decoded as UTF-8 (undecodable
// bytes become U+FFFD, line ends LF); NO_LOG_FILE_YET when it does not exist; "Logdatei konnte
// nicht gelesen werden: {error}" when it cannot be read. Legacy and rotated logs are never shown.
std::string log_view_text();

// "Protokoll loeschen": creates the data folder when missing, empties the primary log file (it
// exists afterwards with length 0) and logs "LOG_CLEARED". Rotated logs stay. Raises quarn::Error
// ("FileSystemError") when the file cannot be written.
void clear_log();

}  // namespace quarn
