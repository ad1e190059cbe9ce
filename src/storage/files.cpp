#include "storage/files.h"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <system_error>

#include "common/error.h"
#include "common/utf8.h"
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

}  // namespace

bool write_bytes_replacing(const std::filesystem::path& target, std::string_view bytes,
                           FlushToDisk flush) {
    if (!create_parent(target)) return false;
    const std::filesystem::path temporary = temporary_sibling(target);
    if (!file_ops::write_new_file(temporary, bytes, flush)) return false;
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
