#include "storage/files.h"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <system_error>

#include "common/error.h"
#include "common/utf8.h"
#include "storage/log.h"
#include "storage/paths.h"

namespace quarn {
namespace {

std::vector<std::filesystem::path> in_order(const std::filesystem::path& primary,
                                            const std::vector<std::filesystem::path>& further) {
    std::vector<std::filesystem::path> all;
    all.reserve(further.size() + 1);
    all.push_back(primary);
    all.insert(all.end(), further.begin(), further.end());
    return all;
}

bool create_parent(const std::filesystem::path& file) {
    const std::filesystem::path parent = file.parent_path();
    if (parent.empty()) return true;
    std::error_code ec;
    std::filesystem::create_directories(parent, ec);
    // A file standing where a folder should be is reported as an error on some library versions
    // and as "nothing created" on others; only an existing folder counts.
    return !ec && std::filesystem::is_directory(parent, ec);
}

// A name for the temporary copy that no other thread or process picks at the same moment: a random
// number drawn once per process plus a counter.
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

bool append_one(const std::filesystem::path& target, std::string_view bytes) {
    return create_parent(target) && file_ops::append_to_file(target, bytes);
}

bool is_lower_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

// The counter as "%u" prints an unsigned 32-bit value.
bool is_printed_counter(std::string_view digits) {
    if (digits.empty() || digits.size() > 10) return false;
    if (digits.size() > 1 && digits.front() == '0') return false;
    std::uint64_t value = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return value <= 0xFFFFFFFFu;
}

// The folders the program writes its documents to: the data folder first, then the legacy
// locations' folders without repeats.
std::vector<std::filesystem::path> document_folders() {
    std::vector<std::filesystem::path> folders{appdata_dir()};
    // Every document name gives the same folders; the name only has to be a file name.
    for (const auto& candidate : legacy_file_candidates("x")) {
        const std::filesystem::path folder = candidate.parent_path();
        bool seen = false;
        for (const auto& kept : folders) seen = seen || same_path(kept, folder);
        if (!seen) folders.push_back(folder);
    }
    return folders;
}

}  // namespace

bool write_bytes_replacing(const std::filesystem::path& target, std::string_view bytes,
                           FlushToDisk flush) {
    const std::filesystem::path temporary = temporary_sibling(target);
    // The folder is there nearly always (the runtime record is rewritten every 2 s): it is made,
    // and the write tried again, only when the first write failed.
    if (!file_ops::write_new_file(temporary, bytes, flush) &&
        !(create_parent(target) && file_ops::write_new_file(temporary, bytes, flush))) {
        return false;
    }
    if (file_ops::replace_file(temporary, target, flush)) return true;
    std::error_code ignored;
    std::filesystem::remove(temporary, ignored);
    return false;
}

std::string to_crlf(std::string_view text) {
    std::string out;
    out.reserve(text.size() + text.size() / 32);
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) out += '\r';
        out += text[i];
    }
    return out;
}

std::string_view file_ops::line_break_before_append(std::optional<char> last_byte) {
    if (!last_byte || *last_byte == '\n') return {};
    if (*last_byte == '\r') return "\n";
    return "\r\n";
}

std::optional<std::filesystem::path> newest_existing_file(
    const std::filesystem::path& primary, const std::vector<std::filesystem::path>& further) {
    std::optional<std::filesystem::path> best;
    std::filesystem::file_time_type best_time{};
    for (const auto& candidate : in_order(primary, further)) {
        std::error_code ec;
        if (!std::filesystem::is_regular_file(candidate, ec)) continue;
        const auto time = std::filesystem::last_write_time(candidate, ec);
        if (ec) continue;
        if (!best || time > best_time) {  // strictly later: the earlier candidate wins a tie
            best = candidate;
            best_time = time;
        }
    }
    return best;
}

std::optional<std::filesystem::path> write_json_with_fallback(
    const std::filesystem::path& primary, const std::vector<std::filesystem::path>& further,
    std::string_view text, FlushToDisk flush) {
    const std::string bytes = to_crlf(text);
    for (const auto& candidate : in_order(primary, further)) {
        if (write_bytes_replacing(candidate, bytes, flush)) return candidate;
    }
    return std::nullopt;
}

std::optional<std::filesystem::path> append_text_with_fallback(
    const std::filesystem::path& primary, const std::vector<std::filesystem::path>& further,
    std::string_view text) {
    const std::string bytes = to_crlf(text);
    for (const auto& candidate : in_order(primary, further)) {
        if (append_one(candidate, bytes)) return candidate;
    }
    return std::nullopt;
}

std::optional<std::string_view> temporary_copy_document(std::string_view file_name) {
    constexpr std::string_view EXTENSION = ".tmp";
    constexpr std::size_t TOKEN_DIGITS = 8;
    if (!file_name.ends_with(EXTENSION)) return std::nullopt;
    std::string_view rest = file_name.substr(0, file_name.size() - EXTENSION.size());
    const std::size_t dash = rest.rfind('-');
    if (dash == std::string_view::npos || !is_printed_counter(rest.substr(dash + 1))) return std::nullopt;
    rest = rest.substr(0, dash);
    // "<document>" "." "<token>", the document at least one character long.
    if (rest.size() < TOKEN_DIGITS + 2) return std::nullopt;
    const std::string_view token = rest.substr(rest.size() - TOKEN_DIGITS);
    for (const char c : token) {
        if (!is_lower_hex_digit(c)) return std::nullopt;
    }
    if (rest[rest.size() - TOKEN_DIGITS - 1] != '.') return std::nullopt;
    return rest.substr(0, rest.size() - TOKEN_DIGITS - 1);
}

std::vector<std::filesystem::path> remove_stale_temporary_files(
    const std::function<bool(std::string_view document_name)>& is_document) {
    std::vector<std::filesystem::path> removed;
    try {
        for (const auto& folder : document_folders()) {
            std::error_code ec;
            std::filesystem::directory_iterator it(folder, ec);  // a missing folder holds nothing
            for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
                try {
                    const std::filesystem::path& file = it->path();
                    const std::string name = path_to_utf8(file.filename());
                    const auto document = temporary_copy_document(name);
                    if (!document || !is_document(*document)) continue;
                    // Not followed: a link or a folder of that name was not made by the writer.
                    std::error_code status_ec;
                    if (!std::filesystem::is_regular_file(it->symlink_status(status_ec)) || status_ec) continue;
                    std::error_code remove_ec;
                    if (std::filesystem::remove(file, remove_ec) && !remove_ec) {
                        append_log("STALE_TEMP_REMOVED file=" + path_to_utf8(file));
                        removed.push_back(file);
                    } else {
                        append_log("STALE_TEMP_REMOVE_FAILED file=" + path_to_utf8(file));
                    }
                } catch (...) {
                    // A name that cannot be converted, or no memory: this entry stays, the next is tried.
                }
            }
        }
    } catch (...) {
        // Start-up goes on; whatever was not removed now is tried again at the next start.
    }
    return removed;
}

void ensure_appdata_dir() {
    const std::filesystem::path dir = appdata_dir();
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (!ec && std::filesystem::is_directory(dir, ec)) return;
    if (!ec) ec = std::make_error_code(std::errc::not_a_directory);
    // The runtime's own text for the code is English; the user reads the German sentence and the code.
    throw Error("FileSystemError", "Datenordner " + path_to_utf8(dir) + " konnte nicht angelegt werden (Fehler " +
                                     std::to_string(ec.value()) + ").");
}

}  // namespace quarn
