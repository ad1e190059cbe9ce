#pragma once
// The state document (what the last check pass saw, what the user acknowledged, update
// bookkeeping) and the runtime record of the running instance: two JSON files in the data folder,
// read from the newest of their copies and written with the legacy locations as fall-backs.
//
// Both files are UTF-8 without byte-order mark in the document form of common/json.h (two-space
// indentation, keys in insertion order, non-ASCII raw), with CR LF line breaks and no final one.
// A file that cannot be read, is not UTF-8, starts with a byte-order mark, is not JSON or is not an
// object reads as the empty document. Nothing here raises or logs.

#include <cstdint>
#include <string>

#include "common/json.h"

namespace quarn {

// JSON objects; keys keep the order in which they first entered the document.
using StateDocument = Json;
using RuntimeDocument = Json;

StateDocument load_state();
// Writes the whole document and flushes it to the disk before it replaces the old file. A save that
// no location accepts is lost without notice; the next save tries again.
void save_state(const StateDocument& document);

RuntimeDocument load_runtime_state();
// Cheap enough for every tray check: not flushed to the disk.
void save_runtime_state(const RuntimeDocument& document);

// Deletes the runtime files, in the data folder and in the legacy locations, whose "pid" is `pid`.
// Files of other processes, files without a pid and unusable files stay.
void clear_runtime_state(std::int64_t pid);

// The eight values of the runtime record, which make_runtime_document puts in their fixed order.
struct RuntimeStatus {
    std::uint32_t pid = 0;
    std::uint64_t hwnd = 0;         // the tray icon's hidden window
    std::string started_at;         // now_text() when the controller was created
    std::string executable;         // absolute, links resolved
    bool tray_icon_registered = false;
    bool tray_icon_visible = false;
    std::uint32_t tray_icon_last_error = 0;  // 0 or the error of the last failed Shell_NotifyIconW
    std::string tray_icon_checked_at;        // now_text() when the record is written
};

RuntimeDocument make_runtime_document(const RuntimeStatus& status);

// A document file in the data folder or its legacy locations: the newest copy as an object, or the
// empty object.
Json load_json_document(std::string_view file_name);

}  // namespace quarn
