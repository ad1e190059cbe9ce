/*
 * Table-driven tests of the setup download checks that run on every platform: byte counts
 * formatted for display, the search for setup signatures in a file's head and tail windows, the
 * ordered checks of validate_setup_download, and the size, progress and whole-time rules of
 * DownloadGuard. make_file builds each row's file from zeros with marker bytes placed at chosen
 * offsets, and every row reuses one file in a TempFolder with SCOPED_TRACE naming it. Off Windows,
 * the system downloader is checked to refuse both downloading and starting.
 */
#include "update/setup_download.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "common/error.h"
#include "storage/data_folder_fixture.h"
#include "storage/paths.h"
#include "update/file_sha256.h"

namespace quarn {
namespace {

using testing::TempFolder;
using testing::write_bytes;

// The rows show that files smaller than this are not searched for signatures at all, even with a
// marker at offset 0.
constexpr std::uintmax_t MiB = 1048576;
// Each of the head and tail windows is this many bytes, so a file of WINDOW + 1 bytes has windows
// overlapping in all but its first and last byte.
constexpr std::uintmax_t WINDOW = SIGNATURE_WINDOW_BYTES;

// The rows place INNO at size - 10 and COOKIE at size - 8, so each ends flush with the file.
const std::string INNO(INNO_SETUP_MARKERS[0]);
const std::string INNO_DATA(INNO_SETUP_MARKERS[1]);
// Built from pointer and length so that every byte of the magic is kept, zero bytes included,
// which a NUL-terminated constructor would cut off.
const std::string COOKIE(reinterpret_cast<const char*>(BUNDLE_COOKIE_MAGIC.data()),
                         BUNDLE_COOKIE_MAGIC.size());

// One run of bytes that make_file writes over the zeros, starting at offset.
struct Placed {
    std::uintmax_t offset;
    std::string bytes;
};

// A file of `size` zero bytes with `placed` written over them. Resizing leaves the zeros to the file
// system (sparse where it can), so that files of 20 MiB cost next to nothing to make.
void make_file(const std::filesystem::path& file, std::uintmax_t size, const std::vector<Placed>& placed) {
    // Each row starts from an empty file, so bytes placed by an earlier row cannot survive into
    // this one.
    std::filesystem::remove(file);
    { std::ofstream create(file, std::ios::binary); }
    std::filesystem::resize_file(file, size);
    // Opened for reading too, because an fstream opened for output alone truncates, which would
    // undo the resize.
    std::fstream out(file, std::ios::binary | std::ios::in | std::ios::out);
    for (const Placed& p : placed) {
        out.seekp(static_cast<std::streamoff>(p.offset));
        out.write(p.bytes.data(), static_cast<std::streamsize>(p.bytes.size()));
    }
    // An ASSERT in a void helper only leaves make_file; the calling test goes on with the row.
    ASSERT_TRUE(out.good()) << path_to_utf8(file);
    out.close();
    // Catches a placed run reaching past size, which would have grown the file.
    ASSERT_EQ(std::filesystem::file_size(file), size);
}

// ASCII-only lower-casing, used to show that checksums compare regardless of letter case.
std::string lower(std::string text) {
    for (char& c : text) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return text;
}

TEST(FormatBytes, RoundsTheExactBinaryValueToOneDecimalHalfToEven) {
    struct Case {
        double value;
        const char* expected;
    };
    const Case cases[] = {
        {0, "0 B"},
        {-1, "0 B"},
        {-1e12, "0 B"},
        {std::nan(""), "0 B"},
        {1, "1 B"},
        {1023, "1023 B"},
        {1023.9, "1023 B"},  // whole bytes, not rounded up into the next unit
        {1024, "1.0 KB"},
        {1536, "1.5 KB"},
        {1280, "1.2 KB"},  // 1.25 exactly: half to the even neighbour
        {1792, "1.8 KB"},  // 1.75 exactly: half to the even neighbour
        {2304, "2.2 KB"},  // 2.25 exactly
        {1.15 * 1024, "1.1 KB"},  // 1.1499999999999999... in binary: below the half
        {1.45 * 1024, "1.4 KB"},  // 1.4499999999999999... although 1.45 * 10 rounds to 14.5
        {1.55 * 1024, "1.6 KB"},  // 1.5500000000000000... just above the half
        {1023.95 * 1024, "1024.0 KB"},  // the unit is chosen before rounding
        {1048575, "1024.0 KB"},
        {1048576, "1.0 MB"},
        {1572864, "1.5 MB"},
        {3.0 * 1048576, "3.0 MB"},
        {1073741823, "1024.0 MB"},
        {1073741824, "1.0 GB"},
        {2199023255552.0, "2048.0 GB"},  // 2 TiB: no unit beyond GB
        {1125899906842624.0, "1048576.0 GB"},
        {static_cast<double>(std::numeric_limits<std::uint64_t>::max()), "17179869184.0 GB"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(format_bytes(c.value), c.expected);
    }
    // Hundreds of integer digits, none of them lost.
    const std::string largest = format_bytes(std::numeric_limits<double>::max());
    // The largest double divided by 2^30 is about 1.67e299, 300 integer digits, plus ".0 GB" for
    // 305 characters.
    ASSERT_TRUE(largest.ends_with(".0 GB")) << largest;
    EXPECT_EQ(largest.size(), 300 + 5u) << largest;
    // Dividing by a power of two is exact, so parsing the text back must give the same double if
    // no digit was dropped.
    EXPECT_EQ(std::stod(largest.substr(0, largest.size() - 3)),
              std::numeric_limits<double>::max() / 1073741824.0);
}

// The rows show the rules. The Inno markers are searched in both windows and the cookie only in
// the tail. A match that spans from the end of the head into the start of the tail counts, as if
// the two windows were read one after the other. Matching is case-sensitive, and partial markers
// do not count.
TEST(SetupSignature, SearchesOnlyTheHeadAndTailWindowsOfLargeEnoughFiles) {
    struct Case {
        const char* name;
        std::uintmax_t size;
        std::vector<Placed> placed;
        bool inno;
        bool bundle;
    };
    // Larger than two windows, so a middle region (around 10 MiB) lies in neither window.
    const std::uintmax_t BIG = 20 * MiB;
    const Case cases[] = {
        {"1 MiB - 1, marker at head", MiB - 1, {{0, INNO}}, false, false},
        {"1 MiB - 1, cookie at tail", MiB - 1, {{MiB - 1 - 8, COOKIE}}, false, false},
        {"1 MiB, nothing", MiB, {}, false, false},
        {"1 MiB, marker at head", MiB, {{0, INNO}}, true, false},
        {"1 MiB, marker at tail", MiB, {{MiB - 10, INNO}}, true, false},
        {"1 MiB, long marker at tail", MiB, {{MiB - 21, INNO_DATA}}, true, false},
        {"1 MiB, marker cut short", MiB, {{100, "Inno Setu"}, {MiB - 9, "nno Setup"}}, false, false},
        {"1 MiB, marker in other letter case", MiB, {{100, "INNO SETUP"}}, false, false},
        {"1 MiB, cookie at head (the whole file is its tail)", MiB, {{0, COOKIE}}, false, true},
        {"1 MiB, cookie cut short", MiB, {{MiB - 7, COOKIE.substr(0, 7)}}, false, false},
        {"8 MiB + 1, marker at head", WINDOW + 1, {{0, INNO}}, true, false},
        {"8 MiB + 1, marker at tail", WINDOW + 1, {{WINDOW + 1 - 10, INNO}}, true, false},
        {"8 MiB + 1, marker spanning head and tail", WINDOW + 1, {{WINDOW - 5, "Inno "}, {1, "Setup"}}, true,
         false},
        {"8 MiB + 1, cookie only in the first byte's reach", WINDOW + 1, {{0, COOKIE}}, false, false},
        {"8 MiB + 1, cookie from the second byte", WINDOW + 1, {{1, COOKIE}}, false, true},
        {"20 MiB, marker at head", BIG, {{0, INNO}}, true, false},
        {"20 MiB, marker across a read piece", BIG, {{MiB - 3, INNO}}, true, false},
        {"20 MiB, marker ending the head window", BIG, {{WINDOW - 10, INNO}}, true, false},
        {"20 MiB, marker starting the tail window", BIG, {{BIG - WINDOW, INNO}}, true, false},
        {"20 MiB, marker at tail", BIG, {{BIG - 10, INNO}}, true, false},
        {"20 MiB, marker in the unsearched middle", BIG, {{10 * MiB, INNO}}, false, false},
        {"20 MiB, marker cut by the start of the tail window", BIG, {{BIG - WINDOW - 1, INNO}}, false, false},
        {"20 MiB, marker cut by the end of the head window", BIG, {{WINDOW - 9, INNO}}, false, false},
        {"20 MiB, marker spanning head and tail", BIG, {{WINDOW - 5, "Inno "}, {BIG - WINDOW, "Setup"}}, true,
         false},
        {"20 MiB, cookie at tail", BIG, {{BIG - 8, COOKIE}}, false, true},
        {"20 MiB, cookie starting the tail window", BIG, {{BIG - WINDOW, COOKIE}}, false, true},
        {"20 MiB, cookie in the head only", BIG, {{0, COOKIE}}, false, false},
        {"20 MiB, cookie in the middle", BIG, {{10 * MiB, COOKIE}}, false, false},
        {"20 MiB, marker at head and cookie at tail", BIG, {{0, INNO}, {BIG - 8, COOKIE}}, true, true},
    };
    const TempFolder folder;
    const auto file = folder.path() / path_from_utf8("Setup \xC3\xA4.exe");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Rewrites the same file for each row, so the unicode name is opened anew every time.
        make_file(file, c.size, c.placed);
        EXPECT_EQ(has_inno_setup_marker(file), c.inno);
        EXPECT_EQ(has_bundle_archive(file), c.bundle);
        // The combined check is expected to be exactly the OR of the two single checks.
        EXPECT_EQ(has_known_setup_signature(file), c.inno || c.bundle);
    }
}

// Unlike file_sha256, the signature checks answer false for a missing file or a directory instead
// of raising.
TEST(SetupSignature, UnreadableFilesFailWithoutRaising) {
    const TempFolder folder;
    const auto missing = folder.path() / path_from_utf8("fehlt.exe");
    const auto directory = folder.path() / path_from_utf8("Ordner.exe");
    std::filesystem::create_directories(directory);
    for (const auto& file : {missing, directory}) {
        SCOPED_TRACE(path_to_utf8(file));
        EXPECT_FALSE(has_inno_setup_marker(file));
        EXPECT_FALSE(has_bundle_archive(file));
        EXPECT_FALSE(has_known_setup_signature(file));
    }
}

// Size is checked first, then the checksum, then the signature. An expected size of 0 or a blank
// checksum skips that check. The checksum is trimmed and upper-cased before the comparison and in
// the message, and every failure is an UpdateError.
TEST(ValidateSetupDownload, TestsSizeThenChecksumThenSignature) {
    const TempFolder folder;
    const auto setup = folder.path() / path_from_utf8("setup.download");
    const auto plain = folder.path() / path_from_utf8("plain.download");
    const auto page = folder.path() / path_from_utf8("page.download");
    // The marker at 4096 lies inside the head window of a 1 MiB file, so this file passes the
    // signature check.
    make_file(setup, MiB, {{4096, INNO}});
    make_file(plain, MiB, {});
    // What a server says with status 200 when the setup is not there; a marker does not save it.
    std::string error_page = "<html><body>Inno Setup: Datei nicht gefunden</body></html>";
    // At 500 bytes the page is below the 1 MiB the signature search needs, so its marker text
    // cannot make it pass.
    error_page.resize(500, ' ');
    write_bytes(page, error_page);
    // Digests are taken up front to build the expected messages; the one row that lists plain_sha
    // for setup fails on the checksum alone.
    const std::string setup_sha = file_sha256(setup);
    const std::string plain_sha = file_sha256(plain);
    const std::string page_sha = file_sha256(page);
    const std::string NO_SIGNATURE =
        "Der heruntergeladene Installer enthaelt keine bekannte Setup-Signatur. Die Datei ist "
        "wahrscheinlich unvollstaendig oder beschaedigt.";

    struct Case {
        const char* name;
        std::filesystem::path file;
        std::uintmax_t expected_size;
        std::string expected_sha256;
        std::string error;  // empty: passes
    };
    const Case cases[] = {
        {"nothing expected: the signature decides", setup, 0, "", ""},
        {"size and checksum match", setup, MiB, setup_sha, ""},
        {"checksum in lower case with blanks around", setup, 0, " \t" + lower(setup_sha) + " \r\n", ""},
        {"blank checksum means none", setup, MiB, " \t\n", ""},
        {"size differs: told before the checksum", setup, MiB + 1, "nonsense",
         "Download-Groesse stimmt nicht: erwartet 1048577 Bytes, erhalten 1048576 Bytes."},
        {"wrong checksum, normalized in the message", setup, MiB, " abc12 ",
         "SHA256-Pruefung fehlgeschlagen: erwartet ABC12, erhalten " + setup_sha + "."},
        {"checksum of another file", setup, 0, plain_sha,
         "SHA256-Pruefung fehlgeschlagen: erwartet " + plain_sha + ", erhalten " + setup_sha + "."},
        {"checksum told before the signature", plain, MiB, setup_sha,
         "SHA256-Pruefung fehlgeschlagen: erwartet " + setup_sha + ", erhalten " + plain_sha + "."},
        {"size and checksum match but no signature", plain, MiB, plain_sha, NO_SIGNATURE},
        {"500-byte error page", page, 0, "", NO_SIGNATURE},
        {"500-byte error page with its own size and checksum", page, 500, lower(page_sha), NO_SIGNATURE},
        {"error page shorter than the size expected", page, MiB, setup_sha,
         "Download-Groesse stimmt nicht: erwartet 1048576 Bytes, erhalten 500 Bytes."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            // On success the call hands back the file's size and its upper-case digest.
            const auto [size, sha256] = validate_setup_download(c.file, c.expected_size, c.expected_sha256);
            EXPECT_EQ(c.error, "") << "passed";
            EXPECT_EQ(size, std::filesystem::file_size(c.file));
            EXPECT_EQ(sha256, file_sha256(c.file));
        } catch (const Error& e) {
            EXPECT_EQ(e.message(), c.error);
            EXPECT_EQ(e.kind(), "UpdateError");
        }
    }
}

// For both an expected size of 0 and of MiB, an unreadable path raises a FileSystemError whose
// one-line message names it, not an UpdateError.
TEST(ValidateSetupDownload, UnreadableFileRaisesAFileSystemErrorNamingIt) {
    const TempFolder folder;
    const auto missing = folder.path() / path_from_utf8("fehlt.download");
    const auto directory = folder.path() / path_from_utf8("Ordner.download");
    std::filesystem::create_directories(directory);
    for (const auto& file : {missing, directory}) {
        SCOPED_TRACE(path_to_utf8(file));
        for (const std::uintmax_t expected_size : {std::uintmax_t{0}, MiB}) {
            try {
                validate_setup_download(file, expected_size);
                ADD_FAILURE() << "no error raised";
            } catch (const Error& e) {
                EXPECT_EQ(e.kind(), "FileSystemError") << e.message();
                EXPECT_NE(e.message().find(path_to_utf8(file)), std::string::npos) << e.message();
                EXPECT_EQ(e.message().find('\n'), std::string::npos);
            }
        }
    }
}

// Each row feeds a guard the byte counts that arrived at the given seconds after the body began, and
// names the failure of the last step (earlier steps pass) and where the progress window then ends.
TEST(DownloadGuard, HoldsTheDownloadToItsSizeAndToSteadyProgress) {
    struct Step {
        int second;
        std::uint64_t received;
    };
    struct Case {
        const char* name;
        DownloadLimits limits;
        std::vector<Step> steps;
        std::string error;         // of the last step; empty: it passes
        int window_ends_at = -1;   // seconds; -1: no window
    };
    const std::string OVER_MANIFEST =
        "Download abgebrochen: mehr als die in update.json angegebenen 1000 Bytes erhalten.";
    const std::string STALLED = "Download abgebrochen: weniger als 100 Bytes in 10 s erhalten.";
    // A 1 MiB ceiling and a 10 s window that must see at least 100 new bytes.
    const DownloadLimits steady{.max_bytes = 1u << 20, .stall_seconds = 10, .stall_min_bytes = 100};
    // Worked rows. With 327680 bytes expected and a 5 s base, the whole time is 5 + 327680 / 32768
    // = 15 s, so the step at 14 s passes and the one at 15 s fails. In steady, 100 bytes at 5 s
    // start a window ending at 15 s. By 15 s, 199 bytes add only 99 more and stall. 100 bytes at
    // 12 s still meet the first window and start one ending at 22 s. The reported window end never
    // passes the whole deadline, as the 20 s row shows.
    const Case cases[] = {
        {"exactly the manifest's size", {.expected_bytes = 1000}, {{0, 1000}}, "", 120},
        {"a byte over the manifest's size", {.expected_bytes = 1000}, {{0, 1000}, {0, 1001}}, OVER_MANIFEST},
        {"the manifest's size below the ceiling", {.expected_bytes = 1000, .max_bytes = 5000}, {{0, 1001}},
         OVER_MANIFEST},
        {"the whole download's time, growing with the size", {.expected_bytes = 32768 * 10, .stall_seconds = 0,
          .deadline_base_seconds = 5}, {{14, 100}, {15, 200}}, "Download abgebrochen: nicht innerhalb von 15 s abgeschlossen."},
        {"the whole time ends the wait before the window does", {.stall_seconds = 100, .stall_min_bytes = 1,
          .deadline_base_seconds = 5, .deadline_max_seconds = 20}, {{10, 5}}, "", 20},
        {"the whole time has a ceiling", {.expected_bytes = 1u << 30, .max_bytes = 2u << 30, .stall_seconds = 0,
          .deadline_max_seconds = 7200}, {{7199, 1}, {7200, 2}}, "Download abgebrochen: nicht innerhalb von 120 Minuten abgeschlossen."},
        {"a byte over the ceiling", {.max_bytes = 5u << 20}, {{0, 5u << 20}, {0, (5u << 20) + 1}},
         "Download abgebrochen: mehr als 5 MiB erhalten."},
        {"a ceiling in bytes", {.max_bytes = 3000}, {{0, 3001}}, "Download abgebrochen: mehr als 3000 Bytes erhalten."},
        {"the size before the progress", {.max_bytes = 10, .stall_seconds = 1}, {{5, 11}},
         "Download abgebrochen: mehr als 10 Bytes erhalten."},
        {"too little in the window", steady, {{5, 50}, {9, 99}, {10, 99}}, STALLED},
        {"nothing at all", steady, {{10, 0}}, STALLED},
        {"enough opens a new window", steady, {{5, 100}, {14, 150}}, "", 15},
        {"and that one can stall too", steady, {{5, 100}, {14, 150}, {15, 199}}, STALLED},
        {"late bytes that make up the window count", steady, {{12, 100}}, "", 22},
        {"the default rule", {}, {{119, 65535}, {120, 65535}},
         "Download abgebrochen: weniger als 64 KiB in 120 s erhalten."},
        {"no progress rule, no whole deadline", {.stall_seconds = 0, .deadline_max_seconds = 0}, {{100000, 1}}, ""},
    };
    // A fixed start; each step passes its own time to received, so no real clock is read and the
    // rows are exact.
    const DownloadGuard::Clock::time_point start{std::chrono::hours(1)};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DownloadGuard guard(c.limits, start);
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            const bool last = i + 1 == c.steps.size();
            try {
                guard.received(c.steps[i].received, start + std::chrono::seconds(c.steps[i].second));
                EXPECT_TRUE(!last || c.error.empty()) << "step " << i << " passed";
            } catch (const Error& e) {
                EXPECT_TRUE(last) << "step " << i << ": " << e.message();
                EXPECT_EQ(e.message(), c.error);
                // Messages saying more than the limit was received are size failures
                // (DownloadError); stall and whole-time messages are TimeoutError.
                EXPECT_EQ(e.kind(), c.error.find("erhalten") != std::string::npos && c.error.find("mehr als") != std::string::npos
                                        ? "DownloadError"
                                        : "TimeoutError");
            }
        }
        // Only passing rows check where the progress window ends; time_point::max() stands for no
        // window at all.
        if (c.error.empty()) {
            EXPECT_EQ(guard.stall_deadline(), c.window_ends_at < 0 ? DownloadGuard::Clock::time_point::max()
                                                                   : start + std::chrono::seconds(c.window_ends_at));
        }
    }
}

// check_download_limits and the DownloadGuard constructor both refuse an expected size beyond
// SETUP_DOWNLOAD_MAX_BYTES (512 MiB by the message); 0 means no size was given and passes.
TEST(DownloadGuard, AManifestSizeBeyondTheCeilingIsRefusedBeforeAnything) {
    // An http manifest could otherwise lift the ceiling to any size at all.
    const struct {
        std::uint64_t expected;
        bool refused;
    } cases[] = {{SETUP_DOWNLOAD_MAX_BYTES, false}, {SETUP_DOWNLOAD_MAX_BYTES + 1, true}, {UINT64_MAX, true}, {0, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        const DownloadLimits limits{.expected_bytes = c.expected};
        if (!c.refused) {
            EXPECT_NO_THROW(check_download_limits(limits));
            EXPECT_NO_THROW(DownloadGuard(limits, DownloadGuard::Clock::time_point{}));
            continue;
        }
        const std::string text = "Download abgelehnt: update.json nennt " + std::to_string(c.expected) +
                                 " Bytes, mehr als die Obergrenze von 512 MiB.";
        try {
            check_download_limits(limits);
            ADD_FAILURE() << "not refused";
        } catch (const Error& e) {
            EXPECT_EQ(e.kind(), "DownloadError");
            EXPECT_EQ(e.message(), text);
        }
        EXPECT_THROW(DownloadGuard(limits, DownloadGuard::Clock::time_point{}), Error);
    }
    // The whole download's time: the base plus the size at the slow rate, at most two hours.
    EXPECT_EQ(download_deadline_seconds({.expected_bytes = 20u << 20}), 300 + 640);
    // With no expected size, the whole time is the two-hour maximum.
    EXPECT_EQ(download_deadline_seconds({}), 7200);
    // One byte gives 301 s: the size's share is rounded up to a whole second.
    EXPECT_EQ(download_deadline_seconds({.expected_bytes = 1}), 301);
}

#ifndef _WIN32
// Off Windows, both calls raise with a fixed message, and the download leaves no target file
// behind.
TEST(NativeSetupDownloader, SaysThatThisPlatformCannotDownloadOrStart) {
    const TempFolder folder;
    const auto target = folder.path() / path_from_utf8("setup.download");
    const auto downloader = make_system_setup_downloader();
    try {
        downloader->download_file("http://127.0.0.1:9/setup.exe", target, 5, {}, {});
        ADD_FAILURE() << "no error raised";
    } catch (const Error& e) {
        EXPECT_EQ(e.message(), "Auf dieser Plattform koennen keine Setup-Programme heruntergeladen werden.");
    }
    try {
        downloader->start_verified_setup(target, 0, "", false, {});
        ADD_FAILURE() << "no error raised";
    } catch (const Error& e) {
        EXPECT_EQ(e.message(), "Auf dieser Plattform koennen keine Setup-Programme gestartet werden.");
    }
    EXPECT_FALSE(std::filesystem::exists(target));
}
#endif

}  // namespace
}  // namespace quarn
