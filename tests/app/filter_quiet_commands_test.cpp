// The notice filter and the quiet time in the controller, over real check passes against the
// sample ferry site (a full page of twelve notices; a new one arrives at the top and the oldest
// moves on to page two): what is announced, shown, pushed, archived and logged, on the virtual
// clock with the local time of day under the test's control.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/quarn_tray_app.h"
#include "common/error.h"
#include "common/json.h"
#include "shell/fake_tray_platform.h"
#include "storage/archive.h"
#include "storage/data_folder_fixture.h"
#include "support/controller_fakes.h"
#include "support/virtual_ui_loop.h"

namespace quarn {
namespace {

using namespace std::chrono_literals;
using namespace quarn::testing;

#define AE "\xC3\xA4"
#define UE "\xC3\xBC"

const std::string BASE = "http://127.0.0.1:9";
const std::string LIST_URL = BASE + "/news-service/aktuelle-meldungen";

// Records, for each message, the new and changed notices it tells of (the withdrawn ones are
// left aside: whether a notice that moved on to page two counts as withdrawn is no matter here).
class RecordingPoster : public HttpPoster {
public:
    HttpPostResponse post(const HttpPostRequest& request, int) override {
        std::vector<std::string> told;
        const Json body = *parse_json(request.body);
        for (const auto& notice : body["notices"]) {
            if (notice["kind"] != "withdrawn") told.push_back(notice["title"].get<std::string>());
        }
        messages.push_back(std::move(told));
        return {200, ""};
    }
    std::vector<std::vector<std::string>> messages;
};

const std::string HARNSAND_TITLE = "Linie Quarnsiel " "\xE2\x80\x93" " Harnsand: Zusatzfahrten am Sonntag";
const std::string FUNDSACHEN_TITLE = "Fundsachen aus dem M" AE "rz";
const std::string PARKPLATZ_TITLE = "Parkplatz Quarnsiel: Schranke defekt";

class FilterQuietCommandsTest : public ::testing::Test {
protected:
    // The program starts at 21:50:00 local time.
    static constexpr std::chrono::milliseconds START_OF_DAY = 21h + 50min;

    void SetUp() override {
        point_every_address_at(store_, BASE + "/site/");
        store_.reg_set("BaseUrl", BASE);
        store_.reg_set("ListUrl", LIST_URL);
        store_.reg_set("PushUrl", BASE + "/__push/hook");
        store_.reg_set("PushFormat", "json");
        load_sample_site(site_, BASE);
        site_.set_missing_is_not_found(true);
    }
    void start() {
        AppSeams seams = fakes_.virtual_clock().main_view().tray_icon(shell_).build();
        seams.local_time = [this] { return local_time_at(ui_.now()); };
        seams.http_poster = poster_;
        app_ = std::make_unique<ListeningController>(std::move(seams), ui_);
        pass();  // the first list, acknowledged
        app_->show_window();
    }
    static LocalTime local_time_at(std::chrono::milliseconds since_start) {
        const std::int64_t ms = (START_OF_DAY + since_start).count();
        const std::int64_t in_day = ms % 86'400'000;
        return LocalTime{2026, 5, 25 + static_cast<int>(ms / 86'400'000), static_cast<int>(in_day / 3'600'000),
                         static_cast<int>(in_day / 60'000 % 60), static_cast<int>(in_day / 1000 % 60),
                         static_cast<int>(in_day % 1000 * 1000)};
    }
    // Advances the virtual clock to the local time of day hh:mm (of the next day when it is past).
    void advance_to(std::chrono::milliseconds time_of_day) {
        const std::chrono::milliseconds now = START_OF_DAY + ui_.now();
        std::chrono::milliseconds target = std::chrono::milliseconds(24h) * (now / 24h) + time_of_day;
        if (target < now) target += 24h;
        ui_.advance(target - now);
    }
    void pass() {
        app_->check_now("manual");
        ui_.run_pending();
    }
    // The quiet time 22:00-06:30, push messages held as well.
    void set_quiet_night() {
        store_.reg_set("QuietHoursStart", "22:00");
        store_.reg_set("QuietHoursEnd", "06:30");
        store_.reg_set("QuietHoursHoldPush", 1, REG_TYPE_DWORD);
    }
    void publish_harnsand() {
        publish_on_sample_site(site_, BASE, "zusatzfahrten-harnsand", "Fahrplan" AE "nderungen", HARNSAND_TITLE, "Zus" AE "tzlich.");
    }
    std::vector<std::string> notifications() const {
        std::vector<std::string> titles;
        for (const auto& call : shell_.notify_calls) {
            if (call.data.flags & TRAY_NIF_INFO) titles.push_back(call.data.info_text);
        }
        return titles;
    }

    TestFolders folders_;
    VirtualUiLoop ui_;
    FakeHttp site_;
    MemorySettingsStore store_;
    FakeShell shell_;
    ControllerSeams fakes_{ui_, site_, store_};
    std::shared_ptr<RecordingPoster> poster_ = std::make_shared<RecordingPoster>();
    std::unique_ptr<ListeningController> app_;
};

TEST_F(FilterQuietCommandsTest, OnlyTheMatchingNoticeIsAnnouncedShownAndPushed) {
    store_.reg_set("FilterInclude", "zusaetzlich\r\n");
    store_.reg_set("FilterExclude", "Fundsachen\r\nParkpl" AE "tze");
    start();
    const std::size_t page_size = app_->items.get().size();
    ASSERT_EQ(page_size, 12u);

    publish_on_sample_site(site_, BASE, "fundsachen-maerz", "Service", FUNDSACHEN_TITLE, "Eine Brille, zus" AE "tzlich ein Schirm.");
    publish_on_sample_site(site_, BASE, "zusatzfahrten-harnsand", "Fahrplan" AE "nderungen", HARNSAND_TITLE, "Am Sonntag fahren wir zus" AE "tzlich.");
    pass();
    // Both are stored and archived, and the list counts as changed with all of them.
    EXPECT_EQ(app_->items.get().size(), page_size);
    const auto archived = load_archived_messages();
    EXPECT_EQ(std::count_if(archived.begin(), archived.end(),
                            [](const ArchivedMessage& m) { return m.field("title") == FUNDSACHEN_TITLE; }), 1);
    const auto done = logged_events("CHECK_DONE");
    ASSERT_EQ(done.size(), 2u);
    EXPECT_TRUE(done[0].starts_with("CHECK_DONE reason=manual count=12 changed=True filtered=0 fingerprint=")) << done[0];
    EXPECT_TRUE(done[1].starts_with("CHECK_DONE reason=manual count=12 changed=True filtered=1 fingerprint=")) << done[1];
    // Only the Harnsand notice is told of: spoken, shown and pushed ("zusaetzlich" finds its
    // text; the exclude list wins over the same word in the other one's text).
    ASSERT_EQ(app_->spoken.size(), 1u);
    EXPECT_EQ(app_->spoken[0].titles, std::vector<std::string>{HARNSAND_TITLE});
    EXPECT_EQ(notifications(), std::vector<std::string>{HARNSAND_TITLE});
    ui_.run_pending();
    ASSERT_EQ(poster_->messages.size(), 1u);
    EXPECT_EQ(poster_->messages[0], std::vector<std::string>{HARNSAND_TITLE});
    EXPECT_TRUE(app_->blinking);
    ui_.advance(31s);
    ASSERT_EQ(app_->spoken.size(), 2u);  // the reminder speaks of it alone, too
    EXPECT_EQ(app_->spoken[1].titles, std::vector<std::string>{HARNSAND_TITLE});

    // Acknowledged; then only a notice the filter holds back: the icon blinks, nothing else.
    app_->show_window();
    publish_on_sample_site(site_, BASE, "parkplatz-schranke", "Service", PARKPLATZ_TITLE, "Bitte nutzen Sie den Automaten.");
    pass();
    EXPECT_TRUE(logged_events("CHECK_DONE").back().find(" filtered=1 ") != std::string::npos);
    EXPECT_TRUE(app_->blinking);
    EXPECT_EQ(app_->spoken.size(), 2u);
    EXPECT_EQ(notifications().size(), 1u);
    EXPECT_FALSE(app_->_sound_reminder_job);
    // A later unchanged pass signals the change again, still without a word: no other notice
    // stands in for the one held back.
    pass();
    EXPECT_EQ(logged_events("CHANGE_DETECTED").size(), 4u);
    // Nor does a series started by switching the sound off and on again find anything to say.
    app_->toggle_sound();
    app_->toggle_sound();
    ui_.advance(1h);
    EXPECT_EQ(app_->spoken.size(), 2u);
    EXPECT_EQ(logged_events("SOUND_REMINDER_TICK").size(), 1u);  // the one of the first change
    ui_.run_pending();
    EXPECT_EQ(poster_->messages.size(), 1u);
}

TEST_F(FilterQuietCommandsTest, WithoutAFilterEverythingIsToldAndTheLogLineIsAsBefore) {
    store_.reg_set("FilterInclude", " \r\n");
    start();
    publish_on_sample_site(site_, BASE, "fundsachen-maerz", "Service", FUNDSACHEN_TITLE, "Eine Brille.");
    pass();
    ASSERT_EQ(app_->spoken.size(), 1u);
    EXPECT_EQ(app_->spoken[0].titles, std::vector<std::string>{FUNDSACHEN_TITLE});
    for (const auto& line : logged_events("CHECK_DONE")) EXPECT_EQ(line.find("filtered="), std::string::npos) << line;
}

TEST_F(FilterQuietCommandsTest, QuietTimeHoldsTheAnnouncementsAndPushesUntilItEnds) {
    set_quiet_night();
    start();

    advance_to(22h + 10min);
    publish_harnsand();
    pass();
    advance_to(3h);
    publish_on_sample_site(site_, BASE, "fundsachen-maerz", "Service", FUNDSACHEN_TITLE, "Eine Brille.");
    pass();
    // Blinking, stored and shown as a Windows notification, but nothing spoken or pushed.
    EXPECT_TRUE(app_->blinking);
    EXPECT_EQ(notifications(), (std::vector<std::string>{HARNSAND_TITLE, FUNDSACHEN_TITLE}));
    EXPECT_EQ(logged_events("QUIET_HOURS_HOLD"),
              (std::vector<std::string>{"QUIET_HOURS_HOLD what=announcement count=1 until=06:30",
                                        "QUIET_HOURS_HOLD what=push event=notices until=06:30",
                                        "QUIET_HOURS_HOLD what=announcement count=1 until=06:30",
                                        "QUIET_HOURS_HOLD what=push event=notices until=06:30"}));
    // An unchanged pass signals the unacknowledged change again: held as well.
    pass();
    advance_to(6h + 29min + 59s);
    EXPECT_TRUE(app_->spoken.empty());
    EXPECT_TRUE(poster_->messages.empty());
    EXPECT_TRUE(logged_events("SOUND_REMINDER_TICK").empty());

    // At 06:30 one announcement of both, the pushes in their order, and a fresh reminder series.
    const auto end = ui_.now() + 1s;
    ui_.advance(1s);
    ASSERT_EQ(app_->spoken.size(), 1u);
    EXPECT_EQ(app_->spoken[0].at, end);
    EXPECT_EQ(app_->spoken[0].titles, (std::vector<std::string>{HARNSAND_TITLE, FUNDSACHEN_TITLE}));
    EXPECT_EQ(logged_events("QUIET_HOURS_END"), std::vector<std::string>{"QUIET_HOURS_END announced=True count=2 pushes=2"});
    ui_.run_pending();
    EXPECT_EQ(poster_->messages, (std::vector<std::vector<std::string>>{{HARNSAND_TITLE}, {FUNDSACHEN_TITLE}}));
    ui_.advance(31s);
    ASSERT_EQ(app_->spoken.size(), 2u);
    EXPECT_EQ(app_->spoken[1].at, end + 30s);
    EXPECT_EQ(app_->spoken[1].titles, app_->spoken[0].titles);
    EXPECT_EQ(logged_events("SOUND_REMINDER_TICK"), std::vector<std::string>{"SOUND_REMINDER_TICK delay_seconds=30.0"});
    // The program reads the quiet time and never writes it (the three writes are the test's own).
    const auto writes = store_.write_attempts();
    EXPECT_EQ(std::count_if(writes.begin(), writes.end(), [](const std::string& name) { return name.starts_with("QuietHours"); }), 3);
}

TEST_F(FilterQuietCommandsTest, ASeriesRunningWhenTheQuietTimeBeginsWaitsForItsEnd) {
    store_.reg_set("QuietHoursStart", "22:00");
    store_.reg_set("QuietHoursEnd", "23:00");
    start();
    advance_to(21h + 59min + 40s);
    publish_harnsand();
    pass();  // spoken at once, pushed at once (QuietHoursHoldPush is missing)
    ui_.run_pending();
    ASSERT_EQ(app_->spoken.size(), 1u);
    EXPECT_EQ(poster_->messages.size(), 1u);
    ui_.advance(31s);  // the first reminder falls into the quiet time
    EXPECT_EQ(app_->spoken.size(), 1u);
    EXPECT_EQ(logged_events("QUIET_HOURS_HOLD"), std::vector<std::string>{"QUIET_HOURS_HOLD what=reminder until=23:00"});
    EXPECT_TRUE(logged_events("SOUND_REMINDER_TICK").empty());

    advance_to(23h);
    ASSERT_EQ(app_->spoken.size(), 2u);
    EXPECT_EQ(app_->spoken[1].titles, std::vector<std::string>{HARNSAND_TITLE});
    EXPECT_EQ(logged_events("QUIET_HOURS_END"), std::vector<std::string>{"QUIET_HOURS_END announced=True count=1 pushes=0"});
    ui_.advance(30s);
    EXPECT_EQ(app_->spoken.size(), 3u);
}

class QuietNightTest : public FilterQuietCommandsTest {
protected:
    // A new notice at 22:10 in the quiet time 22:00-06:30 (push messages held too), `meanwhile`
    // done at midnight; returns how many announcements came by 07:00.
    std::size_t spoken_by_morning(const std::function<void()>& meanwhile) {
        set_quiet_night();
        start();
        advance_to(22h + 10min);
        publish_harnsand();
        pass();
        advance_to(0h);
        meanwhile();
        advance_to(7h);
        ui_.run_pending();
        EXPECT_EQ(poster_->messages.size(), 1u);  // the held push goes out in any case
        return app_->spoken.size();
    }
};

TEST_F(QuietNightTest, AcknowledgedMeanwhileNothingIsSpokenAtTheEnd) {
    EXPECT_EQ(spoken_by_morning([this] { app_->show_window(); }), 0u);
    EXPECT_EQ(logged_events("QUIET_HOURS_END"), std::vector<std::string>{"QUIET_HOURS_END announced=False count=0 pushes=1"});
}

TEST_F(QuietNightTest, SilencedFromTheTrayMenuNothingIsSpokenAtTheEnd) {
    EXPECT_EQ(spoken_by_morning([this] { app_->suppress_sound_reminder_on_user_action(); }), 0u);
    EXPECT_TRUE(app_->blinking);
}

TEST_F(QuietNightTest, SoundSwitchedOffNothingIsSpokenAtTheEnd) {
    // Switching the sound on says so at once (the user asked); switched off again, the held
    // announcement is not spoken.
    EXPECT_EQ(spoken_by_morning([this] { app_->toggle_sound(); }), 0u);
    EXPECT_FALSE(app_->_sound_enabled());
}

TEST_F(QuietNightTest, QuietTimeTakenOutOfTheRegistryEndsWithinAQuarterOfAnHour) {
    std::chrono::milliseconds removed_at{};
    std::chrono::milliseconds first_spoken{};
    const std::size_t spoken = spoken_by_morning([this, &removed_at, &first_spoken] {
        store_.reg_delete("QuietHoursEnd");
        removed_at = ui_.now();
        ui_.advance(15min);
        ASSERT_FALSE(app_->spoken.empty());
        first_spoken = app_->spoken[0].at;
    });
    EXPECT_LE(first_spoken - removed_at, 15min);
    EXPECT_GT(spoken, 5u);  // and its reminder series after it
    EXPECT_EQ(logged_events("QUIET_HOURS_END"), std::vector<std::string>{"QUIET_HOURS_END announced=True count=1 pushes=1"});
}

TEST_F(FilterQuietCommandsTest, HeldPushesAreLimitedTheOldestGoingFirst) {
    set_quiet_night();
    start();
    advance_to(23h);
    for (std::size_t i = 0; i <= PUSH_QUEUE_LIMIT; ++i) {
        PushMessage message = test_push_message("2026-05-25 23:00:00");
        message.notices.push_back(PushNotice{"new", NoticeItem{"", "", "", "Meldung " + std::to_string(i), "u", ""}, {}});
        app_->_send_push(std::move(message));
    }
    EXPECT_EQ(logged_events("PUSH_DROPPED"), std::vector<std::string>{"PUSH_DROPPED event=test held=20"});
    advance_to(6h + 30min);
    ui_.run_pending();
    ASSERT_EQ(poster_->messages.size(), PUSH_QUEUE_LIMIT);
    EXPECT_EQ(poster_->messages.front(), std::vector<std::string>{"Meldung 1"});
    EXPECT_EQ(poster_->messages.back(), std::vector<std::string>{"Meldung 20"});
}

TEST_F(FilterQuietCommandsTest, HeldPushesGoToTheDeliveryWhenTheProgramEnds) {
    store_.reg_set("QuietHoursStart", "21:00");
    store_.reg_set("QuietHoursEnd", "06:30");
    store_.reg_set("QuietHoursHoldPush", 1, REG_TYPE_DWORD);
    start();
    publish_harnsand();
    pass();
    ui_.run_pending();
    EXPECT_TRUE(poster_->messages.empty());
    app_->_shutdown();
    ui_.run_pending();
    EXPECT_EQ(poster_->messages.size(), 1u);
    EXPECT_EQ(logged_events("QUIET_HOURS_RELEASE"), std::vector<std::string>{"QUIET_HOURS_RELEASE pushes=1"});
    EXPECT_EQ(ui_.pending_timer_count(), 0u);
}

}  // namespace
}  // namespace quarn
