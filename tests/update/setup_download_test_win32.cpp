// The setup download over WinHTTP against the fixture web site on 127.0.0.1
// (tests/fixtures/fixture_server.py, address in QUARN_FIXTURE_URL), and the start of a verified
// setup: fake_setup.exe, built beside this executable, stands in for the setup program and records
// how it was started.

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/error.h"
#include "common/json.h"
#include "common/text.h"
#include "monitor/fetch.h"
#include "storage/data_folder_fixture.h"
#include "storage/paths.h"
#include "support/fixture_site_win32.h"
#include "update/file_sha256.h"
#include "update/setup_download.h"
#include "win32/handles.h"

namespace quarn {
namespace {

namespace fs = std::filesystem;
using testing::read_bytes;
using testing::TempFolder;
using testing::write_bytes;

constexpr std::uint64_t PIECE = DOWNLOAD_PIECE_BYTES;

struct Report {
    std::uint64_t received;
    std::uint64_t total;
};

// The body that /__setup sends: the bytes 0..250 repeated, "Inno Setup" over its head or tail.
std::string setup_body(std::size_t size, const std::string& marker) {
    std::string body(size, '\0');
    for (std::size_t i = 0; i < size; ++i) body[i] = static_cast<char>(i % 251);
    const std::string inno(INNO_SETUP_MARKERS[0]);
    if (marker == "head") body.replace(0, inno.size(), inno);
    if (marker == "tail") body.replace(size - inno.size(), inno.size(), inno);
    return body;
}

std::string lower(std::string text) {
    for (char& c : text) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return text;
}

class SetupDownloadTest : public ::testing::Test {
protected:
    void SetUp() override {
        testing::read_fixture_site_url(base_);
    }

    std::string url(const std::string& target) const { return base_ + target; }

    // Downloads `target` into `file`, with every progress report in reports_, in order (also when
    // the download raises).
    void download(const std::string& target, const fs::path& file, int timeout_seconds = 20,
                  const DownloadLimits& limits = {}) {
        reports_.clear();
        const auto thread = std::this_thread::get_id();
        downloader_->download_file(
            url(target), file, timeout_seconds,
            [&](std::uint64_t received, std::uint64_t total) {
                EXPECT_EQ(std::this_thread::get_id(), thread);
                reports_.push_back({received, total});
            },
            limits);
    }

    std::vector<Report> reports_;
    std::string base_;
    TempFolder folder_;
    std::unique_ptr<SetupDownloader> downloader_ = make_system_setup_downloader();
};

// (0, total) first; then one report per full piece, the last one possibly short, ending at the
// body's size; the total the same throughout.
void expect_reports(const std::vector<Report>& reports, std::uint64_t size, std::uint64_t total) {
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.front().received, 0u);
    std::uint64_t previous = 0;
    for (std::size_t i = 0; i < reports.size(); ++i) {
        SCOPED_TRACE("report " + std::to_string(i));
        EXPECT_EQ(reports[i].total, total);
        if (i == 0) continue;
        const std::uint64_t piece = reports[i].received - previous;
        EXPECT_GT(reports[i].received, previous);
        EXPECT_LE(piece, PIECE);
        // WinHTTP hands out a few kilobytes at a time; each report must stand for a full piece.
        if (i + 1 < reports.size()) {
            EXPECT_EQ(piece, PIECE);
        }
        previous = reports[i].received;
    }
    EXPECT_EQ(reports.back().received, size);
    EXPECT_EQ(reports.size(), 1 + (size + PIECE - 1) / PIECE);
}

TEST_F(SetupDownloadTest, StreamsTheBodyIntoTheFileWithProgressReports) {
    struct Case {
        const char* name;
        std::string target;
        std::size_t size;
        const char* marker;
        bool announced;
    };
    const Case cases[] = {
        {"setup with Content-Length", "/__setup?size=1048581&marker=head", 1048581, "head", true},
        {"exactly three pieces", "/__setup?size=393216&marker=none", 393216, "none", true},
        {"less than a piece", "/__setup?size=1000&marker=none", 1000, "none", true},
        {"no Content-Length", "/__setup?size=1048581&marker=tail&length=none", 1048581, "tail", false},
        {"through a redirect",
         "/__redirect?to=/__setup%3Fsize%3D1048581%26marker%3Dtail", 1048581, "tail", true},
    };
    // A folder that does not exist yet; later rows replace what the earlier ones left.
    const fs::path file = folder_.path() / path_from_utf8("Daten \xC3\xA4") / path_from_utf8("neu") /
                          path_from_utf8(SETUP_DOWNLOAD_FILE);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (fs::exists(file.parent_path())) write_bytes(file, std::string(2 * PIECE + 17, 'x'));
        try {
            download(c.target, file);
        } catch (const Error& e) {
            ADD_FAILURE() << e.message();
            continue;
        }
        expect_reports(reports_, c.size, c.announced ? c.size : 0);
        EXPECT_TRUE(read_bytes(file) == setup_body(c.size, c.marker)) << "the file differs from the body";
    }
    // The whole chain: what arrived is a setup program by its signature.
    EXPECT_NO_THROW(validate_setup_download(file, 1048581));
}

TEST_F(SetupDownloadTest, ContentLengthThatIsNoWholeNumberGivesNoTotal) {
    // How much body follows such a header is the transport's affair (Wine's WinHTTP reads the
    // number's leading digits, or none as 0): only the total is the program's, and no length
    // check may fail on a total that was never announced.
    for (const char* length : {"viel", "", "12x", "-5", "3e5", "99999999999999999999999"}) {
        SCOPED_TRACE(std::string("Content-Length: ") + length);
        const fs::path file = folder_.path() / path_from_utf8(SETUP_DOWNLOAD_FILE);
        try {
            download(std::string("/__setup?size=300000&marker=none&length=") + length, file);
        } catch (const Error& e) {
            ADD_FAILURE() << e.message();
            continue;
        }
        ASSERT_FALSE(reports_.empty());
        for (const Report& report : reports_) EXPECT_EQ(report.total, 0u);
        const std::string arrived = read_bytes(file);
        EXPECT_EQ(reports_.back().received, arrived.size());
        EXPECT_TRUE(setup_body(300000, "none").starts_with(arrived));
    }
}

TEST_F(SetupDownloadTest, EmptyBodyGivesAnEmptyFile) {
    const fs::path file = folder_.path() / path_from_utf8("leer.download");
    write_bytes(file, "old content");
    download("/__setup?size=0&marker=none", file);
    ASSERT_EQ(reports_.size(), 1u);
    EXPECT_EQ(reports_[0].received, 0u);
    EXPECT_EQ(reports_[0].total, 0u);
    EXPECT_TRUE(fs::exists(file));
    EXPECT_EQ(fs::file_size(file), 0u);
}

TEST_F(SetupDownloadTest, SendsExactlyItsTwoHeaders) {
    for (const char* target : {"/__echo?setup", "/__redirect?to=/__echo%3Fsetup"}) {
        SCOPED_TRACE(target);
        const fs::path file = folder_.path() / path_from_utf8("echo.json");
        download(target, file);
        const std::optional<Json> echo = parse_json(read_bytes(file));
        ASSERT_TRUE(echo && echo->is_object()) << read_bytes(file);
        EXPECT_EQ(json_text(*echo, "target"), "/__echo?setup");
        std::vector<std::pair<std::string, std::string>> own;
        for (const auto& header : echo->at("headers")) {
            const std::string name = lower(header.at(0).get<std::string>());
            // Nothing beyond the client's own host and connection headers: no cookies, no encodings.
            EXPECT_TRUE(name == "host" || name == "connection" || name == "user-agent" ||
                        name == "accept")
                << "unexpected header " << name;
            if (name == "user-agent" || name == "accept") {
                own.emplace_back(name, header.at(1).get<std::string>());
            }
        }
        EXPECT_EQ(own, (std::vector<std::pair<std::string, std::string>>{
                           {"user-agent", "Mozilla/5.0 QUARN-Davode-Tray/1.0"},
                           {"accept", "application/octet-stream,*/*"}}));
    }
}

TEST_F(SetupDownloadTest, BodyShorterThanAnnouncedRaisesAndLeavesThePartialFile) {
    struct Case {
        std::size_t sent;
        std::size_t announced;
    };
    const Case cases[] = {{300000, 400000}, {PIECE, PIECE + 1}, {1000, 5000}, {0, 10}};
    const fs::path file = folder_.path() / path_from_utf8(SETUP_DOWNLOAD_FILE);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.sent) + " of " + std::to_string(c.announced));
        try {
            download("/__setup?size=" + std::to_string(c.sent) + "&marker=none&length=" +
                         std::to_string(c.announced),
                     file);
            ADD_FAILURE() << "no error raised";
        } catch (const Error& e) {
            EXPECT_EQ(e.message(), "Download unvollstaendig: erwartet " + std::to_string(c.announced) +
                                       " Bytes, erhalten " + std::to_string(c.sent) + " Bytes.");
        }
        // What arrived is in the file, for the caller to delete.
        EXPECT_TRUE(read_bytes(file) == setup_body(c.sent, "none"));
        ASSERT_FALSE(reports_.empty());
        EXPECT_EQ(reports_.front().received, 0u);
        EXPECT_EQ(reports_.back().received, c.sent);
        EXPECT_EQ(reports_.back().total, c.announced);
    }
}

TEST_F(SetupDownloadTest, StatusOutsideTwoHundredsRaisesBeforeAnyFileOrReport) {
    for (const char* code : {"500", "404", "304"}) {
        SCOPED_TRACE(code);
        const fs::path file = folder_.path() / path_from_utf8(std::string("status-") + code + ".download");
        try {
            download(std::string("/__status/") + code, file);
            ADD_FAILURE() << "no error raised";
        } catch (const Error& e) {
            EXPECT_EQ(e.kind(), "HttpStatusError") << e.message();
            EXPECT_NE(e.message().find(std::string("HTTP-Status ") + code), std::string::npos) << e.message();
        }
        EXPECT_TRUE(reports_.empty());
        EXPECT_FALSE(fs::exists(file));
    }
}

TEST_F(SetupDownloadTest, ServerThatStallsFailsWithinTheTimeout) {
    const std::string targets[] = {
        "/__setup?size=300000&marker=none&length=600000&end=stall",  // in the middle of the body
        "/__setup?size=300000&marker=none&length=none&end=stall",    // no end announced at all
        "/__hang",                                                   // before the response
    };
    for (const std::string& target : targets) {
        SCOPED_TRACE(target);
        const fs::path file = folder_.path() / path_from_utf8("stall.download");
        const auto start = std::chrono::steady_clock::now();
        try {
            download(target, file, 2);
            ADD_FAILURE() << "no error raised";
        } catch (const Error& e) {
            EXPECT_EQ(e.kind(), "TimeoutError") << e.message();
            EXPECT_NE(e.message().find("Zeitlimit von 2 s"), std::string::npos) << e.message();
        }
        // Only a guard against waiting without limit.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
    }
}

// The size limit: the manifest's size when it gives one (never beyond the ceiling), the ceiling
// otherwise. The download stops at the first byte beyond it, so the file never holds more than
// the limit (what arrived is the caller's to delete); a body of exactly the limit passes.
TEST_F(SetupDownloadTest, StopsAtTheFirstByteBeyondTheSizeLimit) {
    struct Case {
        const char* name;
        std::string target;
        DownloadLimits limits;
        std::string error;  // empty: the download passes
    };
    const std::string OVER_MANIFEST =
        "Download abgebrochen: mehr als die in update.json angegebenen 1000000 Bytes erhalten.";
    const Case cases[] = {
        {"more than the manifest says", "/__setup?size=1048581&marker=none",
         {.expected_bytes = 1000000}, OVER_MANIFEST},
        {"more than the manifest says, no Content-Length", "/__setup?size=1048581&marker=none&length=none",
         {.expected_bytes = 1000000}, OVER_MANIFEST},
        {"exactly the manifest's size", "/__setup?size=1000000&marker=none", {.expected_bytes = 1000000}, ""},
        {"a manifest's size beyond the ceiling is refused", "/__setup?size=1000000&marker=none",
         {.expected_bytes = 1000000, .max_bytes = 300000},
         "Download abgelehnt: update.json nennt 1000000 Bytes, mehr als die Obergrenze von 300000 Bytes."},
        {"over the ceiling", "/__setup?size=1048581&marker=none", {.max_bytes = 300000},
         "Download abgebrochen: mehr als 300000 Bytes erhalten."},
        {"exactly the ceiling", "/__setup?size=300000&marker=none", {.max_bytes = 300000}, ""},
        {"a body that never ends", "/__endless", {.max_bytes = 3u << 20},
         "Download abgebrochen: mehr als 3 MiB erhalten."},
    };
    const fs::path file = folder_.path() / path_from_utf8(SETUP_DOWNLOAD_FILE);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::uint64_t limit = c.limits.expected_bytes ? c.limits.expected_bytes : c.limits.max_bytes;
        const auto start = std::chrono::steady_clock::now();
        try {
            download(c.target, file, 20, c.limits);
            EXPECT_EQ(c.error, "") << "no error raised";
            EXPECT_EQ(fs::file_size(file), limit);
        } catch (const Error& e) {
            EXPECT_EQ(e.message(), c.error);
            EXPECT_EQ(e.kind(), "DownloadError");
            EXPECT_LE(fs::file_size(file), limit);
        }
        ASSERT_FALSE(reports_.empty());
        EXPECT_LE(reports_.back().received, limit);
        // Only a guard against reading on: the endless body would go on for ten minutes.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
    }
}

// Every single wait stays well within the 20 s limit, but too little arrives within the progress
// window: the download stops where the window ends, also in the middle of a silent wait.
TEST_F(SetupDownloadTest, StopsWhenTooLittleArrivesWithinTheProgressWindow) {
    struct Case {
        const char* name;
        const char* target;
    };
    const Case cases[] = {
        {"a byte every fifth of a second", "/__trickle?every=0.2&size=100000"},
        // The first 300000 bytes open a new window; then nothing comes.
        {"silent after a good start", "/__setup?size=300000&marker=none&length=600000&end=stall"},
    };
    const DownloadLimits limits{.stall_seconds = 3, .stall_min_bytes = 65536};
    const fs::path file = folder_.path() / path_from_utf8(SETUP_DOWNLOAD_FILE);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto start = std::chrono::steady_clock::now();
        try {
            download(c.target, file, 20, limits);
            ADD_FAILURE() << "no error raised";
        } catch (const Error& e) {
            EXPECT_EQ(e.kind(), "TimeoutError") << e.message();
            EXPECT_EQ(e.message(), "Download abgebrochen: weniger als 64 KiB in 3 s erhalten.");
        }
        const auto took = std::chrono::steady_clock::now() - start;
        EXPECT_GE(took, std::chrono::milliseconds(2500));
        EXPECT_LT(took, std::chrono::seconds(15)) << "the 20 s limit of a single wait came first";
    }
    // Steady progress passes however long the whole download takes.
    EXPECT_NO_THROW(download("/__setup?size=1048581&marker=head", file, 20, limits));
    EXPECT_EQ(fs::file_size(file), 1048581u);
}

// --- Starting the verified setup ---------------------------------------------------------------

fs::path beside_this_program(const wchar_t* name) {
    std::wstring self(32768, L'\0');
    self.resize(::GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size())));
    return fs::path(self).parent_path() / name;
}

std::vector<std::string> record_lines(const fs::path& record) {
    const std::string text = read_bytes(record);  // outlives the views split_lines gives
    std::vector<std::string> lines;
    for (const auto line : split_lines(text)) lines.emplace_back(line);
    return lines;
}

class StartVerifiedSetupTest : public SetupDownloadTest {
protected:
    void SetUp() override {
        fake_setup_ = beside_this_program(L"fake_setup.exe");
        ASSERT_TRUE(fs::exists(fake_setup_))
            << path_to_utf8(fake_setup_) << " is missing: build the target fake_setup";
        data_ = folder_.path() / path_from_utf8("Daten \xC3\xA4");
        fs::create_directories(data_);
        record_ = folder_.path() / path_from_utf8("ran.txt");
        ASSERT_TRUE(::SetEnvironmentVariableW(L"QUARN_FAKE_SETUP_RECORD", record_.c_str()));
        setup_ = data_ / path_from_utf8(SETUP_FILE);
    }

    void TearDown() override { ::SetEnvironmentVariableW(L"QUARN_FAKE_SETUP_RECORD", nullptr); }

    // The fake setup copied to `file`; padded past the minimum size with a marker at its end
    // unless `bare` (bytes after the program image do not disturb the loader).
    void make_setup(const fs::path& file, bool bare = false) {
        fs::copy_file(fake_setup_, file, fs::copy_options::overwrite_existing);
        if (bare) return;
        std::string program = read_bytes(file);
        program.resize(std::max<std::size_t>(program.size(), MIN_SETUP_BYTES), '\0');
        program += INNO_SETUP_MARKERS[0];
        write_bytes(file, program);
    }

    // Waits for the fake setup's record line, then for the program to end (its file can be deleted
    // once nothing runs from it), each for a bounded time.
    std::vector<std::string> wait_for_record(const fs::path& started) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (record_lines(record_).empty() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        while (fs::exists(started) && !::DeleteFileW(started.c_str()) &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return record_lines(record_);
    }

    std::string expected_line(const fs::path& setup) const {
        return "RAN args=\"" + path_to_utf8(setup) + "\" cwd=" + path_to_utf8(setup.parent_path()) +
               " std=char,char,char";
    }

    fs::path fake_setup_;
    fs::path data_;
    fs::path record_;
    fs::path setup_;
};

TEST_F(StartVerifiedSetupTest, StartsTheSetupWithoutArgumentsInItsFolderWithNullOutput) {
    make_setup(setup_);
    const auto size = fs::file_size(setup_);
    const std::string sha256 = file_sha256(setup_);
    for (const std::string& expected : {sha256, "  " + lower(sha256) + "\n"}) {
        SCOPED_TRACE(expected);
        fs::remove(record_);
        make_setup(setup_);
        std::vector<std::string> told;
        try {
            downloader_->start_verified_setup(
                setup_, size, expected, true, [&](std::uintmax_t held_size, const std::string& held_sha256) {
                    // Before the process exists: it has not written its record yet.
                    told.push_back(std::to_string(held_size) + " " + held_sha256 +
                                   (fs::exists(record_) ? " ran" : " not yet"));
                });
        } catch (const Error& e) {
            ADD_FAILURE() << e.message();
            continue;
        }
        EXPECT_EQ(told, std::vector<std::string>{std::to_string(size) + " " + sha256 + " not yet"});
        const std::vector<std::string> lines = wait_for_record(setup_);
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0], expected_line(setup_));
    }
}

TEST_F(StartVerifiedSetupTest, RefusesWhatIsNotVouchedForAndWhatOthersHoldOpen) {
    make_setup(setup_);
    const auto size = fs::file_size(setup_);
    const std::string sha256 = file_sha256(setup_);
    const fs::path bare = data_ / path_from_utf8("bare.exe");
    make_setup(bare, true);
    const fs::path missing = data_ / path_from_utf8("fehlt.exe");

    // Followed by the verifier's status (see TheVerifiersRefusalNamesItsStatus).
    const std::string UNVOUCHED =
        "Der heruntergeladene Installer ist weder durch eine SHA256-Pruefsumme aus update.json noch "
        "durch eine gueltige digitale Signatur bestaetigt. WinVerifyTrust meldet 0x";
    const std::string HTTP_CHECKSUM =
        "Die SHA256-Pruefsumme des heruntergeladenen Installers stammt aus einer update.json, die nicht "
        "ueber https geladen wurde, und bestaetigt ihn daher nicht allein; eine gueltige digitale "
        "Signatur fehlt. WinVerifyTrust meldet 0x";
    enum class Other { none, writer, deleter };
    struct Case {
        const char* name;
        fs::path file;
        std::uintmax_t size;
        std::string sha256;
        Other other;
        std::string error;  // the message, or a part of it for file errors
        bool vouches = true;  // whether the checksum came from a manifest over https
    };
    const Case cases[] = {
        {"no checksum and no signature", setup_, size, "", Other::none, UNVOUCHED},
        {"blank checksum and no signature", setup_, 0, " \t ", Other::none, UNVOUCHED},
        {"checksum from a manifest over http and no signature", setup_, size, sha256, Other::none,
         HTTP_CHECKSUM, false},
        {"wrong checksum from a manifest over http", setup_, size, std::string(64, 'A'), Other::none,
         "SHA256-Pruefung fehlgeschlagen: erwartet " + std::string(64, 'A') + ", erhalten " + sha256 + ".", false},
        {"wrong size", setup_, size + 1, sha256, Other::none,
         "Download-Groesse stimmt nicht: erwartet " + std::to_string(size + 1) + " Bytes, erhalten " +
             std::to_string(size) + " Bytes."},
        {"wrong checksum", setup_, size, std::string(64, 'A'), Other::none,
         "SHA256-Pruefung fehlgeschlagen: erwartet " + std::string(64, 'A') + ", erhalten " + sha256 + "."},
        {"program without setup signature", bare, 0, file_sha256(bare), Other::none,
         "Der heruntergeladene Installer enthaelt keine bekannte Setup-Signatur. Die Datei ist "
         "wahrscheinlich unvollstaendig oder beschaedigt."},
        {"missing file", missing, 0, sha256, Other::none, "CreateFileW fehlgeschlagen mit Fehler 2"},
        // Another program that could change or delete the file while it is checked makes the
        // start fail: the check's own handle shares neither writing nor deleting.
        {"open for writing elsewhere", setup_, size, sha256, Other::writer,
         "CreateFileW fehlgeschlagen mit Fehler 32"},
        {"open for deleting elsewhere", setup_, size, sha256, Other::deleter,
         "CreateFileW fehlgeschlagen mit Fehler 32"},
    };
    fs::remove(record_);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        win32::unique_hfile other;
        if (c.other != Other::none) {
            other.reset(::CreateFileW(c.file.c_str(), c.other == Other::writer ? GENERIC_WRITE : DELETE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
            ASSERT_TRUE(other) << ::GetLastError();
        }
        bool told = false;
        try {
            downloader_->start_verified_setup(c.file, c.size, c.sha256, c.vouches,
                                              [&](std::uintmax_t, const std::string&) { told = true; });
            ADD_FAILURE() << "started";
        } catch (const Error& e) {
            if (e.kind() == "FileSystemError") {
                EXPECT_NE(e.message().find(c.error), std::string::npos) << e.message();
                EXPECT_NE(e.message().find(path_to_utf8(c.file)), std::string::npos) << e.message();
            } else if (c.error.ends_with("0x")) {
                EXPECT_TRUE(e.message().starts_with(c.error)) << e.message();
            } else {
                EXPECT_EQ(e.message(), c.error);
            }
        }
        // A refused setup is never reported as verified and starting.
        EXPECT_FALSE(told);
    }
    // Nothing above started: once a start that passes has recorded its line, that line is alone.
    ASSERT_NO_THROW(downloader_->start_verified_setup(setup_, size, sha256, true, {}));
    const std::vector<std::string> lines = wait_for_record(setup_);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], expected_line(setup_));
}

// When the verifier refuses the signature, its status code is named in hex, as its documentation
// lists it, so that a refusal can be looked up; nothing starts.
TEST_F(StartVerifiedSetupTest, TheVerifiersRefusalNamesItsStatus) {
    make_setup(setup_);  // the fake setup carries no signature at all
    const auto size = fs::file_size(setup_);
    const std::string sha256 = file_sha256(setup_);
    fs::remove(record_);
    for (const auto& [expected, vouches] : {std::pair<std::string, bool>{"", true}, {sha256, false}}) {
        SCOPED_TRACE(expected.empty() ? "no checksum" : "checksum from http");
        try {
            downloader_->start_verified_setup(setup_, size, expected, vouches, {});
            ADD_FAILURE() << "started";
        } catch (const Error& e) {
            EXPECT_EQ(e.kind(), "UpdateError");
            const std::string& message = e.message();
            const std::string prefix = "WinVerifyTrust meldet 0x";
            const auto at = message.rfind(prefix);
            ASSERT_NE(at, std::string::npos) << message;
            const std::string code = message.substr(at + prefix.size());
            ASSERT_EQ(code.size(), 9u) << message;  // eight digits and the full stop
            EXPECT_EQ(code.back(), '.');
            EXPECT_TRUE(std::all_of(code.begin(), code.end() - 1,
                                    [](char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); }))
                << message;
            EXPECT_NE(code, "00000000.") << "a refusal with the success status";
        }
    }
    EXPECT_FALSE(fs::exists(record_));
}

}  // namespace
}  // namespace quarn
