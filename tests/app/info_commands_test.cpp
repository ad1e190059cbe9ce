// The controller's information commands over fake windows: what each window is given, what the
// status line and the log say, the version list's download handed back to the UI thread, clearing
// the log, the archive viewer, and the error report with its question, file and failure boxes.

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/info_texts.h"
#include "app/quarn_tray_app.h"
#include "common/error.h"
#include "storage/data_folder_fixture.h"
#include "storage/log.h"
#include "storage/state.h"
#include "support/controller_fakes.h"
#include "support/virtual_ui_loop.h"

namespace quarn {
namespace {

using namespace quarn::testing;

// Records what the controller does to a text window. It keeps the contents set while the window is
// open, and it keeps each question and error box as a "kind|title|text" line. Questions are
// answered from a queue the test fills in advance.
struct FakeTextWindow : TextWindow {
    // Tests set this to false to act as a window the user has already closed.
    bool open = true;
    std::vector<std::string> contents;
    std::deque<bool> answers;
    std::vector<std::string> boxes;
    bool is_open() const override { return open; }
    void set_content(const std::string& text) override {
        // Text sent after the window is closed is dropped here, so contents holds only what
        // arrived while the window was open.
        if (open) contents.push_back(text);
    }
    bool ask_yes_no(const std::string& title, const std::string& text) override {
        boxes.push_back("question|" + title + "|" + text);
        // Each question uses up one queued answer. With the queue empty the answer is no, so a
        // test that queues nothing never confirms.
        const bool yes = !answers.empty() && answers.front();
        if (!answers.empty()) answers.pop_front();
        return yes;
    }
    void show_error(const std::string& title, const std::string& text) override {
        boxes.push_back("error|" + title + "|" + text);
    }
};

// Records each secondary window the controller asks for instead of showing it. The factory in
// SetUp keeps a non-owning pointer to it, so tests can inspect the windows and call back through
// the commands the controller handed over.
struct FakeWindows : SecondaryWindows {
    std::vector<LinkWindowContent> link_windows;
    struct Versions {
        std::string url;
        std::string initial;
        std::shared_ptr<FakeTextWindow> window;
    };
    std::vector<Versions> versions;
    // Each log window is paired with the clear callback the controller passed, so a test can
    // trigger clearing as the window's button would.
    std::vector<std::pair<std::shared_ptr<FakeTextWindow>, std::function<void(TextWindow&)>>> logs;
    std::vector<std::pair<std::filesystem::path, std::string>> archives;
    // The command set given at creation. Tests call through it as a link in a window would.
    SecondaryWindowCommands commands;

    void show_link_window(const LinkWindowContent& content) override { link_windows.push_back(content); }
    std::shared_ptr<TextWindow> show_versions_window(const std::string& url, const std::string& initial) override {
        // A fresh recording window for each request, so opening the list twice gives two
        // independent windows with separate contents.
        versions.push_back({url, initial, std::make_shared<FakeTextWindow>()});
        return versions.back().window;
    }
    std::shared_ptr<TextWindow> show_log_window(const std::string& text,
                                                std::function<void(TextWindow&)> on_clear) override {
        auto window = std::make_shared<FakeTextWindow>();
        // The initial text is stored as the first content entry, so later set_content calls come
        // after it at index 1 and onward.
        window->contents.push_back(text);
        logs.emplace_back(window, std::move(on_clear));
        return window;
    }
    void show_archive_window(const std::filesystem::path& page, const std::string& text) override {
        archives.emplace_back(page, text);
    }
    void show_update_offer(const UpdateOffer&, std::function<void()>, std::function<void()>,
                           std::function<void(std::size_t)>) override {}
    std::shared_ptr<ProgressWindow> show_progress_window(const std::string&, const std::string&) override {
        return nullptr;
    }
};

const std::string VERSION_URL = "http://127.0.0.1:9/tray-lite/versionen.html";

class InfoCommandsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Points every configured address at the local machine first; VersionUrl is then
        // overridden on the next line.
        point_every_address_at(store_, "http://127.0.0.1:9/x");
        store_.reg_set("VersionUrl", VERSION_URL);
        // Worker threads wait until the test lets them run, so that it can act in between.
        AppSeams seams = fakes_.hold_threads().dialogs(/*yes=*/true).build();
        // The controller builds its secondary windows through this factory. windows_ stays valid
        // only as long as app_ owns the returned object.
        seams.make_secondary_windows = [this](MainView&, SecondaryWindowCommands commands) -> std::unique_ptr<SecondaryWindows> {
            auto windows = std::make_unique<FakeWindows>();
            windows->commands = std::move(commands);
            windows_ = windows.get();
            return windows;
        };
        // Records every path the shell is asked to open. When open_fails_ is set it throws after
        // recording, so the path still appears in opened_.
        seams.open_path = [this](const std::filesystem::path& file) {
            opened_.push_back(file);
            if (open_fails_) throw Error("ShellError", "keine Anwendung zugeordnet");
        };
        // A real file has to exist here, because the info window's SHA256 line hashes the program
        // file.
        seams.executable = folders_.program_dir() / "QUARNDavodeTrayLite.exe";
        write_bytes(seams.executable, "MZ program bytes");
        app_ = std::make_unique<QuarnTrayApp>(std::move(seams));
        boxes_ = fakes_.boxes;
    }

    // Lets the held worker threads run, then drains the UI loop. The second step is needed because
    // workers hand their results back to the UI thread, and only then do windows and the status
    // line change.
    void run_workers() {
        fakes_.run_held_threads();
        ui_.run_pending();
    }

    TestFolders folders_;
    VirtualUiLoop ui_;
    FakeHttp http_;
    MemorySettingsStore store_;
    ControllerSeams fakes_{ui_, http_, store_};
    RecordingDialogs* boxes_ = nullptr;
    FakeWindows* windows_ = nullptr;
    std::vector<std::filesystem::path> opened_;
    // Set by a test to make every open_path call fail with a shell error.
    bool open_fails_ = false;
    std::unique_ptr<QuarnTrayApp> app_;
};

TEST_F(InfoCommandsTest, HelpAndInfoShowTheirContent) {
    app_->show_help();
    ASSERT_EQ(windows_->link_windows.size(), 1u);
    EXPECT_EQ(windows_->link_windows[0], help_window_content(store_));
    EXPECT_EQ(app_->status_text.get(), "Kurzhilfe angezeigt.");

    // Reset first, so the later check shows that show_info leaves the status line alone.
    app_->status_text.set("Bereit");
    // The runtime state read by the info window's tray status line. A visible flag of true with a
    // check time gives the "bestaetigt (Stand: ...)" wording checked below.
    save_runtime_state(Json{{"pid", 7}, {"tray_icon_visible", true}, {"tray_icon_checked_at", "2026-05-25 08:00:00"}});
    app_->show_info();
    ASSERT_EQ(windows_->link_windows.size(), 2u);
    const LinkWindowContent& info = windows_->link_windows[1];
    EXPECT_EQ(info.title, "Info");
    const std::string executable = path_to_utf8(folders_.program_dir() / "QUARNDavodeTrayLite.exe");
    EXPECT_NE(info.body.find("Programmdatei: " + executable + "\n"), std::string::npos) << info.body;
    EXPECT_NE(info.body.find("SHA256: " + current_executable_hash(folders_.program_dir() / "QUARNDavodeTrayLite.exe")),
              std::string::npos);
    EXPECT_NE(info.body.find("Tray-Status der laufenden Instanz: Symbol von Windows bestaetigt (Stand: "
                             "2026-05-25 08:00:00)."),
              std::string::npos)
        << info.body;
    EXPECT_EQ(app_->status_text.get(), "Bereit");
    // Neither help nor info writes any log event starting with SHOW_.
    EXPECT_TRUE(logged_events("SHOW_").empty());
}

// The address is read once; the download runs on a worker and hands text and status back to the UI
// thread; a window closed meanwhile takes nothing, but the status line still changes.
TEST_F(InfoCommandsTest, VersionListLoadsInTheBackground) {
    http_.set_page(VERSION_URL, "<html><main><h1>Versionen</h1><ul><li>2026.05.25.5</li></ul></main></html>");
    app_->show_versions();
    // Changed right after the first opening. The first download must still use the address read
    // when its window opened, while the second opening picks up the new one.
    store_.reg_set("VersionUrl", "http://127.0.0.1:9/changed-meanwhile");
    ASSERT_EQ(windows_->versions.size(), 1u);
    EXPECT_EQ(windows_->versions[0].url, VERSION_URL);
    EXPECT_EQ(windows_->versions[0].initial, "Versionsliste wird geladen...\n\n" + VERSION_URL);
    EXPECT_EQ(logged_events("SHOW_VERSIONS"), std::vector<std::string>{"SHOW_VERSIONS_WINDOW"});

    app_->show_versions();  // a second window, a second download
    ASSERT_EQ(windows_->versions.size(), 2u);
    // Closed before the workers run, so no result may reach this window.
    windows_->versions[1].window->open = false;
    run_workers();
    const auto requests = http_.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].url, VERSION_URL);
    EXPECT_EQ(requests[1].url, "http://127.0.0.1:9/changed-meanwhile");
    for (const auto& request : requests) {
        // Both downloads use a 20-second timeout and allow cached answers.
        EXPECT_EQ(request.timeout_seconds, 20);
        EXPECT_FALSE(request.no_cache);
    }
    EXPECT_EQ(windows_->versions[0].window->contents,
              std::vector<std::string>{"Versionen\n" + std::string(72, '=') + "\n- 2026.05.25.5"});
    EXPECT_TRUE(windows_->versions[1].window->contents.empty());
    // The status line still changes for the closed window's download, which fails because no page
    // is registered at the changed address.
    EXPECT_EQ(app_->status_text.get(), "Versionsliste konnte nicht geladen werden.");
}

TEST_F(InfoCommandsTest, VersionListFailureIsShownInTheWindow) {
    app_->show_versions();
    run_workers();
    // No page is registered, so the fake connection is refused, and the message names the address.
    const std::string error = "Verbindung abgelehnt: " + VERSION_URL;
    EXPECT_EQ(windows_->versions[0].window->contents,
              std::vector<std::string>{"Versionsliste konnte nicht geladen werden.\n\nFehler: " + error +
                                       "\n\nOnline-Versionsseite:\n" + VERSION_URL});
    EXPECT_EQ(app_->status_text.get(), "Versionsliste konnte nicht geladen werden.");
    EXPECT_EQ(logged_events("SHOW_VERSIONS_FAILED"),
              std::vector<std::string>{"SHOW_VERSIONS_FAILED error=" + error});
    // The failure is shown only inside the window; no message box is raised.
    EXPECT_TRUE(boxes_->shown.empty());
}

TEST_F(InfoCommandsTest, LogViewerClearsOnlyAfterYes) {
    append_log("SOMETHING happened");
    app_->show_log_window();
    ASSERT_EQ(windows_->logs.size(), 1u);
    // A reference into the vector. It stays valid because nothing is appended to logs afterwards.
    auto& [window, on_clear] = windows_->logs[0];
    EXPECT_NE(window->contents[0].find("SOMETHING happened"), std::string::npos);

    // Answering no leaves the window's contents unchanged; only the question box is recorded.
    window->answers = {false};
    on_clear(*window);
    EXPECT_EQ(window->contents.size(), 1u);
    EXPECT_EQ(window->boxes, std::vector<std::string>{
                                 "question|Protokoll loeschen|Soll das Protokoll wirklich geloescht werden?"});

    window->answers = {true};
    on_clear(*window);
    ASSERT_EQ(window->contents.size(), 2u);
    // After yes, the window is refreshed with the log, which now holds a single line recording the
    // clearing.
    EXPECT_EQ(split_lines(window->contents[1]).size(), 1u) << window->contents[1];
    EXPECT_TRUE(window->contents[1].ends_with("LOG_CLEARED") || window->contents[1].ends_with("LOG_CLEARED\n"));

    // With the data folder blocked, clearing fails. The window gets no new content, and boxes
    // grows by a question and an error to four: no, yes, yes, then the error.
    folders_.block_data_folder();
    window->answers = {true};
    on_clear(*window);
    EXPECT_EQ(window->contents.size(), 2u);
    ASSERT_EQ(window->boxes.size(), 4u);
    EXPECT_TRUE(window->boxes[3].starts_with("error|Protokoll loeschen|Das Protokoll konnte nicht geloescht werden:\n"))
        << window->boxes[3];
}

TEST_F(InfoCommandsTest, ArchiveViewerRegeneratesThePage) {
    app_->show_message_archive();
    ASSERT_EQ(windows_->archives.size(), 1u);
    const std::filesystem::path page = windows_->archives[0].first;
    EXPECT_EQ(page, appdata_file(MESSAGE_ARCHIVE_HTML_FILE));
    EXPECT_TRUE(std::filesystem::exists(page));
    // The title counts the entries; it is 0 because nothing has been archived.
    EXPECT_EQ(app_->status_text.get(), "Meldungsarchiv angezeigt: 0 Eintr\xC3\xA4ge");

    // The link opens the page through the shell.
    windows_->commands.open_path(page);
    EXPECT_EQ(opened_, std::vector<std::filesystem::path>{page});

    // With the folder blocked, the page cannot be regenerated. No new window opens, and the
    // dialogs show a single error box instead.
    folders_.block_data_folder();
    app_->show_message_archive();
    EXPECT_EQ(windows_->archives.size(), 1u);
    ASSERT_EQ(boxes_->shown.size(), 1u);
    EXPECT_TRUE(boxes_->shown[0].starts_with(
        "error|Meldungsarchiv|Das lokale Meldungsarchiv konnte nicht angezeigt werden:\n"))
        << boxes_->shown[0];
}

TEST_F(InfoCommandsTest, ErrorReportAsksWritesAndOpensTheMessage) {
    const std::string question =
        "question|Fehler melden|Soll eine Fehler-E-Mail vorbereitet werden?\n\n"
        "Die Logdatei und die Registry-Einstellungen werden angehaengt.";
    // Declined: nothing is written, opened or logged.
    boxes_->yes = false;
    app_->report_error();
    EXPECT_EQ(boxes_->shown, std::vector<std::string>{question});
    EXPECT_TRUE(opened_.empty());
    EXPECT_TRUE(logged_events("ERROR_REPORT").empty());
    EXPECT_FALSE(std::filesystem::exists(appdata_file("quarn-faehre-tray-lite-registry-report.json")));

    boxes_->yes = true;
    app_->report_error();
    ASSERT_EQ(opened_.size(), 1u);
    // What is opened is a saved .eml file that exists on disk.
    EXPECT_TRUE(std::filesystem::is_regular_file(opened_[0]));
    EXPECT_EQ(opened_[0].extension(), ".eml");
    EXPECT_EQ(logged_events("ERROR_REPORT"), std::vector<std::string>{"ERROR_REPORT_EMAIL file=" + path_to_utf8(opened_[0])});
    // Both boxes are questions, one per call; a successful report adds no box of its own.
    EXPECT_EQ(boxes_->shown.size(), 2u);
}

// No mail program takes the file: the box says it was saved and where, not that it failed to be made.
TEST_F(InfoCommandsTest, ErrorReportThatCannotBeOpenedNamesTheSavedFile) {
    // The file is written but opening it fails. Dialogs answer yes by default, as set in SetUp.
    open_fails_ = true;
    app_->report_error();
    ASSERT_EQ(opened_.size(), 1u);
    // The question and then the error box naming the saved file and the shell's message.
    ASSERT_EQ(boxes_->shown.size(), 2u);
    EXPECT_EQ(boxes_->shown[1], "error|Fehler melden|Die Fehler-E-Mail wurde gespeichert, konnte aber nicht "
                                "geoeffnet werden:\n" +
                                    path_to_utf8(opened_[0]) + "\n\nFehler: keine Anwendung zugeordnet");
    EXPECT_EQ(logged_events("ERROR_REPORT_FAILED"),
              std::vector<std::string>{"ERROR_REPORT_FAILED error=keine Anwendung zugeordnet"});

    // With the data folder blocked, the file cannot be made. Nothing new is opened, and the
    // question and error boxes bring the count from two to four.
    folders_.block_data_folder();
    app_->report_error();
    ASSERT_EQ(boxes_->shown.size(), 4u);
    EXPECT_TRUE(boxes_->shown[3].starts_with("error|Fehler melden|Die Fehler-E-Mail konnte nicht erzeugt werden:\n"))
        << boxes_->shown[3];
    EXPECT_EQ(opened_.size(), 1u);
}

}  // namespace
}  // namespace quarn
