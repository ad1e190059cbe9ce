// The controller behind the "Einstellungen" window, with a fake window: the menu entry opens one
// window (a second choice brings it to the front) after silencing the reminders; the window's form
// reaches the registry all or nothing, and the speech switches stay the same in the window, the
// controller and the tray menu; "Seite prüfen" and "Testnachricht senden" do their work on a
// worker thread and hand the outcome to the window through the UI loop; export and import.

#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/quarn_tray_app.h"
#include "common/error.h"
#include "common/json.h"
#include "shell/fake_tray_platform.h"
#include "storage/data_folder_fixture.h"
#include "storage/log.h"
#include "support/controller_fakes.h"
#include "support/virtual_ui_loop.h"

namespace quarn {
namespace {

using namespace std::chrono_literals;
using namespace quarn::testing;

#define UE "\xC3\xBC"

const std::string BASE = "http://127.0.0.1:9";
const std::string LIST_URL = BASE + "/news-service/aktuelle-meldungen";

// The window as the controller sees it: records what it was told; `close` plays the user.
class FakeSettingsWindow final : public SettingsWindow {
public:
    FakeSettingsWindow(SettingsForm filled, SettingsWindowCommands given)
        : form(std::move(filled)), commands(std::move(given)) {}

    bool is_open() const override { return open; }
    void bring_to_front() override { ++raised; }
    void show_page_check(const SettingsProbeResult& result) override { page_checks.push_back(result); }
    void show_push_test(const SettingsProbeResult& result) override { push_tests.push_back(result); }
    void show_speech_switches(bool sound, bool full) override {
        form.sound_enabled = sound;
        form.read_full_message_enabled = full;
        ++speech_updates;
    }

    SettingsForm form;
    SettingsWindowCommands commands;
    bool open = true;
    int raised = 0;
    int speech_updates = 0;
    std::vector<SettingsProbeResult> page_checks;
    std::vector<SettingsProbeResult> push_tests;
};

class RecordingPoster : public HttpPoster {
public:
    HttpPostResponse post(const HttpPostRequest& request, int) override {
        requests.push_back(request);
        return {status, ""};
    }
    std::vector<HttpPostRequest> requests;
    int status = 200;
};

class SettingsCommandsTest : public ::testing::Test {
protected:
    void SetUp() override {
        point_every_address_at(store_, BASE + "/site/");
        store_.reg_set("BaseUrl", BASE);
        store_.reg_set("ListUrl", LIST_URL);
        store_.reg_set("SupportEmail", std::string(DEFAULT_SUPPORT_EMAIL));
        // The list page of the sample site (twelve notices) and a page without notices; anything
        // else is missing.
        load_sample_site(site_, BASE);
        site_.set_page(BASE + "/leer", "<html><body><p>Keine Meldungen</p></body></html>");
        site_.set_missing_is_not_found(true);
    }

    // Threads are held until the test runs them, so that it sees what happens before and after.
    void start(bool with_window_factory = true) {
        // Threads are held until the test runs them, so that it sees what happens before and after.
        AppSeams seams = fakes_.hold_threads().dialogs().tray_icon(shell_).build();
        if (with_window_factory) {
            seams.make_settings_window = [this](MainView&, const SettingsForm& form, SettingsWindowCommands commands) {
                auto window = std::make_shared<FakeSettingsWindow>(form, std::move(commands));
                windows_.push_back(window);
                return window;
            };
        }
        seams.http_poster = poster_;
        app_ = std::make_unique<QuarnTrayApp>(std::move(seams));
        icon_ = fakes_.icon;
    }

    std::vector<FakeShell::MenuAppend> choose(std::uint32_t id) {
        shell_.choose = [id] { return id; };
        shell_.send(WM_TRAYICON, TRAY_WM_RBUTTONUP);
        icon_->drain_actions();
        return shell_.appended;
    }
    static std::uint32_t flags_of(const std::vector<FakeShell::MenuAppend>& menu, std::uint32_t id) {
        for (const auto& entry : menu) {
            if (entry.id == id) return entry.flags;
        }
        ADD_FAILURE() << "no entry " << id;
        return 0;
    }

    FakeSettingsWindow& window() { return *windows_.back(); }
    // Runs the threads started so far, in order, as workers would.
    void run_threads() { fakes_.run_held_threads(); }
    std::vector<std::string> thread_names() const { return fakes_.held_thread_names(); }

    TestFolders folders_;
    VirtualUiLoop ui_;
    FakeHttp site_;
    MemorySettingsStore store_;
    FakeShell shell_;
    ControllerSeams fakes_{ui_, site_, store_};
    std::shared_ptr<RecordingPoster> poster_ = std::make_shared<RecordingPoster>();
    NativeTrayIcon* icon_ = nullptr;
    std::vector<std::shared_ptr<FakeSettingsWindow>> windows_;
    std::unique_ptr<QuarnTrayApp> app_;
};

// The entry silences a running reminder series first, then opens one window filled from the
// registry; while that is open a second choice only raises it; once closed, the next choice opens
// a new one that shows what is stored by then.
TEST_F(SettingsCommandsTest, MenuEntryOpensOneWindowAtATimeAfterSilencingTheReminders) {
    store_.reg_set("FilterInclude", "Harnsand\r\nOldemoor");
    start();
    app_->state.change_and_save([](StateDocument& document) {
        document["fingerprint"] = "new list";
        document["acknowledged_fingerprint"] = "old list";
    });
    app_->blinking = true;
    app_->_queue_sound_reminder_if_needed(/*reset=*/true);
    ASSERT_TRUE(app_->_sound_reminder_job.has_value());

    choose(MENU_SHOW_SETTINGS);
    EXPECT_TRUE(app_->_sound_reminder_suppressed);
    EXPECT_EQ(logged_events("SOUND_REMINDER_SUPPRESSED"),
              std::vector<std::string>{"SOUND_REMINDER_SUPPRESSED reason=user_action"});
    ASSERT_EQ(windows_.size(), 1u);
    EXPECT_EQ(window().form.list_url, LIST_URL);
    EXPECT_EQ(window().form.filter_include, "Harnsand\r\nOldemoor");
    EXPECT_TRUE(window().form.sound_enabled);

    choose(MENU_SHOW_SETTINGS);
    EXPECT_EQ(windows_.size(), 1u);
    EXPECT_EQ(window().raised, 1);

    window().open = false;
    store_.reg_set("FilterInclude", "Wangerland");
    choose(MENU_SHOW_SETTINGS);
    ASSERT_EQ(windows_.size(), 2u);
    EXPECT_EQ(window().form.filter_include, "Wangerland");
    EXPECT_EQ(windows_[0]->raised, 1);
    EXPECT_EQ(logged_events("SHOW_SETTINGS"),
              (std::vector<std::string>{"SHOW_SETTINGS already_open=False", "SHOW_SETTINGS already_open=True",
                                        "SHOW_SETTINGS already_open=False"}));
}

// Without a window system the entry does nothing beyond its log line.
TEST_F(SettingsCommandsTest, WithoutAWindowFactoryTheEntryOpensNothing) {
    start(/*with_window_factory=*/false);
    choose(MENU_SHOW_SETTINGS);
    EXPECT_TRUE(windows_.empty());
    EXPECT_EQ(logged_events("SHOW_SETTINGS").size(), 1u);
}

// The menu's switches reach the open window at once; the window's switches reach the controller,
// the registry and the menu's check marks when applied. Switching the sound off in the window ends
// a reminder series as the menu's switch does.
TEST_F(SettingsCommandsTest, SpeechSwitchesStayTheSameInTheWindowAndTheMenu) {
    start();
    choose(MENU_SHOW_SETTINGS);
    choose(MENU_TOGGLE_READ_FULL_MESSAGE);
    EXPECT_EQ(window().speech_updates, 1);
    EXPECT_TRUE(window().form.read_full_message_enabled);
    EXPECT_TRUE(window().form.sound_enabled);

    app_->state.change_and_save([](StateDocument& document) {
        document["fingerprint"] = "new list";
        document["acknowledged_fingerprint"] = "old list";
    });
    app_->blinking = true;
    app_->_queue_sound_reminder_if_needed(/*reset=*/true);
    ASSERT_TRUE(app_->_sound_reminder_job.has_value());

    SettingsForm form = window().form;
    form.sound_enabled = false;
    form.read_full_message_enabled = false;
    const SettingsApplyResult result = window().commands.apply(form);
    ASSERT_TRUE(result.ok) << result.message;
    EXPECT_FALSE(app_->settings.get().sound_enabled);
    EXPECT_FALSE(app_->settings.get().read_full_message_enabled);
    EXPECT_EQ(store_.reg_get("SoundEnabled"), RegistryData(std::int64_t{0}));
    EXPECT_EQ(store_.reg_get("ReadFullMessageEnabled"), RegistryData(std::int64_t{0}));
    EXPECT_FALSE(app_->_sound_reminder_job.has_value());
    EXPECT_EQ(app_->status_text.get(), "Einstellungen gespeichert.");
    const auto menu = choose(0);
    EXPECT_EQ(flags_of(menu, MENU_TOGGLE_SOUND), TRAY_MF_STRING);
    EXPECT_EQ(flags_of(menu, MENU_TOGGLE_READ_FULL_MESSAGE), TRAY_MF_STRING);
    // Only what changed was written; the switches that had been saved before are not among them.
    EXPECT_EQ(logged_events("SETTINGS_SAVED"),
              std::vector<std::string>{"SETTINGS_SAVED values=SoundEnabled,ReadFullMessageEnabled"});

    form.sound_enabled = true;
    ASSERT_TRUE(window().commands.apply(form).ok);
    EXPECT_EQ(flags_of(choose(0), MENU_TOGGLE_SOUND), TRAY_MF_STRING | TRAY_MF_CHECKED);
    EXPECT_TRUE(app_->_sound_reminder_job.has_value());
}

// The form's values reach the registry. A write that fails then leaves the registry, the
// controller's settings and the menu as they were and says which value it was; a form with a
// problem writes nothing at all.
TEST_F(SettingsCommandsTest, FormReachesTheRegistryAllOrNothing) {
    store_.reg_set("QuietHoursStart", "22:00");
    start();
    choose(MENU_SHOW_SETTINGS);
    SettingsForm form = window().form;
    form.list_url = BASE + "/andere-liste";
    form.filter_include = "Harnsand\r\nOldemoor";
    form.quiet_hours_start = "23:00";
    form.quiet_hours_end = "06:30";
    const SettingsApplyResult saved = window().commands.apply(form);
    ASSERT_TRUE(saved.ok) << saved.message;
    EXPECT_EQ(store_.reg_get("ListUrl"), RegistryData(BASE + "/andere-liste"));
    EXPECT_EQ(store_.reg_get("FilterInclude"), RegistryData(std::string("Harnsand\r\nOldemoor")));
    EXPECT_EQ(store_.reg_get("QuietHoursStart"), RegistryData(std::string("23:00")));
    EXPECT_EQ(store_.reg_get("QuietHoursEnd"), RegistryData(std::string("06:30")));
    EXPECT_EQ(window().commands.current_form(), form);

    SettingsForm next = form;
    next.list_url = BASE + "/dritte-liste";
    next.filter_include = "Wangerland";
    next.quiet_hours_end = "07:00";
    next.sound_enabled = false;
    const std::optional<RegistryData> sound_before = store_.reg_get("SoundEnabled");
    store_.fail_writes_to("QuietHoursEnd");
    const SettingsApplyResult failed = window().commands.apply(next);
    EXPECT_FALSE(failed.ok);
    EXPECT_EQ(failed.failed_name, "QuietHoursEnd");
    EXPECT_FALSE(failed.message.empty());
    EXPECT_EQ(window().commands.current_form(), form);
    EXPECT_EQ(store_.reg_get("SoundEnabled"), sound_before);
    EXPECT_TRUE(app_->settings.get().sound_enabled);
    EXPECT_EQ(flags_of(choose(0), MENU_TOGGLE_SOUND), TRAY_MF_STRING | TRAY_MF_CHECKED);
    EXPECT_EQ(logged_events("SETTINGS_SAVE_FAILED"), std::vector<std::string>{"SETTINGS_SAVE_FAILED value=QuietHoursEnd"});

    const std::vector<std::string> attempts = store_.write_attempts();
    next.quiet_hours_end = "25:00";
    const SettingsApplyResult refused = window().commands.apply(next);
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.failed_name, "QuietHoursEnd");
    EXPECT_TRUE(refused.message.starts_with("Ruhezeit bis")) << refused.message;
    EXPECT_EQ(store_.write_attempts(), attempts);
}

// "Seite prüfen" reads the address in the form (saved or not) on a worker thread, bounded like a
// check's fetch; the outcome reaches the window only through the UI loop. An address that is none
// is answered at once, without a thread.
TEST_F(SettingsCommandsTest, PageCheckRunsOnAWorkerAndReportsToTheWindow) {
    struct Case {
        const char* what;
        std::string list_url;
        bool down;
        bool threaded;
        SettingsProbeResult expected;
    };
    const Case cases[] = {
        {"the sample list page", LIST_URL, false, true, {true, "12 Meldungen gefunden."}},
        {"a page without notices", BASE + "/leer", false, true,
         {false, "Die Seite wurde gelesen, aber keine sichtbaren Meldungen gefunden."}},
        {"a failing server", LIST_URL, true, true,
         {false, "Die Seite konnte nicht gelesen werden: HTTP-Status 500 (Internal Server Error) bei " + LIST_URL}},
        {"no web address", "ftp://127.0.0.1/liste", false, false, {false, ""}},
    };
    start();
    choose(MENU_SHOW_SETTINGS);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        window().page_checks.clear();
        site_.forget_requests();
        site_.set_down(c.down);
        SettingsForm form = window().form;
        form.list_url = c.list_url;
        window().commands.check_page(form);
        if (c.threaded) {
            EXPECT_EQ(thread_names(), std::vector<std::string>{"settings-page-check"});
            EXPECT_TRUE(site_.requests().empty());
            run_threads();
            EXPECT_EQ(site_.requested_urls(), std::vector<std::string>{c.list_url});
            EXPECT_EQ(site_.requests().back().timeout_seconds, 30);
            EXPECT_TRUE(window().page_checks.empty()) << "shown off the UI thread";
        } else {
            EXPECT_TRUE(fakes_.no_held_threads());
        }
        ui_.run_pending();
        ASSERT_EQ(window().page_checks.size(), 1u);
        EXPECT_EQ(window().page_checks[0].ok, c.expected.ok);
        if (c.threaded) {
            EXPECT_EQ(window().page_checks[0].text, c.expected.text);
        } else {
            EXPECT_TRUE(window().page_checks[0].text.starts_with("Listen-Seite: ")) << window().page_checks[0].text;
            EXPECT_TRUE(site_.requests().empty());
        }
    }
    // Nothing of it was stored.
    EXPECT_EQ(store_.reg_get("ListUrl"), RegistryData(LIST_URL));
}

// "Testnachricht senden" posts to the address, format and token in the form, not yet saved, on a
// worker thread; the outcome goes to the window that asked, and to none once it is closed.
TEST_F(SettingsCommandsTest, TestMessageUsesTheFormOnAWorkerAndReportsToTheWindow) {
    start();
    choose(MENU_SHOW_SETTINGS);
    SettingsForm form = window().form;
    form.push_url_edit = BASE + "/quarn-alarm";
    form.push_format = PushFormat::ntfy;
    form.push_token = "tk_4711";

    window().commands.send_test_message(form);
    EXPECT_EQ(thread_names(), std::vector<std::string>{"settings-push-test"});
    EXPECT_TRUE(poster_->requests.empty());
    run_threads();
    ASSERT_EQ(poster_->requests.size(), 1u);
    EXPECT_EQ(poster_->requests[0].url, BASE + "/");
    EXPECT_EQ((*parse_json(poster_->requests[0].body))["topic"], "quarn-alarm");
    bool bearer = false;
    for (const auto& [name, value] : poster_->requests[0].headers) bearer |= name == "Authorization" && value == "Bearer tk_4711";
    EXPECT_TRUE(bearer);
    EXPECT_TRUE(window().push_tests.empty());
    ui_.run_pending();
    ASSERT_EQ(window().push_tests.size(), 1u);
    EXPECT_TRUE(window().push_tests[0].ok);
    EXPECT_TRUE(window().push_tests[0].text.starts_with("Testnachricht gesendet an " + BASE + "."))
        << window().push_tests[0].text;
    EXPECT_FALSE(store_.reg_get("PushUrl").has_value());
    EXPECT_FALSE(store_.reg_get("PushToken").has_value());

    // Refused by the receiver: said so, and the address stays masked.
    poster_->status = 403;
    window().commands.send_test_message(form);
    run_threads();
    ui_.run_pending();
    ASSERT_EQ(window().push_tests.size(), 2u);
    EXPECT_FALSE(window().push_tests[1].ok);
    EXPECT_EQ(window().push_tests[1].text.find("quarn-alarm"), std::string::npos) << window().push_tests[1].text;

    // Answered at once: no address, and an ntfy address without a topic.
    SettingsForm empty = form;
    empty.push_url_edit = "";
    window().commands.send_test_message(empty);
    SettingsForm no_topic = form;
    no_topic.push_url_edit = BASE + "/";
    window().commands.send_test_message(no_topic);
    EXPECT_TRUE(fakes_.no_held_threads());
    ui_.run_pending();
    ASSERT_EQ(window().push_tests.size(), 4u);
    EXPECT_EQ(window().push_tests[2], (SettingsProbeResult{false, "Keine Push-Adresse eingetragen."}));
    EXPECT_TRUE(window().push_tests[3].text.starts_with("Push-Adresse: ")) << window().push_tests[3].text;

    // The window is closed before the answer arrives: nobody is told.
    window().commands.send_test_message(form);
    window().open = false;
    run_threads();
    ui_.run_pending();
    EXPECT_EQ(window().push_tests.size(), 4u);
}

// Export writes the file (without the secrets unless asked); an import of it into a changed key
// lists what would change and applies it, the controller's interval included, only when told.
TEST_F(SettingsCommandsTest, ExportAndImportGoThroughTheController) {
    store_.reg_set("PushUrl", BASE + "/geheimes-thema");
    store_.reg_set("FilterInclude", "Harnsand");
    store_.reg_set("IntervalMinutes", std::int64_t{231}, REG_TYPE_DWORD);
    start();
    choose(MENU_SHOW_SETTINGS);
    const std::filesystem::path file = folders_.root() / "einstellungen.json";
    EXPECT_EQ(window().commands.export_to(file, /*include_secrets=*/false), std::nullopt);
    EXPECT_EQ(read_bytes(file).find("geheimes-thema"), std::string::npos);
    EXPECT_EQ(logged_events("SETTINGS_EXPORTED"), std::vector<std::string>{"SETTINGS_EXPORTED secrets=False"});

    store_.reg_set("FilterInclude", "Oldemoor");
    store_.reg_set("IntervalMinutes", std::int64_t{45}, REG_TYPE_DWORD);
    app_->settings.set(load_settings(store_));
    const SettingsImport found = window().commands.read_import(file);
    ASSERT_TRUE(found.ok()) << found.error;
    EXPECT_FALSE(found.changes.empty());
    EXPECT_EQ(store_.reg_get("FilterInclude"), RegistryData(std::string("Oldemoor")));

    ASSERT_TRUE(window().commands.apply_import(found).ok);
    EXPECT_EQ(store_.reg_get("FilterInclude"), RegistryData(std::string("Harnsand")));
    EXPECT_EQ(app_->settings.get().interval_minutes, 231);
    EXPECT_EQ(app_->interval_text.get(), "Intervall: 231 Minuten +/- 1/8 (aktiv)");
    EXPECT_EQ(store_.reg_get("PushUrl"), RegistryData(BASE + "/geheimes-thema"));

    write_bytes(file, "{\"format\": \"etwas anderes\"}");
    const SettingsImport foreign = window().commands.read_import(file);
    EXPECT_FALSE(foreign.ok());
    EXPECT_FALSE(window().commands.apply_import(foreign).ok);
    EXPECT_EQ(store_.reg_get("FilterInclude"), RegistryData(std::string("Harnsand")));
}

}  // namespace
}  // namespace quarn
