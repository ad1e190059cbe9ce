#include "update/setup_download.h"

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "common/error.h"
#include "common/text.h"
#include "storage/paths.h"
#include "update/file_sha256.h"

namespace quarn {
namespace {

// How much of a signature window is read at once: a setup program's windows are 8 MiB each, and
// none of it needs to be in memory longer than it takes to search it.
constexpr std::size_t SIGNATURE_PIECE_BYTES = 1048576;

// Searches ranges of one file, read piece by piece, as if they were a single joined byte sequence:
// the last bytes of each piece are kept in front of the next one, so a needle that crosses a piece
// boundary, or the seam between two ranges, is found like any other.
class JoinedSearch {
public:
    JoinedSearch(const std::filesystem::path& file, std::vector<std::string_view> needles)
        : in_(file, std::ios::binary), needles_(std::move(needles)) {
        std::size_t longest = 0;
        for (const std::string_view needle : needles_) longest = std::max(longest, needle.size());
        keep_ = longest == 0 ? 0 : longest - 1;
        buffer_.resize(keep_ + SIGNATURE_PIECE_BYTES);
    }

    // Feeds the bytes [offset, offset + length) and says whether a needle has turned up so far.
    // A file that cannot be read to the end of the range (an error, or a file that shrank) counts
    // as no match.
    bool search(std::uintmax_t offset, std::uintmax_t length) {
        if (found_) return true;
        if (!in_ || !in_.seekg(static_cast<std::streamoff>(offset))) return false;
        while (length > 0) {
            const std::size_t want = static_cast<std::size_t>(
                std::min<std::uintmax_t>(length, SIGNATURE_PIECE_BYTES));
            in_.read(buffer_.data() + carried_, static_cast<std::streamsize>(want));
            if (in_.gcount() != static_cast<std::streamsize>(want)) return false;
            length -= want;
            const std::string_view joined(buffer_.data(), carried_ + want);
            for (const std::string_view needle : needles_) {
                if (joined.find(needle) != std::string_view::npos) return found_ = true;
            }
            carried_ = std::min(keep_, joined.size());
            // The ranges may overlap (or coincide after a piece shorter than a needle).
            std::memmove(buffer_.data(), joined.data() + joined.size() - carried_, carried_);
        }
        return false;
    }

private:
    std::ifstream in_;
    std::vector<std::string_view> needles_;
    std::size_t keep_ = 0;     // bytes of one piece that a needle may still need from the next
    std::size_t carried_ = 0;  // bytes at the front of buffer_ that came from the previous piece
    std::vector<char> buffer_;
    bool found_ = false;
};

// The file's size when it can be read and the file is at least MIN_SETUP_BYTES long.
std::optional<std::uintmax_t> setup_sized(const std::filesystem::path& file) {
    std::error_code ec;
    const std::uintmax_t size = std::filesystem::file_size(file, ec);
    if (ec || size < MIN_SETUP_BYTES) return std::nullopt;
    return size;
}

// "512 MiB", "64 KiB", or the count in bytes when it is no whole number of either.
std::string size_text(std::uint64_t bytes) {
    if (bytes != 0 && bytes % (1u << 20) == 0) return std::to_string(bytes >> 20) + " MiB";
    if (bytes != 0 && bytes % (1u << 10) == 0) return std::to_string(bytes >> 10) + " KiB";
    return std::to_string(bytes) + " Bytes";
}

[[noreturn]] void raise_update_error(std::string message) {
    throw Error("UpdateError", std::move(message));
}

std::string upper_ascii(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    return out;
}

}  // namespace

bool has_bundle_archive(const std::filesystem::path& file) {
    try {
        const auto size = setup_sized(file);
        if (!size) return false;
        const std::uintmax_t window = std::min(*size, SIGNATURE_WINDOW_BYTES);
        const std::string_view cookie(reinterpret_cast<const char*>(BUNDLE_COOKIE_MAGIC.data()),
                                      BUNDLE_COOKIE_MAGIC.size());
        JoinedSearch search(file, {cookie});
        return search.search(*size - window, window);
    } catch (...) {
        return false;  // out of memory, for one: no reason to give up the whole installation path
    }
}

bool has_inno_setup_marker(const std::filesystem::path& file) {
    try {
        const auto size = setup_sized(file);
        if (!size) return false;
        const std::uintmax_t window = std::min(*size, SIGNATURE_WINDOW_BYTES);
        JoinedSearch search(file, {INNO_SETUP_MARKERS.begin(), INNO_SETUP_MARKERS.end()});
        if (search.search(0, window)) return true;
        // Head and tail are one sequence, tail after head: between 8 and 16 MiB they overlap, and
        // beyond 16 MiB the middle is not searched.
        return *size > window && search.search(*size - window, window);
    } catch (...) {
        return false;
    }
}

bool has_known_setup_signature(const std::filesystem::path& file) {
    return has_bundle_archive(file) || has_inno_setup_marker(file);
}

std::pair<std::uintmax_t, std::string> validate_setup_download(const std::filesystem::path& file,
                                                               std::uintmax_t expected_size,
                                                               std::string_view expected_sha256) {
    std::error_code ec;
    const std::uintmax_t size = std::filesystem::file_size(file, ec);
    if (ec) {
        std::error_code ignored;
        if (!std::filesystem::exists(file, ignored) && !ignored) {
            throw Error("FileSystemError", "Datei " + path_to_utf8(file) + " nicht gefunden");
        }
        throw Error("FileSystemError", "Groesse der Datei " + path_to_utf8(file) +
                                           " konnte nicht ermittelt werden: " + ec.message());
    }
    if (expected_size != 0 && expected_size != size) {
        raise_update_error("Download-Groesse stimmt nicht: erwartet " + std::to_string(expected_size) +
                           " Bytes, erhalten " + std::to_string(size) + " Bytes.");
    }
    // Always computed: the caller logs it even when nothing was given to compare it with.
    std::string sha256 = file_sha256(file);
    const std::string expected = upper_ascii(trim(expected_sha256));
    if (!expected.empty() && expected != sha256) {
        raise_update_error("SHA256-Pruefung fehlgeschlagen: erwartet " + expected + ", erhalten " +
                           sha256 + ".");
    }
    if (!has_known_setup_signature(file)) {
        raise_update_error(
            "Der heruntergeladene Installer enthaelt keine bekannte Setup-Signatur. Die Datei ist "
            "wahrscheinlich unvollstaendig oder beschaedigt.");
    }
    return {size, std::move(sha256)};
}

void check_download_limits(const DownloadLimits& limits) {
    if (limits.expected_bytes > limits.max_bytes) {
        throw Error("DownloadError", "Download abgelehnt: update.json nennt " + std::to_string(limits.expected_bytes) +
                                         " Bytes, mehr als die Obergrenze von " + size_text(limits.max_bytes) + ".");
    }
}

std::int64_t download_deadline_seconds(const DownloadLimits& limits) {
    if (limits.deadline_max_seconds <= 0) return 0;
    const std::uint64_t bytes = limits.expected_bytes != 0 ? limits.expected_bytes : limits.max_bytes;
    const std::uint64_t rate = std::max<std::uint64_t>(1, limits.deadline_bytes_per_second);
    const std::uint64_t transfer = bytes / rate + (bytes % rate != 0 ? 1 : 0);
    const std::uint64_t base = static_cast<std::uint64_t>(std::max(0, limits.deadline_base_seconds));
    return static_cast<std::int64_t>(
        std::min<std::uint64_t>(base + std::min<std::uint64_t>(transfer, UINT32_MAX),
                                static_cast<std::uint64_t>(limits.deadline_max_seconds)));
}

DownloadGuard::DownloadGuard(const DownloadLimits& limits, Clock::time_point start)
    : limits_(limits),
      size_limit_(limits.expected_bytes != 0 ? limits.expected_bytes : limits.max_bytes),
      window_start_(start),
      deadline_(download_deadline_seconds(limits) > 0 ? start + std::chrono::seconds(download_deadline_seconds(limits))
                                                      : Clock::time_point::max()) {
    check_download_limits(limits);
}

void DownloadGuard::received(std::uint64_t received, Clock::time_point now) {
    if (received > size_limit_) {
        if (limits_.expected_bytes != 0) {
            throw Error("DownloadError", "Download abgebrochen: mehr als die in update.json angegebenen " +
                                             std::to_string(limits_.expected_bytes) + " Bytes erhalten.");
        }
        throw Error("DownloadError", "Download abgebrochen: mehr als " + size_text(limits_.max_bytes) +
                                         " erhalten.");
    }
    if (now >= deadline_ && received < size_limit_) over_time();
    if (received - std::min(received, window_bytes_) >= limits_.stall_min_bytes) {
        window_start_ = now;
        window_bytes_ = received;
        return;
    }
    if (now >= window_end()) stalled();
}

DownloadGuard::Clock::time_point DownloadGuard::window_end() const {
    if (limits_.stall_seconds <= 0) return Clock::time_point::max();
    return window_start_ + std::chrono::seconds(limits_.stall_seconds);
}

DownloadGuard::Clock::time_point DownloadGuard::stall_deadline() const { return std::min(window_end(), deadline_); }

void DownloadGuard::over_time() const {
    const std::int64_t seconds = download_deadline_seconds(limits_);
    const std::string span = seconds % 60 != 0 ? std::to_string(seconds) + " s"
                             : seconds == 60   ? std::string("1 Minute")
                                               : std::to_string(seconds / 60) + " Minuten";
    throw Error("TimeoutError", "Download abgebrochen: nicht innerhalb von " + span + " abgeschlossen.");
}

void DownloadGuard::stalled() const {
    if (deadline_ <= window_end()) over_time();
    throw Error("TimeoutError", "Download abgebrochen: weniger als " + size_text(limits_.stall_min_bytes) +
                                    " in " + std::to_string(limits_.stall_seconds) + " s erhalten.");
}

std::string format_bytes(double value) {
    if (!(value > 0)) value = 0;  // negative, and NaN with it
    if (value < 1024) return std::to_string(static_cast<std::uint64_t>(value)) + " B";
    static constexpr const char* UNITS[] = {"KB", "MB", "GB"};
    std::size_t unit = 0;
    value /= 1024;
    while (unit + 1 < std::size(UNITS) && value >= 1024) {
        value /= 1024;
        ++unit;
    }
    // to_chars with a precision rounds the exact binary value, an exact half to the even digit;
    // printf-style rounding is not guaranteed to. The largest double has 309 integer digits.
    char digits[400];
    const auto [end, ec] =
        std::to_chars(digits, digits + sizeof digits, value, std::chars_format::fixed, 1);
    if (ec != std::errc{}) return "? " + std::string(UNITS[unit]);  // cannot happen with this buffer
    return std::string(digits, end) + " " + UNITS[unit];
}

}  // namespace quarn
