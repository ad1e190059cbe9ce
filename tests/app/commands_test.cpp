#include <gtest/gtest.h>

#include <deque>

#include "app/quarn_tray_app.h"
#include "common/error.h"
#include "common/text.h"
#include "storage/data_folder_fixture.h"
#include "storage/log.h"
#include "storage/state.h"
#include "support/virtual_ui_loop.h"

namespace quarn {
namespace {

using quarn::testing::read_bytes;

class OfflineHttp : public HttpClient {
public:
    std::string fetch(const std::string& url, int, bool) override {
        throw Error("ConnectionError", "no network in this test: " + url);
    }
};

struct FakeView : MainView {
    MainWindowCommands commands;
    std::string interval, tray, status, notices;
    bool shown = false, destroyed = false;
    int raised = 0;
    void set_interval_text(const std::string& t) override { interval = t; }
    void set_tray_status_text(const std::string& t) override { tray = t; }
    void set_status_text(const std::string& t) override { status = t; }
    void set_notice_text(const std::string& t) override { notices = t; }
    void show_window_raised() override { shown = true; ++raised; }
    void hide() override { shown = false; }
    bool is_viewable() const override { return shown; }
    void destroy() override { destroyed = true; }
};

struct FakeDialogs : Dialogs {
    std::vector<std::string> shown;  // "error|title|text", "warning|title|text"
    std::deque<std::optional<std::int64_t>> integer_answers;
    bool yes = false;
    std::vector<std::string> questions;
    void show_error(const std::string& title, const std::string& text) override { shown.push_back("error|" + title + "|" + text); }
    void show_warning(const std::string& title, const std::string& text) override { shown.push_back("warning|" + title + "|" + text); }
    void show_info(const std::string& title, const std::string& text) override { shown.push_back("info|" + title + "|" + text); }
    bool ask_yes_no(const std::string& title, const std::string& text) override {
        questions.push_back(title + "|" + text);
        return yes;
    }
    std::optional<std::int64_t> ask_integer(const std::string& title, const std::string& prompt, std::int64_t initial,
                                            std::int64_t minimum, std::int64_t maximum) override {
        questions.push_back(title + "|" + prompt + "|" + std::to_string(initial) + "|" + std::to_string(minimum) + "|" +
                            std::to_string(maximum));
        auto answer = integer_answers.front();
        integer_answers.pop_front();
        return answer;
    }
};

std::vector<std::string> log_events() { return quarn::testing::logged_events(); }

class CommandsTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const auto& [name, value] : CONFIG_DEFAULTS) store_.reg_set(std::string(name), "http://127.0.0.1:9/x");
        AppSeams seams{.ui = ui_, .http = http_, .settings_store = store_,
                       .start_thread = [](std::string, std::function<void()> work) { work(); }};
        seams.make_main_view = [this](MainWindowCommands commands) -> std::unique_ptr<MainView> {
            auto view = std::make_unique<FakeView>();
            view->commands = std::move(commands);
            view_ = view.get();
            return view;
        };
        seams.make_dialogs = [this](MainView&) -> std::unique_ptr<Dialogs> {
            auto dialogs = std::make_unique<FakeDialogs>();
            dialogs_ = dialogs.get();
            return dialogs;
        };
        seams.open_url = [this](const std::string& url) { opened_.push_back(url); };
        app_ = std::make_unique<QuarnTrayApp>(std::move(seams));
    }

    quarn::testing::TestFolders folders_;
    quarn::testing::VirtualUiLoop ui_;
    OfflineHttp http_;
    MemorySettingsStore store_;
    FakeView* view_ = nullptr;
    FakeDialogs* dialogs_ = nullptr;
    std::vector<std::string> opened_;
    std::unique_ptr<QuarnTrayApp> app_;
};

TEST_F(CommandsTest, StartsHiddenWithItsThreeLines) {
    EXPECT_FALSE(view_->shown);
    EXPECT_EQ(view_->status, "Bereit");
    EXPECT_EQ(view_->interval, "Intervall: 231 Minuten +/- 1/8 (aktiv)");
    EXPECT_EQ(view_->tray, "Tray-Symbol: wird initialisiert...");
}

TEST_F(CommandsTest, ShowWindowAcknowledgesRendersAndShows) {
    app_->state.change_and_save([](StateDocument& d) {
        d["last_checked"] = "2026-05-25 07:04:09";
        d["fingerprint"] = "f1";
    });
    app_->last_checked.set("2026-05-25 07:04:09");
    app_->items.set({NoticeItem{"25.05.2026", "07:04", "Fahrplan", "Sturm", "http://127.0.0.1:9/n", std::nullopt}});
    app_->blinking = true;
    app_->show_window();
    EXPECT_TRUE(view_->shown);
    EXPECT_FALSE(app_->blinking);
    EXPECT_EQ(load_state()["acknowledged_fingerprint"], "f1");
    EXPECT_EQ(view_->notices,
              "QUARN F\xC3\xA4hre - aktuelle sichtbare Meldungen\n"
              "Abgerufen: 2026-05-25 07:04:09\n"
              "Quelle: http://127.0.0.1:9/x\n"
              "\n"
              "1. Sturm\n"
              "   Meldung: 25.05.2026 07:04 | Fahrplan\n"
              "   Link: http://127.0.0.1:9/n\n"
              "\n"
              "\n"  // no detail: the fifth line is empty
              "\n" +
                  std::string(72, '-') + "\n");
    const auto events = log_events();
    EXPECT_EQ(events.front(), "SHOW_WINDOW start");
    EXPECT_EQ(events.back(), "SHOW_WINDOW done");

    view_->commands.on_close_button();
    EXPECT_FALSE(view_->shown);
    EXPECT_EQ(log_events().back(), "HIDE_WINDOW");
}

TEST_F(CommandsTest, EmptyListRendersTheHint) {
    app_->_render_items();
    EXPECT_EQ(view_->notices,
              "QUARN F\xC3\xA4hre - aktuelle sichtbare Meldungen\nAbgerufen: \nQuelle: http://127.0.0.1:9/x\n\n"
              "Noch keine Meldungen abgefragt.\n\n"
              "Nutzen Sie 'Jetzt pr\xC3\xBC" "fen' oder warten Sie auf die n\xC3\xA4" "chste automatische Pr\xC3\xBC" "fung.");
}

TEST_F(CommandsTest, TogglePauseSavesAndReportsAFailedSave) {
    view_->commands.on_pause();
    EXPECT_TRUE(app_->settings.get().paused);
    EXPECT_EQ(store_.reg_get("Paused", std::int64_t{0}), RegistryData(std::int64_t{1}));
    EXPECT_EQ(view_->status, "Pausiert.");
    EXPECT_EQ(view_->interval, "Intervall: 231 Minuten +/- 1/8 (pausiert)");
    EXPECT_EQ(log_events().back(), "PAUSE_TOGGLE paused=True");

    store_.fail_all_writes(true);
    view_->commands.on_pause();
    EXPECT_FALSE(app_->settings.get().paused);  // the in-memory value keeps the change
    EXPECT_EQ(dialogs_->shown, std::vector<std::string>{
                                   "error|Registry-Fehler|Die Einstellung konnte nicht in der Registry gespeichert werden."});
    EXPECT_EQ(view_->status, "Fortgesetzt.");  // the pause command goes on after the box
}

TEST_F(CommandsTest, SetIntervalAcceptsTenRefusesFiveAndIgnoresCancel) {
    dialogs_->integer_answers = {std::nullopt, 5, 10};
    view_->commands.on_interval();  // cancelled
    EXPECT_TRUE(log_events().empty());
    view_->commands.on_interval();  // too short
    EXPECT_EQ(dialogs_->shown.back(),
              "warning|Intervall zu kurz|Das Intervall muss mindestens 10 Minuten betragen, sonst koennte die "
              "QUARN-Seite ueberlastet werden.");
    EXPECT_EQ(app_->settings.get().interval_minutes, 231);
    view_->commands.on_interval();
    EXPECT_EQ(app_->settings.get().interval_minutes, 10);
    EXPECT_EQ(view_->status, "Intervall auf 10 Minuten gesetzt.");
    EXPECT_EQ(view_->interval, "Intervall: 10 Minuten +/- 1/8 (aktiv)");
    EXPECT_EQ(log_events(), std::vector<std::string>{"INTERVAL_SET minutes=10"});
    EXPECT_EQ(dialogs_->questions[0], "Intervall einstellen|Pruefintervall in Minuten (mindestens 10):|231|1|4294967295");
}

TEST_F(CommandsTest, SoundAndReadingCommandsReportInTheStatusLine) {
    view_->commands.on_sound();
    EXPECT_FALSE(app_->settings.get().sound_enabled);
    EXPECT_EQ(view_->status, "Sound deaktiviert.");
    EXPECT_EQ(store_.reg_get("SoundEnabled", std::int64_t{1}), RegistryData(std::int64_t{0}));

    view_->commands.on_read_aloud();
    EXPECT_EQ(view_->status, "Keine Meldungen zum Vorlesen vorhanden.");
    view_->commands.on_escape();
    EXPECT_EQ(view_->status, "Vorlesen gestoppt.");

    app_->toggle_read_full_message();
    EXPECT_EQ(view_->status, "Neue Meldungen werden vollst\xC3\xA4ndig vorgelesen.");
    EXPECT_EQ(log_events().back(), "READ_FULL_MESSAGE_TOGGLE enabled=True");

    view_->commands.on_open_page();
    EXPECT_EQ(opened_, std::vector<std::string>{"http://127.0.0.1:9/x"});
}

TEST_F(CommandsTest, ExitAsksAndShutdownRunsOnce) {
    dialogs_->yes = false;
    app_->exit_app();
    EXPECT_EQ(dialogs_->questions, std::vector<std::string>{"Beenden|QUARN Rudad Evuro beenden?"});
    EXPECT_FALSE(app_->stop_event.is_set());

    save_runtime_state(Json{{"pid", app_->pid}});
    dialogs_->yes = true;
    app_->exit_app();
    EXPECT_TRUE(app_->stop_event.is_set());
    EXPECT_TRUE(view_->destroyed);
    EXPECT_TRUE(ui_.quit_requested());
    EXPECT_FALSE(std::filesystem::exists(appdata_file(RUNTIME_FILE)));
    app_->exit_for_restart();  // a second shutdown does nothing
    std::size_t shutdowns = 0;
    for (const auto& e : log_events()) shutdowns += e == "SHUTDOWN pid=" + std::to_string(app_->pid);
    EXPECT_EQ(shutdowns, 1u);
}

// The tray drains its queue in one go: a click or a shell restart queued behind the exit request
// runs after the shutdown and must leave the program shut down.
TEST(CommandsAfterShutdownTest, TrayActionsBehindAnExitRequestDoNothing) {
    struct SilentTray : TrayIcon {
        TrayIconHandles icons() const override { return {}; }
        IconHandle icon() const override { return {}; }
        void set_icon(IconHandle) override {}
        bool is_registered() const override { return true; }
        bool is_visible() const override { return true; }
        std::uint32_t last_error() const override { return 0; }
        WindowHandle hwnd() const override { return stopped ? 0 : 4242; }
        bool ensure_icon() override { return true; }
        void drain_actions() override {}
        void stop() override { stopped = true; }
        void set_tip(std::string) override {}
        const std::string& tip() const override { return tip_text; }
        bool show_notification(std::string_view, std::string_view) override { return true; }
        std::string tip_text;
        bool stopped = false;
    };
    quarn::testing::TestFolders folders;
    quarn::testing::VirtualUiLoop ui;
    OfflineHttp http;
    MemorySettingsStore store;
    FakeView* view = nullptr;
    TrayCommands commands;
    AppSeams seams{.ui = ui, .http = http, .settings_store = store,
                   .start_thread = [](std::string, std::function<void()> work) { work(); }};
    seams.make_main_view = [&](MainWindowCommands) -> std::unique_ptr<MainView> {
        auto made = std::make_unique<FakeView>();
        view = made.get();
        return made;
    };
    seams.make_tray_icon = [&](TrayCommands given) -> std::unique_ptr<TrayIcon> {
        commands = std::move(given);
        return std::make_unique<SilentTray>();
    };
    QuarnTrayApp app(std::move(seams));
    ASSERT_TRUE(std::filesystem::exists(appdata_file(RUNTIME_FILE)));

    commands.exit_for_restart();
    commands.show_window();
    commands.ensure_tray_icon();
    EXPECT_TRUE(view->destroyed);
    EXPECT_EQ(view->raised, 0);
    EXPECT_FALSE(std::filesystem::exists(appdata_file(RUNTIME_FILE)));
    EXPECT_FALSE(app.state.read([](const StateDocument& d) { return d.contains("acknowledged_fingerprint"); }));
}

}  // namespace
}  // namespace quarn
