/*
 * Drives the tray app's user commands through fakes and checks what the window, the message boxes,
 * the settings store, the state file and the log show afterwards. CommandsTest builds a
 * QuarnTrayApp over a virtual UI loop, an HTTP fake and an in-memory settings store. Commands are
 * then called either directly on the app or through the callbacks the fake main view was handed.
 * SpeechSwitchesTest adds a virtual clock, a fake speech engine and held "speech" threads, so an
 * announcement can be caught while it is under way and then released with run_all_held_threads.
 * The last test swaps in its own tray icon and queues tray actions behind an exit request.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "alerting/announcement_texts.h"
#include "app/quarn_tray_app.h"
#include "storage/data_folder_fixture.h"
#include "storage/log.h"
#include "storage/state.h"
#include "support/controller_fakes.h"
#include "support/virtual_ui_loop.h"

namespace quarn {
namespace {

using namespace std::chrono_literals;
using namespace quarn::testing;

// Every event in the log so far, unfiltered; the speech tests call logged_events with a name to
// get only one kind.
std::vector<std::string> log_events() { return logged_events(); }

class CommandsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Must run before the app is built, so that the "Quelle:" line in the rendered notices and
        // the page opened by on_open_page both show this local address.
        point_every_address_at(store_, "http://127.0.0.1:9/x");
        // The builder hands the app a fake main view, recording dialogs and a recorder for opened
        // URLs; view_ and dialogs_ are read from fakes_ afterwards, and the tests reach the window
        // and the boxes only through them.
        app_ = std::make_unique<QuarnTrayApp>(fakes_.main_view().dialogs().record_opened_urls().build());
        view_ = fakes_.view;
        dialogs_ = fakes_.boxes;
    }

    TestFolders folders_;
    VirtualUiLoop ui_;
    FakeHttp http_;
    MemorySettingsStore store_;
    // Declared after ui_, http_ and store_ because members are built in declaration order and
    // fakes_ takes references to all three.
    ControllerSeams fakes_{ui_, http_, store_};
    FakeMainView* view_ = nullptr;
    RecordingDialogs* dialogs_ = nullptr;
    // Declared last, so it is destroyed first, before the fakes and folders it was built over.
    std::unique_ptr<QuarnTrayApp> app_;
};

// 231 minutes is the interval the app starts with when the store holds none; later tests compare
// against it.
TEST_F(CommandsTest, StartsHiddenWithItsThreeLines) {
    EXPECT_FALSE(view_->shown);
    EXPECT_EQ(view_->status, "Bereit");
    EXPECT_EQ(view_->interval, "Intervall: 231 Minuten +/- 1/8 (aktiv)");
    EXPECT_EQ(view_->tray, "Tray-Symbol: wird initialisiert...");
}

TEST_F(CommandsTest, ShowWindowAcknowledgesRendersAndShows) {
    // show_window acknowledges by copying the saved "fingerprint" into "acknowledged_fingerprint",
    // so the state must hold one first.
    app_->state.change_and_save([](StateDocument& d) {
        d["last_checked"] = "2026-05-25 07:04:09";
        d["fingerprint"] = "f1";
    });
    // The "Abgerufen:" line is rendered from this in-memory value, not from the state document
    // saved above.
    app_->last_checked.set("2026-05-25 07:04:09");
    // The last field is the detail; leaving it empty shows the blank line the expected text marks
    // below.
    app_->items.set({NoticeItem{"25.05.2026", "07:04", "Fahrplan", "Sturm", "http://127.0.0.1:9/n", std::nullopt}});
    // Set by hand so that the test can see show_window clear it.
    app_->blinking = true;
    app_->show_window();
    EXPECT_TRUE(view_->shown);
    EXPECT_FALSE(app_->blinking);
    EXPECT_EQ(load_state()["acknowledged_fingerprint"], "f1");
    // Each item renders as a numbered title, a "Meldung:" line with date, time and category, and a
    // "Link:" line, followed by blank lines around the detail and a rule of 72 dashes.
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

    // The close button only hides the window and logs HIDE_WINDOW; the window is not destroyed.
    view_->commands.on_close_button();
    EXPECT_FALSE(view_->shown);
    EXPECT_EQ(log_events().back(), "HIDE_WINDOW");
}

TEST_F(CommandsTest, EmptyListRendersTheHint) {
    app_->_render_items();
    // With no items the hint replaces the list and no dash rule follows. The literals are split
    // after each escape because the next letter (f or c) is a hex digit and would otherwise be
    // read into the escape.
    EXPECT_EQ(view_->notices,
              "QUARN F\xC3\xA4hre - aktuelle sichtbare Meldungen\nAbgerufen: \nQuelle: http://127.0.0.1:9/x\n\n"
              "Noch keine Meldungen abgefragt.\n\n"
              "Nutzen Sie 'Jetzt pr\xC3\xBC" "fen' oder warten Sie auf die n\xC3\xA4" "chste automatische Pr\xC3\xBC" "fung.");
}

TEST_F(CommandsTest, TogglePauseSavesAndReportsAFailedSave) {
    view_->commands.on_pause();
    EXPECT_TRUE(app_->settings.get().paused);
    // The setting is kept as an integer value 1 under "Paused" in the store.
    EXPECT_EQ(store_.reg_get("Paused", std::int64_t{0}), RegistryData(std::int64_t{1}));
    EXPECT_EQ(view_->status, "Pausiert.");
    EXPECT_EQ(view_->interval, "Intervall: 231 Minuten +/- 1/8 (pausiert)");
    EXPECT_EQ(log_events().back(), "PAUSE_TOGGLE paused=True");

    // From here on every store write fails, so the second toggle's save fails.
    store_.fail_all_writes(true);
    view_->commands.on_pause();
    // Unlike the sound and reading switches further down, a failed pause save still updates the
    // status line after the error box.
    EXPECT_FALSE(app_->settings.get().paused);  // the in-memory value keeps the change
    EXPECT_EQ(dialogs_->shown, std::vector<std::string>{
                                   "error|Registry-Fehler|Die Einstellung konnte nicht in der Registry gespeichert werden."});
    EXPECT_EQ(view_->status, "Fortgesetzt.");  // the pause command goes on after the box
}

TEST_F(CommandsTest, SetIntervalAcceptsTenRefusesFiveAndIgnoresCancel) {
    // The prompt answers are used front first, one per prompt: Cancel, then 5, then 10.
    dialogs_->integer_answers = {std::nullopt, 5, 10};
    view_->commands.on_interval();  // cancelled
    // Cancelling changes nothing and leaves no log entry.
    EXPECT_TRUE(log_events().empty());
    view_->commands.on_interval();  // too short
    EXPECT_EQ(dialogs_->shown.back(),
              "warning|Intervall zu kurz|Das Intervall muss mindestens 10 Minuten betragen, sonst koennte die "
              "QUARN-Seite ueberlastet werden.");
    // The refused 5 leaves the interval at its previous 231.
    EXPECT_EQ(app_->settings.get().interval_minutes, 231);
    view_->commands.on_interval();
    EXPECT_EQ(app_->settings.get().interval_minutes, 10);
    EXPECT_EQ(view_->status, "Intervall auf 10 Minuten gesetzt.");
    EXPECT_EQ(view_->interval, "Intervall: 10 Minuten +/- 1/8 (aktiv)");
    EXPECT_EQ(log_events(), std::vector<std::string>{"INTERVAL_SET minutes=10"});
    // The recorded prompt is "integer|title|text|current|min|max"; its range starts at 1, so 5
    // passes the prompt and only the command's own 10-minute check refuses it with the warning.
    EXPECT_EQ(dialogs_->shown[0], "integer|Intervall einstellen|Pruefintervall in Minuten (mindestens 10):|231|1|4294967295");
}

TEST_F(CommandsTest, SoundAndReadingCommandsReportInTheStatusLine) {
    // Sound starts on, so this toggle turns it off and stores 0 under "SoundEnabled".
    view_->commands.on_sound();
    EXPECT_FALSE(app_->settings.get().sound_enabled);
    EXPECT_EQ(view_->status, "Sound deaktiviert.");
    EXPECT_EQ(store_.reg_get("SoundEnabled", std::int64_t{1}), RegistryData(std::int64_t{0}));

    // No items have been set in this fixture, so there is nothing to read and the status says so.
    view_->commands.on_read_aloud();
    EXPECT_EQ(view_->status, "Keine Meldungen zum Vorlesen vorhanden.");
    // Escape reports that reading stopped even though nothing was being read.
    view_->commands.on_escape();
    EXPECT_EQ(view_->status, "Vorlesen gestoppt.");

    // Full reading starts off, so the first toggle turns it on.
    app_->toggle_read_full_message();
    EXPECT_EQ(view_->status, "Neue Meldungen werden vollst\xC3\xA4ndig vorgelesen.");
    EXPECT_EQ(log_events().back(), "READ_FULL_MESSAGE_TOGGLE enabled=True");

    view_->commands.on_open_page();
    EXPECT_EQ(fakes_.opened_urls, std::vector<std::string>{"http://127.0.0.1:9/x"});
}

TEST_F(CommandsTest, ExitAsksAndShutdownRunsOnce) {
    // With "no" as the answer the question is shown but nothing is shut down.
    dialogs_->yes = false;
    app_->exit_app();
    EXPECT_EQ(dialogs_->shown, std::vector<std::string>{"question|Beenden|QUARN Rudad Evuro beenden?"});
    EXPECT_FALSE(app_->stop_event.is_set());

    // A runtime file holding this app's pid is written here, so the shutdown can be seen removing
    // it.
    save_runtime_state(Json{{"pid", app_->pid}});
    dialogs_->yes = true;
    app_->exit_app();
    EXPECT_TRUE(app_->stop_event.is_set());
    EXPECT_TRUE(view_->destroyed);
    EXPECT_TRUE(ui_.quit_requested());
    EXPECT_FALSE(std::filesystem::exists(appdata_file(RUNTIME_FILE)));
    // Counting the SHUTDOWN lines for this pid shows that the second exit path did not shut down
    // again.
    app_->exit_for_restart();  // a second shutdown does nothing
    std::size_t shutdowns = 0;
    for (const auto& e : log_events()) shutdowns += e == "SHUTDOWN pid=" + std::to_string(app_->pid);
    EXPECT_EQ(shutdowns, 1u);
}

// The sound and reading switches with a change waiting: speech goes through the fake engine, and
// each announcement's thread waits until the test lets it speak, so an announcement can be caught
// while it is under way.
class SpeechSwitchesTest : public ::testing::Test {
protected:
    // The announcement spoken for the Sturm item; it gives the item's title after the fixed
    // opening.
    static constexpr const char* STURM_ANNOUNCED = "Neue Meldungen zur QUARN F\xC3\xA4hre: Sturm";

    void SetUp() override {
        point_every_address_at(store_, "http://127.0.0.1:9/x");
        // Threads named "speech" are held until the test releases them, and the UI loop's virtual
        // clock gives the time stamps the fake engine records.
        app_ = std::make_unique<QuarnTrayApp>(
            fakes_.main_view().dialogs().virtual_clock().fake_speech().hold_threads({"speech"}).build());
        view_ = fakes_.view;
        const NoticeItem sturm{"25.05.2026", "07:04", "Fahrplan", "Sturm", "http://127.0.0.1:9/n/1", "Text"};
        app_->items.set({sturm});
        app_->state.change_and_save([](StateDocument& d) { d["fingerprint"] = "f1"; });
        // Starts the announcement at 0 s and arms the first reminder for 30 s on the virtual
        // clock.
        app_->_notify_changed({sturm});  // announced now, reminded 30 s later
    }
    // What the speech engine was given so far, once every announcement started has had its turn.
    std::vector<FakeSpeech::Spoken> spoken() {
        // Releases every held thread first, so announcements already started reach the engine
        // before the list is read.
        fakes_.run_all_held_threads();
        return fakes_.speech.spoken();
    }

    TestFolders folders_;
    VirtualUiLoop ui_;
    FakeHttp http_;
    MemorySettingsStore store_;
    ControllerSeams fakes_{ui_, http_, store_};
    FakeMainView* view_ = nullptr;
    std::unique_ptr<QuarnTrayApp> app_;
};

TEST_F(SpeechSwitchesTest, SoundOffCancelsTheReminderAndCutsOffTheAnnouncementUnderWay) {
    ASSERT_EQ(spoken(), (std::vector<FakeSpeech::Spoken>{{0ms, STURM_ANNOUNCED}}));
    // At 30 s the reminder fires and starts another announcement, whose thread is now held.
    ui_.advance(30s);  // the first reminder: its announcement is under way
    ASSERT_EQ(fakes_.held_thread_names(), std::vector<std::string>{"speech"});

    // Switching sound off must cancel the pending reminder timer and ask for the running speech to
    // stop, each exactly once.
    view_->commands.on_sound();
    EXPECT_EQ(view_->status, "Sound deaktiviert.");
    EXPECT_EQ(ui_.pending_timer_count(), 0u);
    EXPECT_EQ(logged_events("SPEECH_STOP_REQUEST").size(), 1u);
    // The cut-off announcement never reaches the engine, and no reminder follows, however long.
    EXPECT_EQ(spoken().size(), 1u);
    ui_.advance(4h);
    EXPECT_EQ(spoken().size(), 1u);
    EXPECT_TRUE(app_->blinking);  // the change still waits
}

// Timeline: announced at 0 s, off at 10 s, on at 110 s. Switching on speaks the short opening at
// once, then reminders follow 30 s later at 140 s and 45 s after that at 185 s, so the series
// restarts from its first step.
TEST_F(SpeechSwitchesTest, SoundOnAgainAnnouncesAndRestartsTheSeriesFromThirtySeconds) {
    ASSERT_EQ(spoken().size(), 1u);
    ui_.advance(10s);
    view_->commands.on_sound();  // off, 20 s before the first reminder
    ui_.advance(100s);
    view_->commands.on_sound();  // on, at 110 s
    EXPECT_EQ(view_->status, "Sound aktiviert.");
    const FakeSpeech::Spoken switched_on{110000ms, "Neue Meldungen zur QUARN F\xC3\xA4hre"};
    EXPECT_EQ(spoken(), (std::vector<FakeSpeech::Spoken>{{0ms, STURM_ANNOUNCED}, switched_on}));
    // 29999 ms after 110 s is 139.999 s, one millisecond before the restarted reminder is due.
    ui_.advance(29999ms);
    EXPECT_EQ(spoken().size(), 2u);
    ui_.advance(1ms);
    EXPECT_EQ(spoken().back(), (FakeSpeech::Spoken{140000ms, STURM_ANNOUNCED}));
    ui_.advance(45000ms);
    EXPECT_EQ(spoken(), (std::vector<FakeSpeech::Spoken>{{0ms, STURM_ANNOUNCED}, switched_on,
                                                         {140000ms, STURM_ANNOUNCED}, {185000ms, STURM_ANNOUNCED}}));
}

// A switch whose save fails reports it and stops there: the in-memory setting keeps the new value,
// but nothing else follows (no announcement, no stop, no change to the reminder, no status).
TEST_F(SpeechSwitchesTest, AFailedSaveReportsAndStopsWithTheNewValueInMemory) {
    // Each case's in_memory settings differ from the defaults (231 minutes, not paused, sound on,
    // full reading off) only in the field its switch changes.
    const struct {
        const char* name;
        std::function<void(QuarnTrayApp&)> toggle;
        const char* value_name;
        const char* box;
        const char* log;
        Settings in_memory;
    } cases[] = {
        {"sound", [](QuarnTrayApp& app) { app.toggle_sound(); }, "SoundEnabled",
         "error|Registry-Fehler|Die Sound-Einstellung konnte nicht in der Registry gespeichert werden.",
         "SOUND_TOGGLE enabled=False", Settings{231, false, false, false}},
        {"full reading", [](QuarnTrayApp& app) { app.toggle_read_full_message(); }, "ReadFullMessageEnabled",
         "error|Registry-Fehler|Die Vorlese-Einstellung konnte nicht in der Registry gespeichert werden.",
         "READ_FULL_MESSAGE_TOGGLE enabled=True", Settings{231, false, true, true}},
    };
    // Each case builds its own folders, loop, store and app, so a failed save in one case cannot
    // affect the next.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestFolders folders;
        VirtualUiLoop ui;
        MemorySettingsStore store;
        point_every_address_at(store, "http://127.0.0.1:9/x");
        ControllerSeams fakes(ui, http_, store);
        QuarnTrayApp app(fakes.main_view().dialogs().virtual_clock().fake_speech().hold_threads({"speech"}).build());
        const NoticeItem sturm{"25.05.2026", "07:04", "Fahrplan", "Sturm", "http://127.0.0.1:9/n/1", "Text"};
        app.items.set({sturm});
        app.state.change_and_save([](StateDocument& d) { d["fingerprint"] = "f1"; });
        // This announcement's thread is held, so it is still under way when the switch is toggled.
        app._notify_changed({sturm});  // its announcement is under way
        // A known status, so that the test can show the failed switch leaves it alone.
        app.status_text.set("Bereit");
        // After 10 s the reminder set at 0 s is still pending; next_timer_due gives its due time
        // on the virtual clock, 30 s.
        ui.advance(10s);
        // Snapshots of the stored value and the state file bytes, to show the failed switch
        // changed neither.
        const auto stored = store.reg_query(c.value_name);
        const auto state_before = read_bytes(appdata_file(STATE_FILE));

        store.fail_all_writes(true);
        c.toggle(app);
        EXPECT_EQ(fakes.boxes->shown, std::vector<std::string>{c.box});
        EXPECT_EQ(app.settings.get(), c.in_memory);
        EXPECT_EQ(store.reg_query(c.value_name), stored);
        EXPECT_EQ(logged_events().back(), c.log);
        EXPECT_EQ(fakes.view->status, "Bereit");
        EXPECT_EQ(ui.next_timer_due(), std::optional<std::chrono::milliseconds>(30s));  // the reminder as it was
        EXPECT_TRUE(logged_events("SPEECH_STOP_REQUEST").empty());
        // Nothing was said about the switch, and the announcement under way was not cut off.
        fakes.run_all_held_threads();
        // The held announcement is recorded at 10 s, the time its thread was released, not the
        // time it was started.
        EXPECT_EQ(fakes.speech.spoken(), (std::vector<FakeSpeech::Spoken>{{10s, STURM_ANNOUNCED}}));
        EXPECT_EQ(read_bytes(appdata_file(STATE_FILE)), state_before);
    }
}

// The tray drains its queue in one go: a click or a shell restart queued behind the exit request
// runs after the shutdown and must leave the program shut down.
TEST(CommandsAfterShutdownTest, TrayActionsBehindAnExitRequestDoNothing) {
    // A tray icon that does nothing; hwnd turns to 0 once stop has been called.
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
    TestFolders folders;
    VirtualUiLoop ui;
    FakeHttp http;
    MemorySettingsStore store;
    ControllerSeams fakes(ui, http, store);
    TrayCommands commands;
    AppSeams seams = fakes.main_view().build();
    // Captures the commands the app gives its tray icon, so the test can call them as queued tray
    // actions would.
    seams.make_tray_icon = [&](TrayCommands given) -> std::unique_ptr<TrayIcon> {
        commands = std::move(given);
        return std::make_unique<SilentTray>();
    };
    QuarnTrayApp app(std::move(seams));
    FakeMainView* view = fakes.view;
    // The running app has written its runtime file; the shutdown below must remove it.
    ASSERT_TRUE(std::filesystem::exists(appdata_file(RUNTIME_FILE)));

    commands.exit_for_restart();
    // Run after the shutdown, these must neither raise the destroyed window nor acknowledge
    // anything in the state.
    commands.show_window();
    commands.ensure_tray_icon();
    EXPECT_TRUE(view->destroyed);
    EXPECT_EQ(view->raised, 0);
    EXPECT_FALSE(std::filesystem::exists(appdata_file(RUNTIME_FILE)));
    EXPECT_FALSE(app.state.read([](const StateDocument& d) { return d.contains("acknowledged_fingerprint"); }));
}

}  // namespace
}  // namespace quarn
