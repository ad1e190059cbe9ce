// The controller's self-update over fakes at the seams: the checks and their once-only rule, the
// answers to a check by hand, the offer, and the installation with its progress, verification,
// start, shutdown and every failure path.

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/quarn_tray_app.h"
#include "common/error.h"
#include "common/sha256.h"
#include "storage/data_folder_fixture.h"
#include "storage/log.h"
#include "support/controller_fakes.h"
#include "support/virtual_ui_loop.h"

namespace quarn {
namespace {

using namespace quarn::testing;
using namespace std::chrono_literals;

const std::string MANIFEST_URL = "http://127.0.0.1:9/tray-lite/update.json";
const std::string VERSION_URL = "http://127.0.0.1:9/tray-lite/versionen.html";
const std::string SETUP_URL = "http://127.0.0.1:9/tray-lite/QUARNDavodeSetup.exe";
const std::string WEBSITE = "http://127.0.0.1:9/tray-lite/";

// A setup program as far as the checks can tell: over 1 MiB and carrying a marker.
std::string setup_bytes() { return std::string(1048576, 'x') + "Inno Setup Setup Data"; }

// Returns the checksum in capitals, the form the controller logs and hands to the start call,
// while the manifest may give it in small letters with spaces around it. Casting to unsigned char
// before std::toupper keeps bytes above 127 out of the negative range that function does not
// accept.
std::string upper_sha256(const std::string& bytes) {
    std::string hex = sha256_hex(bytes);
    for (char& c : hex) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return hex;
}

// Stands in for the download and the start. Each call is recorded as one text line in `calls`, and
// the optional fields choose where a run fails; they persist between runs, so a test that varies
// them resets each one first.
class FakeDownloader : public SetupDownloader {
public:
    // Records the address, the timeout and the size the controller expects, then either throws
    // before writing anything or writes `body` to the target. Progress is reported twice, at 0 and
    // at the full size.
    void download_file(const std::string& url, const std::filesystem::path& target, int timeout_seconds,
                       const DownloadProgress& progress, const DownloadLimits& limits) override {
        calls.push_back("download " + url + " timeout=" + std::to_string(timeout_seconds) +
                        " expected=" + std::to_string(limits.expected_bytes));
        if (download_error) throw Error("DownloadError", *download_error);
        const auto total = static_cast<std::uint64_t>(body.size());
        // A total of 0 models a server that announces no length; `update_progress_text` then shows
        // only the bytes, as in its first two cases.
        progress(0, announce_length ? total : 0);
        write_bytes(target, body);
        progress(total, announce_length ? total : 0);
    }
    // As the system's: the held file is validated again, the signature asked for unless the
    // checksum vouches, and `before_start` told only when all of that passed.
    void start_verified_setup(const std::filesystem::path& setup, std::uintmax_t expected_size,
                              std::string_view expected_sha256, bool sha256_vouches,
                              const SetupStarting& before_start) override {
        // Recorded before any failure, so even a refused start shows the file name, size and
        // checksum it was asked to check.
        calls.push_back("start " + path_to_utf8(setup.filename()) + " size=" + std::to_string(expected_size) +
                        " sha256=" + std::string(expected_sha256));
        // The flag is also kept when the start throws, so the https test can read it whatever the
        // outcome.
        vouches.push_back(sha256_vouches);
        // Throws before the file is read again, so "the start is refused" fails without any
        // validation.
        if (start_error) throw Error("StartError", *start_error);
        // Rewrites the file after the controller's own check and before this re-validation,
        // modelling a change between the rename and the hold; the next step then sees other bytes
        // and throws.
        if (changed_before_hold) write_bytes(setup, *changed_before_hold);
        // `validate_setup_download` throws on a wrong size, checksum or missing marker, with the
        // same messages the failure table expects.
        const auto [size, sha256] = validate_setup_download(setup, expected_size, expected_sha256);
        // The signature is skipped only when the caller says the checksum vouches and a checksum
        // was actually given; otherwise a set refusal throws here, after validation and before
        // `before_start`.
        if (!(sha256_vouches && !expected_sha256.empty()) && signature_refused) {
            throw Error("UpdateError", *signature_refused);
        }
        // Reached only when every check passed. The expectations show the verified and start log
        // lines appear only in runs that get this far.
        if (before_start) before_start(size, sha256);
    }
    // Defaults to a valid setup; the failure table swaps it for an error page and restores it for
    // each case.
    std::string body = setup_bytes();
    bool announce_length = true;
    std::optional<std::string> download_error;
    std::optional<std::string> start_error;
    std::optional<std::string> changed_before_hold;  // what the setup file holds once it is held
    std::optional<std::string> signature_refused;    // the verifier's refusal, when it is asked
    // One entry per call, in call order; the failure table compares the whole vector, so it is
    // cleared per case.
    std::vector<std::string> calls;
    std::vector<bool> vouches;
};

// Records every call as text so a test can compare the whole sequence at once. `open` turns false
// only through `close`, which the failure table checks after each refused install.
struct FakeProgress : ProgressWindow {
    bool open = true;
    std::vector<std::string> events;
    bool is_open() const override { return open; }
    void set_progress(std::optional<double> percent) override {
        // The cast truncates, so 99.9 would be recorded as "bar 99". An empty optional stands for
        // a bar without a known end.
        events.push_back(percent ? "bar " + std::to_string(static_cast<int>(*percent)) : std::string("bar running"));
    }
    void set_status(const std::string& text) override { events.push_back("status " + text); }
    void close() override {
        events.emplace_back("close");
        open = false;
    }
};

// Keeps each offer with its three callbacks so a test can press its buttons later. The other
// windows do nothing and return nullptr.
struct FakeWindows : SecondaryWindows {
    struct Offer {
        UpdateOffer offer;
        std::function<void()> install;
        std::function<void()> website;
        std::function<void(std::size_t)> link;
    };
    std::vector<Offer> offers;
    // The shared_ptr is kept here, so the recorded events stay readable after the controller lets
    // go of the window.
    std::vector<std::pair<std::string, std::shared_ptr<FakeProgress>>> progress;

    void show_link_window(const LinkWindowContent&) override {}
    std::shared_ptr<TextWindow> show_versions_window(const std::string&, const std::string&) override { return nullptr; }
    std::shared_ptr<TextWindow> show_log_window(const std::string&, std::function<void(TextWindow&)>) override {
        return nullptr;
    }
    void show_archive_window(const std::filesystem::path&, const std::string&) override {}
    void show_update_offer(const UpdateOffer& offer, std::function<void()> on_install,
                           std::function<void()> on_website, std::function<void(std::size_t)> on_link) override {
        offers.push_back({offer, std::move(on_install), std::move(on_website), std::move(on_link)});
    }
    std::shared_ptr<ProgressWindow> show_progress_window(const std::string& heading, const std::string& address) override {
        // Heading and address are joined into one string so a single comparison checks both.
        progress.emplace_back(heading + " | " + address, std::make_shared<FakeProgress>());
        return progress.back().second;
    }
};

// Builds the manifest by concatenation; `setup` is inserted as raw JSON, unquoted. For example
// manifest("1", "{}") gives {"version": "1", "downloads": {"setup": {}}}, and an empty `setup`
// leaves out "downloads" altogether.
std::string manifest(const std::string& version, const std::string& setup = "") {
    return "{\"version\": \"" + version + "\"" + (setup.empty() ? "" : ", \"downloads\": {\"setup\": " + setup + "}") + "}";
}

class UpdateCommandsTest : public ::testing::Test {
protected:
    // Every configured address first points at one local address, then the four update addresses
    // get their own. The app is built last, after the settings exist.
    void SetUp() override {
        point_every_address_at(store_, "http://127.0.0.1:9/x");
        store_.reg_set("UpdateManifestUrl", MANIFEST_URL);
        store_.reg_set("VersionUrl", VERSION_URL);
        store_.reg_set("SetupUrl", SETUP_URL);
        store_.reg_set("WebsiteBaseUrl", WEBSITE);
        start();
    }

    void start() {
        // Held threads wait until `run_all_held_threads`, so a test sees the state between
        // starting a worker and its result. Boxes and opened addresses are recorded instead of
        // shown.
        AppSeams seams = fakes_.hold_threads().dialogs().record_opened_urls().build();
        // The app owns the windows; `windows_` is only a view of them and is valid while `app_`
        // lives.
        seams.make_secondary_windows = [this](MainView&, SecondaryWindowCommands) -> std::unique_ptr<SecondaryWindows> {
            auto windows = std::make_unique<FakeWindows>();
            windows_ = windows.get();
            return windows;
        };
        // Shared with the fixture, so a test can arrange failures and read the records after the
        // app has used the downloader.
        seams.setup_downloader = downloader_;
        app_ = std::make_unique<QuarnTrayApp>(std::move(seams));
        boxes_ = fakes_.boxes;
    }

    // Workers hand their results to the UI loop, so held threads must run first; the reverse order
    // would leave the results queued.
    void run_workers() {
        fakes_.run_all_held_threads();
        ui_.run_pending();
    }

    // Reads the state held in memory; `load_state` reads the saved file, so a test can check both.
    Json stored_state() const { return app_->state.snapshot(); }

    // A manifest offering a newer version with size and checksum of the fake setup.
    void offer_newer_version() {
        // The checksum is given in small letters with a space on each side; the install test
        // expects it trimmed and in capitals, so the controller normalises it before use.
        const std::string bytes = setup_bytes();
        http_.set_page(MANIFEST_URL, manifest("2026.06.01.1", "{\"url\": \"" + SETUP_URL + "\", \"sha256\": \" " +
                                                                 sha256_hex(bytes) + " \", \"size\": " +
                                                                 std::to_string(bytes.size()) + "}"));
    }

    TestFolders folders_;
    VirtualUiLoop ui_;
    FakeHttp http_;
    MemorySettingsStore store_;
    // Built from the three members declared above it. Because `app_` is declared last, it is
    // destroyed first, before the fakes it uses.
    ControllerSeams fakes_{ui_, http_, store_};
    std::shared_ptr<FakeDownloader> downloader_ = std::make_shared<FakeDownloader>();
    RecordingDialogs* boxes_ = nullptr;
    FakeWindows* windows_ = nullptr;
    std::unique_ptr<QuarnTrayApp> app_;
};

// 1572864 bytes is 1.5 × 1048576, so sizes are counted in units of 1024. A total of 0 drops the
// percentage.
TEST(UpdateProgressText, PercentRoundsHalfToEvenAndBytesAreReadable) {
    const struct {
        std::uint64_t received, total;
        const char* text;
    } cases[] = {
        {0, 0, "Download: 0 B geladen"},
        {1572864, 0, "Download: 1.5 MB geladen"},
        {1572864, 3145728, "Download: 50% (1.5 MB von 3.0 MB)"},
        {1, 8, "Download: 12% (1 B von 8 B)"},   // 12.5 rounds to the even 12
        {3, 8, "Download: 38% (3 B von 8 B)"},   // 37.5 rounds to the even 38
        {9, 8, "Download: 100% (9 B von 8 B)"},  // never above 100
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(update_progress_text(c.received, c.total), c.text);
    }
}

// The automatic check runs only when due, offers a version once, and a check by hand offers it
// again; the bookkeeping lands in the state document.
TEST_F(UpdateCommandsTest, AutomaticCheckOffersEachVersionOnce) {
    // A check stamped now is not due, so no worker is started and no request is logged.
    app_->state.change_and_save([](StateDocument& d) { d["last_update_checked_at"] = now_text(); });
    app_->check_for_updates_if_due();
    EXPECT_TRUE(fakes_.no_held_threads());
    EXPECT_TRUE(logged_events("UPDATE_CHECK_REQUEST").empty());

    offer_newer_version();
    // A stamp far in the past makes the check due.
    app_->state.change_and_save([](StateDocument& d) { d["last_update_checked_at"] = "2020-01-01 00:00:00"; });
    app_->check_for_updates_if_due();
    run_workers();
    ASSERT_EQ(windows_->offers.size(), 1u);
    EXPECT_EQ(stored_state()["last_notified_update_version"], "2026.06.01.1");
    EXPECT_EQ(stored_state()["last_available_version"], "2026.06.01.1");
    // The notified version is saved to disk as well as held in memory.
    EXPECT_EQ(load_state()["last_notified_update_version"], "2026.06.01.1");
    EXPECT_EQ(logged_events("UPDATE_CHECK_DONE"),
              std::vector<std::string>{"UPDATE_CHECK_DONE latest=2026.06.01.1 has_update=True source=manifest"});

    // The version has already been notified, so an automatic check logs its request but shows no
    // second offer.
    app_->check_for_updates(false);
    run_workers();
    EXPECT_EQ(windows_->offers.size(), 1u);

    app_->check_for_updates_now();
    // The status stays "laeuft" after the offer, which appears as a window rather than as a status
    // text.
    EXPECT_EQ(app_->status_text.get(), "Update-Pruefung laeuft...");
    run_workers();
    EXPECT_EQ(windows_->offers.size(), 2u);
    EXPECT_EQ(app_->status_text.get(), "Update-Pruefung laeuft...");
    EXPECT_EQ(logged_events("UPDATE_CHECK_REQUEST"),
              (std::vector<std::string>{"UPDATE_CHECK_REQUEST manual=False", "UPDATE_CHECK_REQUEST manual=False",
                                        "UPDATE_CHECK_REQUEST manual=True"}));
    // Neither the automatic checks nor a check that ends in an offer shows a box.
    EXPECT_TRUE(boxes_->shown.empty());
}

TEST_F(UpdateCommandsTest, CheckByHandAnswersNoUpdateAndFailure) {
    // The online version 2026.5.25.5 is not taken as newer than the installed 2026.05.25.5; the
    // box shows each in its own spelling.
    http_.set_page(MANIFEST_URL, manifest("2026.5.25.5"));
    app_->check_for_updates_now();
    run_workers();
    EXPECT_EQ(app_->status_text.get(), "Kein Update gefunden. Online-Version: 2026.5.25.5");
    EXPECT_EQ(boxes_->shown, std::vector<std::string>{"info|Update pruefen|Kein Update gefunden.\n\nInstallierte "
                                                      "Version: 2026.05.25.5\nOnline-Version: 2026.5.25.5"});
    const Json checked = stored_state()["last_update_checked_at"];

    // Neither source answers: the check by hand says so; the automatic one stays silent; the
    // time of the last successful check stays.
    http_.clear_pages();
    app_->check_for_updates(false);
    run_workers();
    // The automatic check fails without a box.
    EXPECT_EQ(boxes_->shown.size(), 1u);
    app_->check_for_updates_now();
    run_workers();
    const std::string error = "Verbindung abgelehnt: " + VERSION_URL;
    EXPECT_EQ(app_->status_text.get(), "Update-Pruefung fehlgeschlagen: " + error);
    ASSERT_EQ(boxes_->shown.size(), 2u);
    EXPECT_EQ(boxes_->shown[1], "error|Update pruefen|Die Update-Pruefung ist fehlgeschlagen:\n" + error);
    EXPECT_EQ(stored_state()["last_update_checked_at"], checked);
    // Each of the two failed checks logs a line of its own.
    EXPECT_EQ(logged_events("UPDATE_CHECK_FAILED").size(), 2u);
    EXPECT_TRUE(windows_->offers.empty());
}

// The offer names both versions and both addresses; the checksum note only with a checksum; its
// install button starts the installation 50 ms later.
TEST_F(UpdateCommandsTest, OfferShowsTheVersionsAndStartsTheInstallation) {
    // Without "downloads", the offer links to the configured website and setup addresses and has
    // no checksum note.
    http_.set_page(MANIFEST_URL, manifest("2026.06.01.1"));
    app_->check_for_updates_now();
    run_workers();
    ASSERT_EQ(windows_->offers.size(), 1u);
    const UpdateOffer& plain = windows_->offers[0].offer;
    EXPECT_EQ(plain.body, "Es ist eine neuere Version verfuegbar: 2026.06.01.1\nInstallierte Version: 2026.05.25.5"
                          "\n\nSoll das Update jetzt heruntergeladen und installiert werden?");
    EXPECT_EQ(plain.links, (std::vector<LinkRow>{{"Webseite", WEBSITE}, {"Setup", SETUP_URL}}));
    EXPECT_EQ(plain.checksum_note, "");

    offer_newer_version();
    app_->check_for_updates_now();
    run_workers();
    ASSERT_EQ(windows_->offers.size(), 2u);
    // The note is UTF-8. The literal is split after each hex escape, because otherwise C++ would
    // read the "f" of "ft" and the "e" as further hex digits.
    EXPECT_EQ(windows_->offers[1].offer.checksum_note,
              "Download wird vor dem Start gepr\xC3\xBC" "ft: SHA256 und Gr\xC3\xB6\xC3\x9F" "e aus update.json.");
    windows_->offers[1].website();
    EXPECT_EQ(fakes_.opened_urls, std::vector<std::string>{WEBSITE});

    windows_->offers[1].install();
    // The install button only schedules the installation; at 49 ms nothing has happened, and at 50
    // ms it starts.
    ui_.advance(49ms);
    EXPECT_TRUE(logged_events("UPDATE_INSTALL_REQUEST").empty());
    ui_.advance(1ms);
    EXPECT_EQ(logged_events("UPDATE_INSTALL_REQUEST"),
              std::vector<std::string>{"UPDATE_INSTALL_REQUEST latest=2026.06.01.1"});
}

// The whole way: progress, verification, the rename, the start with the expected values, the
// finish, and the shutdown 800 ms later; the setup file stays.
TEST_F(UpdateCommandsTest, InstallationDownloadsVerifiesStartsAndShutsDown) {
    offer_newer_version();
    app_->check_for_updates_now();
    run_workers();
    // A leftover partial download sits in the way; the run must replace it, and afterwards it is
    // gone.
    write_bytes(appdata_file(SETUP_DOWNLOAD_FILE), "left over from an interrupted run");
    windows_->offers[0].install();
    // At 50 ms the UI side sets the status and opens the progress window; the download waits on a
    // held worker.
    ui_.advance(50ms);
    EXPECT_EQ(app_->status_text.get(), "Update wird heruntergeladen...");
    ASSERT_EQ(windows_->progress.size(), 1u);
    EXPECT_EQ(windows_->progress[0].first, "Update 2026.06.01.1 wird heruntergeladen. | " + SETUP_URL);
    run_workers();

    const std::string bytes = setup_bytes();
    const std::string sha = upper_sha256(bytes);
    // The size in `expected` comes from the manifest, and the timeout is 180. The start is given
    // the renamed file with the checksum in capitals.
    EXPECT_EQ(downloader_->calls,
              (std::vector<std::string>{"download " + SETUP_URL + " timeout=180 expected=" + std::to_string(bytes.size()),
                                        "start QUARNDavodeSetup-update.exe size=" + std::to_string(bytes.size()) +
                                            " sha256=" + sha}));
    EXPECT_FALSE(std::filesystem::exists(appdata_file(SETUP_DOWNLOAD_FILE)));
    EXPECT_EQ(read_bytes(appdata_file(SETUP_FILE)), bytes);
    EXPECT_EQ(logged_events("UPDATE_DOWNLOAD_VERIFIED"),
              std::vector<std::string>{"UPDATE_DOWNLOAD_VERIFIED file=" + path_to_utf8(appdata_file(SETUP_FILE)) +
                                       " bytes=" + std::to_string(bytes.size()) + " sha256=" + sha});
    EXPECT_EQ(logged_events("UPDATE_SETUP_START"),
              std::vector<std::string>{"UPDATE_SETUP_START setup=" + path_to_utf8(appdata_file(SETUP_FILE))});
    // The body is 1048576 + 21 = 1048597 bytes, shown as "1.0 MB". The window shows both progress
    // calls, then the checking status, the bar full again, the starting status, and the close.
    EXPECT_EQ(windows_->progress[0].second->events,
              (std::vector<std::string>{"bar 0", "status Download: 0% (0 B von 1.0 MB)", "bar 100",
                                        "status Download: 100% (1.0 MB von 1.0 MB)",
                                        "status Download abgeschlossen. Datei wird gepr\xC3\xBC" "ft...", "bar 100",
                                        "status Download abgeschlossen. Installer wird gestartet...", "close"}));
    EXPECT_EQ(app_->status_text.get(), "Update heruntergeladen. Installer wird gestartet.");
    // The shutdown comes 800 ms after the start: at 799 ms the stop event is still clear.
    ui_.advance(799ms);
    EXPECT_FALSE(app_->stop_event.is_set());
    ui_.advance(1ms);
    EXPECT_TRUE(app_->stop_event.is_set());
    // The started setup file is kept after a successful start.
    EXPECT_TRUE(std::filesystem::exists(appdata_file(SETUP_FILE)));
}

// Every failure deletes both files, tells the user, opens the website, and the program goes on.
TEST_F(UpdateCommandsTest, EveryFailureDeletesBothFilesAndTellsTheUser) {
    const std::string bytes = setup_bytes();
    // `manifest_setup` is placed as the setup object; "{}" gives neither size nor checksum, so
    // only the marker and minimum-size check applies.
    const struct {
        const char* what;
        std::string manifest_setup;
        std::function<void(FakeDownloader&)> arrange;
        std::string error;
    } cases[] = {
        {"download fails", "{}", [](FakeDownloader& d) { d.download_error = "Verbindung abgebrochen"; },
         "Verbindung abgebrochen"},
        {"wrong size", "{\"size\": 5}", [](FakeDownloader&) {},
         "Download-Groesse stimmt nicht: erwartet 5 Bytes, erhalten " + std::to_string(bytes.size()) + " Bytes."},
        {"wrong checksum", "{\"sha256\": \"" + std::string(64, 'a') + "\"}", [](FakeDownloader&) {},
         "SHA256-Pruefung fehlgeschlagen: erwartet " + std::string(64, 'A') + ", erhalten " + upper_sha256(bytes) + "."},
        {"an error page with status 200", "{}", [](FakeDownloader& d) { d.body = std::string(500, '<'); },
         "Der heruntergeladene Installer enthaelt keine bekannte Setup-Signatur. Die Datei ist wahrscheinlich "
         "unvollstaendig oder beschaedigt."},
        {"the start is refused", "{}", [](FakeDownloader& d) { d.start_error = "Start verweigert"; }, "Start verweigert"},
        {"the file changed between the rename and the hold", "{\"sha256\": \"" + upper_sha256(bytes) + "\"}",
         [](FakeDownloader& d) { d.changed_before_hold = setup_bytes() + "x"; },
         "SHA256-Pruefung fehlgeschlagen: erwartet " + upper_sha256(bytes) + ", erhalten " +
             upper_sha256(setup_bytes() + "x") + "."},
        {"the signature is refused", "{}", [](FakeDownloader& d) { d.signature_refused = "Signatur abgelehnt"; },
         "Signatur abgelehnt"},
        // Refused before anything is fetched: a manifest cannot lift the ceiling.
        {"a size beyond the ceiling", "{\"size\": 536870913}", [](FakeDownloader&) {},
         "Download abgelehnt: update.json nennt 536870913 Bytes, mehr als die Obergrenze von 512 MiB."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The downloader is shared between cases, so every fault knob is reset; otherwise one
        // case's fault would carry into the next.
        downloader_->body = setup_bytes();
        downloader_->download_error.reset();
        downloader_->start_error.reset();
        downloader_->changed_before_hold.reset();
        downloader_->signature_refused.reset();
        c.arrange(*downloader_);
        downloader_->calls.clear();
        boxes_->shown.clear();
        fakes_.opened_urls.clear();
        http_.set_page(MANIFEST_URL, manifest("2026.06.01.1", c.manifest_setup));
        app_->check_for_updates_now();
        run_workers();
        // Each check adds an offer, so the newest one is pressed.
        windows_->offers.back().install();
        ui_.advance(50ms);
        run_workers();
        EXPECT_FALSE(std::filesystem::exists(appdata_file(SETUP_DOWNLOAD_FILE)));
        EXPECT_FALSE(std::filesystem::exists(appdata_file(SETUP_FILE)));
        EXPECT_EQ(app_->status_text.get(), "Update-Installation fehlgeschlagen: " + c.error);
        EXPECT_EQ(boxes_->shown, std::vector<std::string>{"error|Update installieren|Das Update konnte nicht "
                                                          "automatisch gestartet werden:\n" +
                                                          c.error + "\n\nDownloadseite:\n" + WEBSITE});
        EXPECT_EQ(fakes_.opened_urls, std::vector<std::string>{WEBSITE});
        EXPECT_FALSE(windows_->progress.back().second->open);
        EXPECT_EQ(logged_events("UPDATE_INSTALL_FAILED").back(), "UPDATE_INSTALL_FAILED error=" + c.error);
        EXPECT_FALSE(app_->update_install_running());
        EXPECT_FALSE(app_->stop_event.is_set());
        // Nothing refused is ever said to be verified or starting.
        EXPECT_EQ(logged_events("UPDATE_DOWNLOAD_VERIFIED"), std::vector<std::string>{});
        EXPECT_EQ(logged_events("UPDATE_SETUP_START"), std::vector<std::string>{});
        // Only the ceiling case is refused before the downloader is called at all.
        EXPECT_EQ(downloader_->calls.empty(), std::string(c.what) == "a size beyond the ceiling");
    }
}

// A second "Jetzt installieren" while a download runs is refused; a data folder that cannot be
// made is reported like any other failure instead of leaving the status line hanging.
TEST_F(UpdateCommandsTest, SecondInstallIsRefusedAndAMissingDataFolderIsReported) {
    offer_newer_version();
    app_->check_for_updates_now();
    run_workers();
    windows_->offers[0].install();
    ui_.advance(50ms);
    // The worker is held, so the first installation still counts as running.
    ASSERT_TRUE(app_->update_install_running());
    UpdateInfo again;
    again.version = "2026.06.01.1";
    // An UpdateInfo with only a version is enough to be refused at once, without a second progress
    // window.
    app_->install_update(again);
    EXPECT_EQ(app_->status_text.get(), "Ein Update wird bereits heruntergeladen.");
    EXPECT_EQ(windows_->progress.size(), 1u);
    run_workers();
    EXPECT_FALSE(app_->update_install_running());
    // Two calls: the download and the start of the first installation.
    EXPECT_EQ(downloader_->calls.size(), 2u);

    // With the data folder blocked, the installation fails on the UI side before any progress
    // window or worker.
    folders_.block_data_folder();
    app_->install_update(again);
    // Only the prefix is checked, since the rest is the file system's message.
    EXPECT_TRUE(app_->status_text.get().starts_with("Update-Installation fehlgeschlagen: ")) << app_->status_text.get();
    ASSERT_FALSE(boxes_->shown.empty());
    EXPECT_TRUE(boxes_->shown.back().starts_with("error|Update installieren|")) << boxes_->shown.back();
    EXPECT_EQ(windows_->progress.size(), 1u);
    EXPECT_FALSE(app_->update_install_running());
}

// The manifest's checksum vouches for the setup only when the manifest was asked for over https
// (redirects never lead from https to http); over http, or without a checksum, the signature must
// pass as well. A verifier that refuses lets only the vouched-for downloads start.
TEST_F(UpdateCommandsTest, OnlyAManifestFromHttpsVouchesWithItsChecksum) {
    const std::string bytes = setup_bytes();
    const std::string with_sha = "{\"url\": \"" + SETUP_URL + "\", \"sha256\": \"" + sha256_hex(bytes) + "\"}";
    const std::string without_sha = "{\"url\": \"" + SETUP_URL + "\"}";
    const struct {
        const char* what;
        std::string manifest_url;  // empty: no manifest, the version page answers
        std::string setup;
        bool vouches;
    } cases[] = {
        {"https manifest with checksum", "https://127.0.0.1:9/tray-lite/update.json", with_sha, true},
        {"scheme in capitals", "HTTPS://127.0.0.1:9/tray-lite/update.json", with_sha, true},
        {"http manifest with checksum", MANIFEST_URL, with_sha, false},
        {"https manifest without checksum", "https://127.0.0.1:9/tray-lite/update.json", without_sha, false},
        {"version page", "", "", false},
    };
    // Set once for all cases, so only the cases that vouch get past the start.
    downloader_->signature_refused = "Signatur abgelehnt";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        http_.clear_pages();
        // The version page always answers. In the "version page" case the manifest address from
        // the previous case remains set, but it has no page, so the version page answers.
        http_.set_page(VERSION_URL, "<td>2026.06.01.1</td>");
        if (!c.manifest_url.empty()) {
            store_.reg_set("UpdateManifestUrl", c.manifest_url);
            http_.set_page(c.manifest_url, manifest("2026.06.01.1", c.setup));
        }
        const auto starts_before = logged_events("UPDATE_SETUP_START").size();
        app_->check_for_updates_now();
        run_workers();
        ASSERT_FALSE(windows_->offers.empty());
        windows_->offers.back().install();
        ui_.advance(50ms);
        run_workers();
        ASSERT_FALSE(downloader_->vouches.empty());
        EXPECT_EQ(downloader_->vouches.back(), c.vouches);
        // Counted as a difference, because the log grows across cases.
        EXPECT_EQ(logged_events("UPDATE_SETUP_START").size(), starts_before + (c.vouches ? 1 : 0));
        EXPECT_EQ(app_->status_text.get(), c.vouches ? "Update heruntergeladen. Installer wird gestartet."
                                                     : "Update-Installation fehlgeschlagen: Signatur abgelehnt");
        // Cleared so the next case's check reads only its own flag.
        downloader_->vouches.clear();
    }
}

// Text from the network reaches the log on one line: a version or a server's error holding a line
// break cannot start an entry of its own.
TEST_F(UpdateCommandsTest, NetworkTextCannotForgeALogEntry) {
    // A carriage return, a line feed and a made-up time stamp, as a server could send them.
    const std::string forged = "\r\n2026-01-01 00:00:00 FAKE_EVENT";
    // A version that is no version cannot reach a field of its own: it is refused, and its text is
    // quoted as one field.
    http_.set_page(MANIFEST_URL, manifest("9 has_update=True\\r\\n2026-01-01 00:00:00 FAKE_EVENT"));
    // The version page fails too, so no source yields a version and nothing is offered.
    http_.fail(VERSION_URL, "HTTP 503 Weg" + forged);
    app_->check_for_updates_now();
    run_workers();
    EXPECT_TRUE(windows_->offers.empty());
    EXPECT_EQ(logged_events("UPDATE_MANIFEST_FAILED"),
              std::vector<std::string>{"UPDATE_MANIFEST_FAILED error=Update-Manifest enthaelt keine brauchbare Version: "
                                       "9_has_update=True__2026-01-01_00:00:00_FAKE_EVENT"});
    // A real one with a suffix is offered; errors stay on their line.
    http_.clear_failures();
    // A version with a suffix such as "-beta" passes and is offered.
    http_.set_page(MANIFEST_URL, manifest("2026.06.01.1-beta"));
    app_->check_for_updates_now();
    run_workers();
    ASSERT_EQ(windows_->offers.size(), 1u);
    downloader_->download_error = "Serverfehler" + forged;
    windows_->offers[0].install();
    ui_.advance(50ms);
    run_workers();
    http_.clear_pages();
    // Both sources fail with the forged text, so the failure comes from the check itself.
    http_.fail(MANIFEST_URL, "HTTP 500 Kaputt" + forged);
    http_.fail(VERSION_URL, "HTTP 503 Weg" + forged);
    app_->check_for_updates_now();
    run_workers();

    EXPECT_EQ(logged_events("UPDATE_CHECK_DONE"),
              std::vector<std::string>{"UPDATE_CHECK_DONE latest=2026.06.01.1-beta has_update=True source=manifest"});
    for (const char* event : {"UPDATE_INSTALL_FAILED", "UPDATE_CHECK_FAILED"}) {
        SCOPED_TRACE(event);
        const std::vector<std::string> lines = logged_events(event);
        ASSERT_FALSE(lines.empty());
        // In an error text the line breaks become two spaces, so the made-up stamp stays inside
        // the failure line.
        EXPECT_NE(lines.back().find("  2026-01-01 00:00:00 FAKE_EVENT"), std::string::npos) << lines.back();
    }
    const std::string log = read_bytes(appdata_file(LOG_FILE));
    // No line of the log may begin with the made-up time stamp.
    for (const auto line : split_lines(log)) {
        EXPECT_FALSE(line.starts_with("2026-01-01")) << line;
        // A "has_update" field comes only from the program's own UPDATE_CHECK_DONE.
        if (line.find(" has_update=") != std::string_view::npos) {
            EXPECT_NE(line.find(" UPDATE_CHECK_DONE "), std::string_view::npos) << line;
        }
    }
}

// The offer's setup address from the manifest is opened only as a web address; anything else is
// refused with a box naming it and a log line. The configured addresses open as they always did.
TEST_F(UpdateCommandsTest, OfferOpensOnlyWebAddressesFromTheManifest) {
    // The scheme is matched without regard to case. File addresses, shares, drive paths, other
    // schemes and "https:" followed by backslashes are all refused.
    const struct {
        const char* address;
        bool opens;
    } cases[] = {
        {"https://127.0.0.1:9/setup.exe", true},
        {"HTTP://127.0.0.1:9/setup.exe", true},
        {"file:///C:/Windows/System32/calc.exe", false},
        {"\\\\server\\share\\setup.exe", false},
        {"C:\\Windows\\System32\\calc.exe", false},
        {"javascript:alert(1)", false},
        {"ms-settings:privacy", false},
        {"https:\\\\server\\share", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        fakes_.opened_urls.clear();
        boxes_->shown.clear();
        // Built with Json so that backslashes and quotes in the address are escaped correctly.
        http_.set_page(MANIFEST_URL, Json{{"version", "2026.06.01.1"}, {"downloads", {{"setup", {{"url", c.address}}}}}}.dump());
        app_->check_for_updates_now();
        run_workers();
        ASSERT_FALSE(windows_->offers.empty());
        const auto& offer = windows_->offers.back();
        // The website comes first and the setup address second.
        ASSERT_EQ(offer.offer.links.size(), 2u);
        EXPECT_EQ(offer.offer.links[1].url, c.address);
        // The website link opens whatever the setup address is.
        offer.link(0);
        EXPECT_EQ(fakes_.opened_urls, std::vector<std::string>{WEBSITE});
        offer.link(1);
        if (c.opens) {
            EXPECT_EQ(fakes_.opened_urls, (std::vector<std::string>{WEBSITE, c.address}));
            EXPECT_TRUE(boxes_->shown.empty());
        } else {
            EXPECT_EQ(fakes_.opened_urls, std::vector<std::string>{WEBSITE});
            EXPECT_EQ(boxes_->shown, std::vector<std::string>{"error|Update verfuegbar|Die Adresse wurde nicht "
                                                              "geoeffnet, weil sie keine Webadresse (http oder "
                                                              "https) ist:\n" + std::string(c.address)});
            EXPECT_EQ(logged_events("OPEN_URL_REFUSED").back(), "OPEN_URL_REFUSED url=" + std::string(c.address));
        }
    }

    // A configured setup address is the user's own, whatever it is.
    const std::string share = "\\\\server\\share\\setup.exe";
    // The manifest names no setup address, so the offer uses the configured one, which opens
    // unchecked.
    store_.reg_set("SetupUrl", share);
    http_.set_page(MANIFEST_URL, manifest("2026.06.01.1"));
    fakes_.opened_urls.clear();
    boxes_->shown.clear();
    app_->check_for_updates_now();
    run_workers();
    windows_->offers.back().link(1);
    EXPECT_EQ(fakes_.opened_urls, std::vector<std::string>{share});
    EXPECT_TRUE(boxes_->shown.empty());
}

}  // namespace
}  // namespace quarn
