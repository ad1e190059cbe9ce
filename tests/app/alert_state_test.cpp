/*
 * Drives the tray controller's alert state on a virtual clock and UI loop. A changed notice list
 * starts blinking and an announcement, then reminders whose delays grow by half each time. The
 * series ends past three hours, on a user action, with sound switched off or on acknowledgement.
 * Spoken announcements are recorded on the controller and log events are read back by prefix.
 * Fingerprints stored in the state document decide whether a change is already acknowledged.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "app/quarn_tray_app.h"
#include "common/text.h"
#include "storage/data_folder_fixture.h"
#include "storage/log.h"
#include "support/controller_fakes.h"
#include "support/virtual_ui_loop.h"

namespace quarn {
namespace {

using namespace std::chrono_literals;
using quarn::testing::read_bytes;

NoticeItem notice(const std::string& title) {
    // The title also ends the link, so no two notices with different titles are equal.
    return NoticeItem{"25.05.2026", "07:04", "Fahrplan", title, "http://127.0.0.1:9/" + title, "Text"};
}

std::vector<std::string> log_events(const std::string& prefix) { return quarn::testing::logged_events(prefix); }

class AlertStateTest : public ::testing::Test {
protected:
    void SetUp() override {
        quarn::testing::point_every_address_at(store_, "http://127.0.0.1:9/");
        app_ = std::make_unique<quarn::testing::ListeningController>(fakes_.virtual_clock().build(), ui_);
        app_->items.set({notice("A"), notice("B")});
    }
    // The stored list differs from the acknowledged one (or equals it).
    void store_fingerprints(const char* fingerprint, const char* acknowledged) {
        // A null argument leaves that key as it was; the document is saved before the controller
        // reacts to any change.
        app_->state.change_and_save([&](StateDocument& document) {
            if (fingerprint) document["fingerprint"] = fingerprint;
            if (acknowledged) document["acknowledged_fingerprint"] = acknowledged;
        });
    }

    // Members are built in declaration order, so the folders are set up before the controller, and
    // fakes_ can refer to ui_, http_ and store_ declared above it.
    quarn::testing::TestFolders folders_;
    quarn::testing::VirtualUiLoop ui_;
    quarn::testing::FakeHttp http_;  // no pages: the start-up statistics request finds no network
    MemorySettingsStore store_;
    quarn::testing::ControllerSeams fakes_{ui_, http_, store_};
    std::unique_ptr<quarn::testing::ListeningController> app_;
};

TEST(FormatTenths, RoundsTheExactBinaryValueHalfToEven) {
    // 101.25 and 0.25 are exact binary ties and go to the even digit; 151.875 is no tie and rounds
    // up; 0.05 is stored slightly above its decimal value and rounds to 0.1.
    const std::pair<double, const char*> cases[] = {
        {30, "30.0"}, {45, "45.0"}, {67.5, "67.5"}, {101.25, "101.2"}, {151.875, "151.9"},
        {1729.951171875, "1730.0"}, {0.05, "0.1"} /* 0.05 is a little above one twentieth */, {0.25, "0.2"},
        {10800, "10800.0"},
    };
    for (const auto& [value, expected] : cases) {
        SCOPED_TRACE(value);
        EXPECT_EQ(format_tenths(value), expected);
    }
}

TEST_F(AlertStateTest, ReminderSeriesGrowsAndEndsAfterThreeHours) {
    store_fingerprints("f1", nullptr);
    app_->_notify_changed({notice("A"), notice("B")});
    // One millisecond short of the 13th tick, so its due time can be checked before it fires.
    ui_.advance(11617166ms);
    EXPECT_EQ(ui_.next_timer_due(), std::optional<std::chrono::milliseconds>(11617167ms));  // the 13th tick
    ui_.advance(5h);

    // The announcement at once, then twelve reminders, each delay half as long again as the one
    // before, cut to whole milliseconds (101.25 s is 101250 ms, 227.8125 s is 227812 ms).
    const std::vector<std::chrono::milliseconds> expected_times = {
        0ms,       30000ms,   75000ms,   142500ms,  243750ms,  395625ms,  623437ms,
        965155ms,  1477733ms, 2246600ms, 3399900ms, 5129851ms, 7724777ms};
    // Each gap is 1.5 times the one before, starting at 30 s; for example 142500 + 101250 =
    // 243750.
    std::vector<std::chrono::milliseconds> times;
    for (const auto& s : app_->spoken) {
        times.push_back(s.at);
        ASSERT_EQ(s.items.size(), 2u);
    }
    EXPECT_EQ(times, expected_times);
    const auto ticks = log_events("SOUND_REMINDER");
    ASSERT_EQ(ticks.size(), 13u);
    // The delay logged with each tick is the gap from that spoken time to the next;
    // 2594.9267578125 s shows as 2594.9.
    const char* const expected_delays[] = {"30.0",  "45.0",  "67.5",   "101.2",  "151.9",  "227.8",
                                           "341.7", "512.6", "768.9", "1153.3", "1730.0", "2594.9"};
    for (std::size_t i = 0; i < 12; ++i) {
        EXPECT_EQ(ticks[i], std::string("SOUND_REMINDER_TICK delay_seconds=") + expected_delays[i]);
    }
    // The 13th tick, 11617.167 s after the start, finds the series past three hours and ends it.
    EXPECT_EQ(ticks[12], "SOUND_REMINDER_STOP reason=max_duration");
    EXPECT_EQ(ui_.pending_timer_count(), 0u);
    // Stopping for length suppresses further sound but leaves the icon blinking.
    EXPECT_TRUE(app_->_sound_reminder_suppressed);
    EXPECT_TRUE(app_->blinking);
}

TEST_F(AlertStateTest, UserActionSilencesAndAReSignalRestartsFromThirtySeconds) {
    store_fingerprints("f1", nullptr);
    app_->_notify_changed({notice("A")});
    // Forty seconds cover the announcement and the reminder at 30 s, not the one at 75 s.
    ui_.advance(40s);  // the first reminder has been spoken
    ASSERT_EQ(app_->spoken.size(), 2u);
    app_->suppress_sound_reminder_on_user_action();
    EXPECT_EQ(log_events("SOUND_REMINDER_SUPPRESSED"), std::vector<std::string>{"SOUND_REMINDER_SUPPRESSED reason=user_action"});
    ui_.advance(4h);
    EXPECT_EQ(app_->spoken.size(), 2u);
    EXPECT_TRUE(app_->blinking);

    // An unchanged but unacknowledged check pass signals again: spoken at once, then 30 s later.
    const auto resignal_at = ui_.now();
    // Re-signalling with the current alert items restarts the delays at 30 s instead of continuing
    // at 45 s; 31 s lets exactly one reminder through.
    app_->_notify_changed(app_->_alert_items());
    ui_.advance(31s);
    ASSERT_EQ(app_->spoken.size(), 4u);
    EXPECT_EQ(app_->spoken[2].at, resignal_at);
    EXPECT_EQ(app_->spoken[3].at, resignal_at + 30s);
}

TEST_F(AlertStateTest, UserActionWithNothingPendingLogsNothingButSuppresses) {
    // With no series running there is nothing to log as suppressed, yet the flag is still set.
    app_->suppress_sound_reminder_on_user_action();
    EXPECT_TRUE(log_events("SOUND_REMINDER").empty());
    EXPECT_TRUE(app_->_sound_reminder_suppressed);
}

TEST_F(AlertStateTest, ChangeBackToTheAcknowledgedListIsAnnouncedOnce) {
    // Stored and acknowledged fingerprints agree, so the change is spoken once with no reminders,
    // yet still blinks.
    store_fingerprints("f1", "f1");
    app_->_notify_changed({notice("A")});
    EXPECT_EQ(app_->spoken.size(), 1u);
    EXPECT_EQ(ui_.pending_timer_count(), 0u);
    ui_.advance(4h);
    EXPECT_EQ(app_->spoken.size(), 1u);
    EXPECT_TRUE(app_->blinking);
}

TEST_F(AlertStateTest, EmptyChangeBlinksWithTheFirstNoticeAndAnnouncesNothing) {
    store_fingerprints("f1", nullptr);
    // With no changed notices, the first current notice, A, becomes the new message.
    app_->_notify_changed({});
    EXPECT_TRUE(app_->blinking);
    ASSERT_EQ(app_->_new_message_items.size(), 1u);
    EXPECT_EQ(app_->_new_message_items[0].title, "A");
    EXPECT_TRUE(app_->spoken.empty());
    EXPECT_EQ(ui_.pending_timer_count(), 0u);
}

TEST_F(AlertStateTest, SoundOffEndsTheSeriesAtItsNextTick) {
    store_fingerprints("f1", nullptr);
    app_->_notify_changed({notice("A")});
    // With these settings the tick due at 30 s speaks nothing, leaves no timer and clears the
    // series start.
    app_->settings.set(Settings{231, false, false, false});
    ui_.advance(4h);
    EXPECT_EQ(app_->spoken.size(), 1u);
    EXPECT_EQ(ui_.pending_timer_count(), 0u);
    EXPECT_FALSE(app_->_sound_reminder_started_at);
}

TEST_F(AlertStateTest, TickWithNoNoticesAnnouncesTheBaseText) {
    store_fingerprints("f1", nullptr);
    app_->items.set({});
    app_->_notify_changed({notice("A")});
    // Both lists are emptied before the 30 s tick, so it speaks with no items.
    app_->_new_message_items.clear();
    ui_.advance(31s);
    ASSERT_EQ(app_->spoken.size(), 2u);
    EXPECT_TRUE(app_->spoken[1].items.empty());
}

TEST_F(AlertStateTest, AcknowledgementStoresTheFingerprintOnlyWhenThereIsOne) {
    app_->blinking = true;
    // No fingerprint is stored yet, so acknowledging only stops blinking and writes no state file.
    app_->_acknowledge_change();
    EXPECT_FALSE(app_->blinking);
    EXPECT_FALSE(std::filesystem::exists(appdata_file(STATE_FILE)));  // nothing to save

    store_fingerprints("f2", nullptr);
    app_->_notify_changed({notice("A")});
    // Acknowledging copies the stored fingerprint to acknowledged_fingerprint, clears the new
    // messages and cancels the reminder, logging one suppression.
    app_->_acknowledge_change();
    EXPECT_FALSE(app_->blinking);
    EXPECT_TRUE(app_->_new_message_items.empty());
    EXPECT_EQ(ui_.pending_timer_count(), 0u);
    EXPECT_EQ(load_state()["acknowledged_fingerprint"], "f2");
    EXPECT_EQ(log_events("SOUND_REMINDER_SUPPRESSED").size(), 1u);
    ui_.advance(4h);
    EXPECT_EQ(app_->spoken.size(), 1u);
}

}  // namespace
}  // namespace quarn
