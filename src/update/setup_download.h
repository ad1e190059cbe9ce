#pragma once
// Downloading the setup program and deciding whether it may be started: the streaming download (a
// platform step behind SetupDownloader), the size, checksum and signature tests, and the start
// itself with the file held against replacement. The tests are portable; download and start are
// Win32 (WinHTTP, CreateProcessW) with native stand-ins that raise.

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace quarn {

inline constexpr std::string_view SETUP_DOWNLOAD_FILE = "QUARNDavodeSetup-update.download";
inline constexpr std::string_view SETUP_FILE = "QUARNDavodeSetup-update.exe";
inline constexpr int SETUP_DOWNLOAD_TIMEOUT_SECONDS = 180;
inline constexpr std::size_t DOWNLOAD_PIECE_BYTES = 131072;
// No setup program comes near this; without a size from the manifest, a download that grows past
// it is stopped.
inline constexpr std::uint64_t SETUP_DOWNLOAD_MAX_BYTES = std::uint64_t{512} << 20;
// A download that brings fewer than DOWNLOAD_STALL_MIN_BYTES within DOWNLOAD_STALL_SECONDS makes no
// real progress (a server can keep every single wait short with a byte now and then) and is stopped.
inline constexpr int DOWNLOAD_STALL_SECONDS = 120;
inline constexpr std::uint64_t DOWNLOAD_STALL_MIN_BYTES = 65536;
// The whole download may take DOWNLOAD_DEADLINE_BASE_SECONDS plus the time its size needs at
// DOWNLOAD_DEADLINE_BYTES_PER_SECOND (a slow line), never more than DOWNLOAD_DEADLINE_MAX_SECONDS:
// the progress rule alone would let a server that sends just enough hold a download for days.
inline constexpr int DOWNLOAD_DEADLINE_BASE_SECONDS = 300;
inline constexpr std::uint64_t DOWNLOAD_DEADLINE_BYTES_PER_SECOND = 32768;
inline constexpr int DOWNLOAD_DEADLINE_MAX_SECONDS = 7200;

// The cookie that marks the archive appended to a self-extracting application bundle.
inline constexpr std::array<std::uint8_t, 8> BUNDLE_COOKIE_MAGIC = {0x4D, 0x45, 0x49, 0x0C, 0x0B, 0x0A, 0x0B, 0x0E};
inline constexpr std::array<std::string_view, 2> INNO_SETUP_MARKERS = {"Inno Setup", "Inno Setup Setup Data"};
inline constexpr std::uintmax_t MIN_SETUP_BYTES = 1048576;
inline constexpr std::uintmax_t SIGNATURE_WINDOW_BYTES = 8388608;

// Never raise: a file that cannot be read fails the test.
bool has_bundle_archive(const std::filesystem::path& file);
bool has_inno_setup_marker(const std::filesystem::path& file);
bool has_known_setup_signature(const std::filesystem::path& file);

// (actual size, actual upper-case SHA-256). Raises quarn::Error ("UpdateError") with the German text
// of the failed test: size (when expected_size is not 0), checksum (when expected_sha256 is not
// empty after trimming), signature; or a file-system error when the file cannot be read.
std::pair<std::uintmax_t, std::string> validate_setup_download(const std::filesystem::path& file,
                                                               std::uintmax_t expected_size = 0,
                                                               std::string_view expected_sha256 = {});

// "1023 B", "1.5 KB", "1024.0 KB", "1.0 MB", "2048.0 GB": one decimal rounded half to even from the
// exact binary value; negative counts as 0.
std::string format_bytes(double value);

// (received bytes, total bytes or 0 when the server gave no usable Content-Length). Called on the
// downloading thread: once with (0, total) before anything is read, then after every piece.
using DownloadProgress = std::function<void(std::uint64_t received, std::uint64_t total)>;

// How large a setup download may grow, how steadily it must progress and how long it may take.
struct DownloadLimits {
    std::uint64_t expected_bytes = 0;  // the manifest's size; 0: none given, max_bytes applies
    std::uint64_t max_bytes = SETUP_DOWNLOAD_MAX_BYTES;  // a manifest's size above it is refused
    int stall_seconds = DOWNLOAD_STALL_SECONDS;  // 0 or less: no progress rule
    std::uint64_t stall_min_bytes = DOWNLOAD_STALL_MIN_BYTES;
    int deadline_base_seconds = DOWNLOAD_DEADLINE_BASE_SECONDS;
    std::uint64_t deadline_bytes_per_second = DOWNLOAD_DEADLINE_BYTES_PER_SECOND;
    int deadline_max_seconds = DOWNLOAD_DEADLINE_MAX_SECONDS;  // 0 or less: no whole deadline
};

// Raises quarn::Error "DownloadError" when the manifest's size is beyond the ceiling: such a
// download is refused before any byte is fetched, never let lift the ceiling.
void check_download_limits(const DownloadLimits& limits);

// How long the whole download may take, in seconds (the size limit at the slow rate plus the base,
// at most the maximum); 0 for no whole deadline.
std::int64_t download_deadline_seconds(const DownloadLimits& limits);

// Holds one download to its DownloadLimits; the platform's loop tells it what has arrived and asks
// it how long the next wait may be. Kept apart from the transport so that its rules are tested
// with a clock of the test's own.
class DownloadGuard {
public:
    using Clock = std::chrono::steady_clock;

    // The first progress window, and the whole download's time, begin at `start`, when the body
    // begins. Raises as check_download_limits does.
    DownloadGuard(const DownloadLimits& limits, Clock::time_point start);

    // The most bytes the whole body may have: the manifest's size when given, otherwise max_bytes.
    std::uint64_t size_limit() const { return size_limit_; }

    // `received` bytes have arrived in all by `now`. Raises quarn::Error "DownloadError" when that
    // is more than size_limit(), then "TimeoutError" when the whole download's time is over, or
    // when the current window has passed without stall_min_bytes (the window's bytes arriving later
    // than that still count as progress). A window that got them ends, and the next one begins at
    // `now`.
    void received(std::uint64_t received, Clock::time_point now);

    // Where the next wait must end: the end of the current window or of the whole download's time,
    // whichever comes first; time_point::max() with neither rule.
    Clock::time_point stall_deadline() const;

    // Raises the "TimeoutError" of a wait that ended at stall_deadline() without bytes: the whole
    // download's time, or the window's.
    [[noreturn]] void stalled() const;

private:
    Clock::time_point window_end() const;
    [[noreturn]] void over_time() const;

    DownloadLimits limits_;
    std::uint64_t size_limit_ = 0;
    Clock::time_point window_start_;
    std::uint64_t window_bytes_ = 0;  // received when the current window began
    Clock::time_point deadline_;      // of the whole download
};

// Told the verified setup's size and upper-case SHA-256 right before it is started.
using SetupStarting = std::function<void(std::uintmax_t size, const std::string& sha256)>;

class SetupDownloader {
public:
    SetupDownloader() = default;
    SetupDownloader(const SetupDownloader&) = delete;
    SetupDownloader& operator=(const SetupDownloader&) = delete;
    virtual ~SetupDownloader() = default;

    // Streams `url` into `target` (its folder created, any earlier content replaced) in pieces of
    // DOWNLOAD_PIECE_BYTES, never holding the body whole. `timeout_seconds` limits connecting and
    // each wait for data, not the whole transfer; `limits` the size and the progress, through a
    // DownloadGuard: the download stops as soon as a byte beyond the size limit arrives, and a wait
    // ends where the progress window does. Raises quarn::Error on any failure, including a status
    // outside 200-299 and a body shorter than its announced Content-Length (German text naming
    // both counts); what arrived stays in `target` for the caller to delete. Blocks: worker
    // threads only.
    virtual void download_file(const std::string& url, const std::filesystem::path& target, int timeout_seconds,
                               const DownloadProgress& progress, const DownloadLimits& limits) = 0;

    // Opens `setup` so that nobody can change, replace or delete it, validates it again through
    // validate_setup_download, and starts it as a new process (no shell, no arguments, its output
    // to the null device) before letting go of it. Unless `sha256_vouches` (the checksum came from
    // a manifest that arrived over https) and `expected_sha256` is given, the file must also carry a
    // valid digital signature that the system trusts; a refusal names the verifier's status code.
    // `before_start`, when given, is called with the held file's size and checksum once every check
    // has passed, right before the process is created, and never after a refusal: whatever it
    // records about a verified, starting setup is then true. Raises quarn::Error on any failure
    // (and passes on what `before_start` raises, starting nothing). Does not wait for the process.
    virtual void start_verified_setup(const std::filesystem::path& setup, std::uintmax_t expected_size,
                                      std::string_view expected_sha256, bool sha256_vouches,
                                      const SetupStarting& before_start) = 0;
};

std::unique_ptr<SetupDownloader> make_system_setup_downloader();

}  // namespace quarn
