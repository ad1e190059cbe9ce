/*
 * Loads and saves the state and runtime JSON documents by file name. Loading reads only the newest
 * existing copy among the data-folder file and its legacy candidates, giving an empty object when
 * there is none or it is unusable. Saving writes the data-folder file with the legacy locations as
 * fall-backs, flushing the state document but not the runtime one.
 */
#include "storage/state.h"

#include <filesystem>
#include <optional>
#include <system_error>

#include "storage/file_ops.h"
#include "storage/files.h"
#include "storage/paths.h"

namespace quarn {
namespace {

// Only the one file is tried: an unusable newest copy gives the empty document even when an older
// copy elsewhere would parse.
Json read_object(const std::filesystem::path& file) {
    const std::optional<std::string> bytes = file_ops::read_file(file);
    // A missing or unreadable file gives the empty object without trying to parse.
    if (!bytes) return Json::object();
    std::optional<Json> value = parse_json(*bytes);
    // Valid JSON that is an array, number or string still reads as the empty object.
    if (!value || !value->is_object()) return Json::object();
    return std::move(*value);
}

void save_document(std::string_view file_name, const Json& document, FlushToDisk flush) {
    write_json_with_fallback(appdata_file(file_name), legacy_file_candidates(file_name),
                             document_json(document), flush);
}

}  // namespace

Json load_json_document(std::string_view file_name) {
    // When no copy exists anywhere, nothing is read.
    const auto newest = newest_existing_file(appdata_file(file_name), legacy_file_candidates(file_name));
    return newest ? read_object(*newest) : Json::object();
}

StateDocument load_state() { return load_json_document(STATE_FILE); }

void save_state(const StateDocument& document) {
    save_document(STATE_FILE, document, FlushToDisk::yes);
}

RuntimeDocument load_runtime_state() { return load_json_document(RUNTIME_FILE); }

void save_runtime_state(const RuntimeDocument& document) {
    save_document(RUNTIME_FILE, document, FlushToDisk::no);
}

void clear_runtime_state(std::int64_t pid) {
    // Data folder first, then the legacy candidates in their given order; every place is checked,
    // not just the first match.
    std::vector<std::filesystem::path> places{appdata_file(RUNTIME_FILE)};
    for (auto& legacy : legacy_file_candidates(RUNTIME_FILE)) places.push_back(std::move(legacy));
    for (const auto& file : places) {
        std::error_code ec;
        if (!std::filesystem::is_regular_file(file, ec)) continue;
        const Json document = read_object(file);
        const auto it = document.find("pid");
        // A pid stored as text, such as "42", never matches, so that file stays.
        if (it == document.end() || !it->is_number() || *it != Json(pid)) continue;
        std::filesystem::remove(file, ec);  // gone meanwhile or not ours to delete: next place
    }
}

RuntimeDocument make_runtime_document(const RuntimeStatus& status) {
    // Keys go in one after another, so the file keeps this order.
    RuntimeDocument document = Json::object();
    document["pid"] = status.pid;
    document["hwnd"] = status.hwnd;
    document["started_at"] = status.started_at;
    document["executable"] = status.executable;
    document["tray_icon_registered"] = status.tray_icon_registered;
    document["tray_icon_visible"] = status.tray_icon_visible;
    document["tray_icon_last_error"] = status.tray_icon_last_error;
    document["tray_icon_checked_at"] = status.tray_icon_checked_at;
    return document;
}

}  // namespace quarn
