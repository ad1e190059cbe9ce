#include "storage/log.h"

#include <filesystem>
#include <mutex>
#include <system_error>

#include "common/error.h"
#include "common/text.h"
#include "common/utf8.h"
#include "common/text.h"
#include "common/time_text.h"
#include "storage/file_ops.h"
#include "storage/files.h"
#include "storage/paths.h"

namespace quarn {
namespace {

// One process-wide lock around the rotation check and the append, so that entries from different
// threads never interleave and only one thread renames the file. Never destroyed: detached worker
// threads may still log while static objects are torn down at exit.
std::mutex& log_mutex() {
    static std::mutex* mutex = new std::mutex;
    return *mutex;
}

void rotate_locked() {
    const std::filesystem::path log = appdata_file(LOG_FILE);
    std::error_code ec;
    const std::uintmax_t size = std::filesystem::file_size(log, ec);
    if (ec || size <= MAX_LOG_BYTES) return;
    const std::filesystem::path rotated =
        log.parent_path() /
        path_from_utf8("quarn-faehre-tray-lite-" + format_file_stamp(local_now()) + ".log");
    // Without replacing: a rotated file of the same second must survive; the entry then goes into
    // the oversized file and the next one tries again.
    file_ops::rename_without_replacing(log, rotated);
}

// Call with the log lock held.
void write_entry_locked(std::string_view message) noexcept {
    try {
        std::string entry = now_text();  // after any rotation: the entry belongs to the new file
        entry += ' ';
        entry.append(message);
        entry += '\n';
        append_text_with_fallback(appdata_file(LOG_FILE), legacy_file_candidates(LOG_FILE), entry);
    } catch (...) {
        // The log must never become a reason for the caller to fail; the entry is lost.
    }
}

}  // namespace

bool is_noisy_log_message(std::string_view message) {
    for (const std::string_view prefix : NOISY_LOG_PREFIXES) {
        if (message.starts_with(prefix)) return true;
    }
    return false;
}

void rotate_log_if_needed() {
    try {
        const std::lock_guard lock(log_mutex());
        rotate_locked();
    } catch (...) {
        // Rotation is best effort.
    }
}

void append_log(std::string_view message) noexcept {
    if (is_noisy_log_message(message)) return;
    try {
        const std::lock_guard lock(log_mutex());
        rotate_locked();
        write_entry_locked(message);
    } catch (...) {
        // The log must never become a reason for the caller to fail; the entry is lost.
    }
}

bool clear_log_in_place(std::string_view first_message) noexcept {
    try {
        const std::lock_guard lock(log_mutex());
        // Cut in place rather than replaced by an empty file: a rename onto the log fails while a
        // viewer holds it open, and another thread's entry appended to the old file would vanish
        // with it.
        if (!file_ops::empty_file(appdata_file(LOG_FILE))) return false;
        write_entry_locked(first_message);
        return true;
    } catch (...) {
        return false;  // the lock or the path could not be had: nothing was touched
    }
}

std::string failure_entry(std::string_view event_text, std::string_view report) {
    std::string out(event_text);
    out += '\n';
    out.append(trim_right(report));
    return out;
}

void log_current_exception(std::string_view event_text) noexcept {
    log_exception(event_text, std::current_exception());
}

void log_exception(std::string_view event_text, std::exception_ptr error) noexcept {
    try {
        std::string report = "no exception was being handled";
        if (error) {
            // current_exception_report() reads the exception being handled; make it this one.
            try {
                std::rethrow_exception(error);
            } catch (...) {
                report = current_exception_report();
            }
        }
        append_log(failure_entry(event_text, report));
    } catch (...) {
    }
}

std::string log_text(std::string_view text) { return control_characters_to_spaces(utf8_sanitize(text)); }

std::string log_field(std::string_view text) {
    const std::string clean = log_text(text);
    constexpr std::string_view ELLIPSIS = "\xE2\x80\xA6";
    std::string out;
    std::size_t fits = 0;  // the length of `out` up to which the mark still fits behind it
    for (std::size_t pos = 0; pos < clean.size();) {
        const std::size_t start = pos;
        const char32_t cp = next_code_point(clean, pos);
        if (is_unicode_space(cp)) {
            out += '_';
        } else {
            out.append(clean, start, pos - start);
        }
        if (out.size() <= LOG_FIELD_MAX_BYTES - ELLIPSIS.size()) fits = out.size();
        if (out.size() > LOG_FIELD_MAX_BYTES) {
            out.resize(fits);
            out += ELLIPSIS;
            return out;
        }
    }
    return out;
}

}  // namespace quarn
