#pragma once
// The activity log: one UTF-8 file in the data folder, one entry per event, "{timestamp} {message}"
// and a line break; rotated past 1 MiB. Every thread may log; entries never interleave.

#include <array>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

namespace quarn {

inline constexpr std::uintmax_t MAX_LOG_BYTES = 1048576;

// Tray chatter that would drown everything else: a message starting with one of these (plain,
// case-sensitive comparison) is dropped.
inline constexpr std::array<std::string_view, 9> NOISY_LOG_PREFIXES = {
    "TRAY_HWND",        "TRAY_MENU_OPEN", "TRAY_MENU_COMMAND", "TRAY_ACTION_START", "TRAY_ACTION_DONE",
    "TRAY_QUEUE",       "TRAY_DRAIN",     "TRAY_MESSAGE",      "ENSURE_TRAY_ICON",
};

bool is_noisy_log_message(std::string_view message);

// Moves an oversized primary log file aside to "quarn-faehre-tray-lite-{YYYYmmdd-HHMMSS}.log" in
// the same folder. A failure (a file of that name exists, for one) is ignored; the next entry tries
// again. Takes the log lock; append_log calls it before each entry.
void rotate_log_if_needed();

// Writes "{now_text()} {message}" and a line break to the log, falling back to the legacy
// locations; a message with line breaks has the time stamp on its first line only. Never fails
// toward the caller: an entry no location accepts is lost. Any thread.
void append_log(std::string_view message) noexcept;

// Text from outside the program (a server's answer, a manifest's version, an address) in a log
// entry, where it must not pass for anything of the program's own. log_field: the value of a
// key=value field: valid UTF-8, on one line, every blank (Unicode white space) as "_", so that it
// cannot add fields ("9 has_update=False" becomes "9_has_update=False"), at most
// LOG_FIELD_MAX_BYTES (cut on a character boundary, "…" after it). log_text: the free text that
// ends an entry (an error): valid UTF-8, on one line (every control character a space), blanks
// kept.
inline constexpr std::size_t LOG_FIELD_MAX_BYTES = 200;
std::string log_field(std::string_view text);
std::string log_text(std::string_view text);

// Empties the primary log file in place and writes "{now_text()} {first_message}" as its first
// entry, both under the log lock: another thread's entry lands either in the old content, and goes
// with it, or after the first entry; none written after the clearing began is lost or torn. The
// file is cut to length 0 rather than replaced, so it can be emptied while a log viewer holds it
// open with sharing. The data folder must exist. False, with the log untouched and nothing
// written, when the file cannot be emptied; the first entry itself goes where append_log's would.
// Any thread.
bool clear_log_in_place(std::string_view first_message) noexcept;

// A failure entry's message: the event text, a line feed, and the exception report without its
// trailing white space.
std::string failure_entry(std::string_view event_text, std::string_view report);

// Logs failure_entry(event_text, report of the exception being handled). Call inside a catch block.
void log_current_exception(std::string_view event_text) noexcept;
// The same for a stored exception.
void log_exception(std::string_view event_text, std::exception_ptr error) noexcept;

}  // namespace quarn
