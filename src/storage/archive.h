#pragma once
// The message archive: every successful check pass appends one record line to an append-only JSON
// Lines file; the archive window reads the whole file back, merged into one entry per notice, and
// shows it as a text listing and as a self-contained HTML page that re-sorts itself in the browser.
//
// Threads: append_message_archive is called from check threads, any number at once; the readers and
// the page run on the UI thread and may read while a check thread appends (a half-written last line
// is simply skipped). The file only grows, about 100 MB a year, so loading streams it through a
// small buffer, parsing one line at a time.

#include <compare>
#include <cstddef>
#include <filesystem>
#include <istream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "monitor/notice.h"
#include "monitor/parse.h"
#include "storage/settings_store.h"

namespace quarn {

// One line of the archive file.
struct ArchiveRecord {
    std::string checked_at;         // "%Y-%m-%d %H:%M:%S", the check pass's time
    std::string source;             // the configured ListUrl when the line was written
    std::string fingerprint;        // of `items`, as the check pass computed it
    std::vector<NoticeItem> items;  // the pass's notices with their details, in list order
};

// The record as a JSON object; "count" is the number of items.
Json to_json(const ArchiveRecord& record);
// The canonical JSON text of the record and one LF (the file stores it as CR LF).
std::string archive_record_line(const ArchiveRecord& record);

// Appends one record for a successful check pass: `source` is the ListUrl configured in `store` at
// this moment. Logs "ARCHIVE_WRITE path=... count=... fingerprint=..." or, when neither the data
// folder nor a legacy location accepts the line, "ARCHIVE_WRITE_FAILED". Never fails toward the
// caller. Any thread; concurrent appends are serialized so that lines never interleave.
void append_message_archive(const SettingsStore& store, std::string_view checked_at,
                            const std::vector<NoticeItem>& items, std::string_view fingerprint);

// One notice as the archive remembers it.
struct ArchivedMessage {
    // The notice object as stored in the last record that held it, every key kept (foreign ones
    // too).
    Json notice = Json::object();
    // The checked_at of that record; empty when the record had none.
    std::string archived_checked_at;

    // A member of `notice` as text: empty when it is missing or not a JSON string. The view lives
    // as long as `notice` is not changed.
    std::string_view field(std::string_view key) const;
};

// How the archive recognizes one notice across records: its url when that is not empty, otherwise
// "date|time|title".
std::string notice_key(const Json& notice);

// The archive merged into one entry per notice, newest publication first (stable; unreadable
// dates last). Reads the newest copy among the data folder and the legacy locations. A missing or
// unreadable file gives an empty result; blank lines, lines that are not JSON objects, records
// whose items are not an array and items that are not objects are skipped.
std::vector<ArchivedMessage> load_archived_messages();

// The same over the bytes of an archive file (ill-formed UTF-8 becomes U+FFFD).
std::vector<ArchivedMessage> parse_archived_messages(std::string_view file_bytes);

// The same over a stream, read `chunk_bytes` at a time: the archive is never held whole in memory,
// only the line being parsed and the merged entries. No value when reading fails.
inline constexpr std::size_t ARCHIVE_READ_CHUNK_BYTES = 1 << 20;
std::optional<std::vector<ArchivedMessage>> read_archived_messages(std::istream& in, std::size_t chunk_bytes);

// A local date and time to the second. The default value, 0001-01-01 00:00:00, is the sentinel
// earliest time, as for NoticeDateTime.
struct ArchiveDateTime {
    int year = 1, month = 1, day = 1, hour = 0, minute = 0, second = 0;
    auto operator<=>(const ArchiveDateTime&) const = default;
};
inline constexpr ArchiveDateTime ARCHIVE_EARLIEST_DATETIME{};

// A publication time (seconds zero); EARLIEST_DATETIME maps to ARCHIVE_EARLIEST_DATETIME.
ArchiveDateTime to_archive_datetime(const NoticeDateTime& published);

// Reads "%Y-%m-%d %H:%M:%S" (four-digit year, the other fields with one or two digits, a real
// calendar date and time, nothing around it).
ArchiveDateTime parse_archive_timestamp(std::string_view text);
// archived_checked_at read as above; the sentinel when it cannot be read.
ArchiveDateTime archived_sort_datetime(const ArchivedMessage& message);

// "%Y-%m-%dT%H:%M:%S" for the page's data attributes; the empty text for the sentinel.
std::string html_datetime_value(const ArchiveDateTime& when);
std::string html_datetime_value(const NoticeDateTime& when);

// The archive window's text: lines joined by LF; "Erzeugt:" carries `now` (now_text() in the
// one-argument form).
std::string format_message_archive_text(const std::vector<ArchivedMessage>& messages);
std::string format_message_archive_text(const std::vector<ArchivedMessage>& messages, std::string_view now);

// The HTML page over `messages`, lines joined by LF (the file stores them as CR LF). `page_path`
// and `now` are shown in the header.
std::string build_message_archive_html(const std::vector<ArchivedMessage>& messages,
                                       std::string_view page_path, std::string_view now);

// Loads the archive, writes the page to MESSAGE_ARCHIVE_HTML_FILE in the data folder (no legacy
// location), replacing an older page, and returns its path. Raises quarn::Error when the data
// folder cannot be created or the page cannot be written.
std::filesystem::path generate_message_archive_html();
// The same over entries the caller loaded already, so that the archive window reads the file once
// for its text and its page.
std::filesystem::path generate_message_archive_html(const std::vector<ArchivedMessage>& messages);

// Whether the page may make `url` a clickable link: only http and https addresses are. A link in
// the local page runs with the page's file:// origin, so a "javascript:" or "data:" address from
// the website must not become clickable; such an address is shown as text only.
bool is_web_link(std::string_view url);

}  // namespace quarn
