/*
 * Checks the German tray texts built from notices and from failed checks, measuring length in
 * UTF-16 units, the unit the notification and tooltip limits are checked in.
 * new_notices_notification names the first notice and counts the rest. FailureWatch, driven one
 * pass at a time through run_passes, decides when a failing episode and its recovery are
 * announced. Long inputs must be cut with an ellipsis and still fit each limit.
 */
#include "alerting/tray_notices.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quarn {
namespace {

#define UE "\xC3\xBC"               // ü, one UTF-16 unit
#define ELLIPSIS "\xE2\x80\xA6"     // …, one unit
#define SHIP "\xF0\x9F\x9A\xA2"     // U+1F6A2, a surrogate pair: two units

NoticeItem notice(std::string title) {
    NoticeItem item;
    item.title = std::move(title);
    return item;
}

// UTF-16 units of valid UTF-8.
std::size_t units(std::string_view text) {
    std::size_t count = 0;
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        // Continuation bytes (10xxxxxx) add nothing, and a lead byte of 0xF0 or above starts a
        // four-byte sequence, which is a surrogate pair; the long-title chunk below is 1+1+3+2+1 =
        // 8 units.
        if ((c & 0xC0) != 0x80) count += c >= 0xF0 ? 2 : 1;
    }
    return count;
}

TEST(TrayNoticeTexts, NewNoticesNameTheFirstAndCountTheOthers) {
    EXPECT_EQ(new_notices_notification({notice("Sturm: Abfahrt 7:30 f" UE "llt aus")}),
              (TrayNotification{"Neue QUARN-Meldung", "Sturm: Abfahrt 7:30 f" UE "llt aus"}));
    EXPECT_EQ(new_notices_notification({notice("Sturm"), notice("Nebel"), notice("Eis")}),
              (TrayNotification{"3 neue QUARN-Meldungen", "Sturm\nund 2 weitere"}));
    // A title's own line break stays inside its line.
    EXPECT_EQ(new_notices_notification({notice("Sturm\r\nheute"), notice("Nebel")}).text,
              "Sturm  heute\nund 1 weitere");

    // A long title is cut; the count line stays whole and the text fits the notification.
    std::string long_title;
    // A hundred 8-unit chunks give 800 units, far past the limit, with a surrogate pair in every
    // chunk.
    for (int i = 0; i < 100; ++i) long_title += "F" UE "hre" SHIP " ";
    const TrayNotification many = new_notices_notification({notice(long_title), notice("a"), notice("b")});
    EXPECT_LE(units(many.text), NOTIFICATION_TEXT_UNITS);
    // The ellipsis ends the cut title just before the count line, so only the title was shortened.
    EXPECT_TRUE(many.text.ends_with(ELLIPSIS "\nund 2 weitere")) << many.text;
    const TrayNotification one = new_notices_notification({notice(long_title)});
    EXPECT_LE(units(one.text), NOTIFICATION_TEXT_UNITS);
    EXPECT_TRUE(one.text.ends_with(ELLIPSIS));
}

TEST(TrayNoticeTexts, FailingTipFitsTheTooltip) {
    EXPECT_EQ(failing_tray_tip("2026-12-15 06:00:00"),
              "QUARN Rudad Evuro Lite - Pr" UE "fung fehlgeschlagen seit 2026-12-15 06:00:00");
    // Two hundred digits overflow the tooltip; the result must fill it exactly, ellipsis included.
    const std::string tip = failing_tray_tip(std::string(200, '9'));
    EXPECT_EQ(units(tip), TRAY_TIP_UNITS);
    EXPECT_TRUE(tip.ends_with(ELLIPSIS));
}

// One check pass: 'F' failed, 'S' succeeded; what the watch asked for after it.
struct Expected {
    // run_passes treats any letter other than 'F' as a success.
    char pass;
    std::string log;  // "" when nothing
    std::string tip;
    std::string title;
};

// Each run starts from a fresh FailureWatch, and its passes fall one minute apart from 06:00:00.
void run_passes(std::int64_t threshold, const std::vector<Expected>& passes) {
    FailureWatch watch;
    int minute = 0;
    for (const Expected& pass : passes) {
        SCOPED_TRACE("threshold " + std::to_string(threshold) + ", pass " + std::to_string(minute));
        // The single-digit minute keeps the time well-formed only for passes 0 to 9, so a run
        // holds at most ten passes.
        const std::string at = "2026-12-15 06:0" + std::to_string(minute++) + ":00";
        const FailureWatch::Step step = pass.pass == 'F'
                                            ? watch.failed(at, "HTTP-Status 500 (Internal Server Error) bei http://x/", threshold)
                                            : watch.succeeded(at);
        EXPECT_EQ(step.log.value_or(""), pass.log);
        EXPECT_EQ(step.tip.value_or(""), pass.tip);
        EXPECT_EQ(step.notification ? step.notification->title : "", pass.title);
    }
}

TEST(FailureWatchTest, AnnouncesOnceAtTheThresholdAndOnceOnRecovery) {
    const std::string failing_tip = "QUARN Rudad Evuro Lite - Pr" UE "fung fehlgeschlagen seit 2026-12-15 06:00:00";
    // At threshold 3 the third failure in a row announces the episode, dated from its first
    // failure; recovery reports all four failures and restores the plain tooltip.
    run_passes(3, {{'F', "", "", ""},
                   {'F', "", "", ""},
                   {'F', "CHECK_FAILING since=2026-12-15 06:00:00 count=3", failing_tip, "QUARN-Seite nicht erreichbar"},
                   {'F', "", "", ""},  // the same episode: nothing again
                   {'S', "CHECK_RECOVERED failures=4", "QUARN Rudad Evuro Lite", "QUARN-Seite wieder erreichbar"},
                   {'S', "", "", ""},
                   // A new episode starts its own count and time.
                   {'F', "", "", ""},
                   {'F', "", "", ""},
                   {'S', "", "", ""},  // below the threshold: ends silently
                   {'F', "", "", ""}});
    // Threshold 1 announces the first failure at once; after recovery at 06:02, the failure at
    // 06:03 opens a new episode with its own time.
    run_passes(1, {{'F', "CHECK_FAILING since=2026-12-15 06:00:00 count=1", failing_tip, "QUARN-Seite nicht erreichbar"},
                   {'F', "", "", ""},
                   {'S', "CHECK_RECOVERED failures=2", "QUARN Rudad Evuro Lite", "QUARN-Seite wieder erreichbar"},
                   {'F', "CHECK_FAILING since=2026-12-15 06:03:00 count=1",
                    "QUARN Rudad Evuro Lite - Pr" UE "fung fehlgeschlagen seit 2026-12-15 06:03:00",
                    "QUARN-Seite nicht erreichbar"}});
    // Threshold 0 announces neither a failure nor a recovery.
    run_passes(0, {{'F', "", "", ""}, {'F', "", "", ""}, {'F', "", "", ""}, {'F', "", "", ""}, {'S', "", "", ""}});
}

TEST(FailureWatchTest, NotificationTextsCarryTheEpisodeAndTheLastError) {
    FailureWatch watch;
    watch.failed("2026-12-15 06:00:00", "first", 2);
    // The text counts both failures and dates them from the first, but shows only the latest
    // error, its line break turned into a space.
    const auto failing = watch.failed("2026-12-15 06:10:00", "HTTP-Status 500\nbei http://x/", 2);
    ASSERT_TRUE(failing.notification);
    EXPECT_EQ(failing.notification->text,
              "Seit 2026-12-15 06:00:00 sind 2 Pr" UE "fungen fehlgeschlagen.\nHTTP-Status 500 bei http://x/");
    const auto recovered = watch.succeeded("2026-12-15 06:20:00");
    ASSERT_TRUE(recovered.notification);
    EXPECT_EQ(recovered.notification->text, "Letzte Pr" UE "fung: 2026-12-15 06:20:00");

    // A very long error is cut at the end; the sentence before it stays whole.
    FailureWatch other;
    const auto cut = other.failed("2026-12-15 07:00:00", std::string(400, 'e'), 1);
    ASSERT_TRUE(cut.notification);
    EXPECT_EQ(units(cut.notification->text), NOTIFICATION_TEXT_UNITS);
    EXPECT_TRUE(cut.notification->text.starts_with("Seit 2026-12-15 07:00:00 sind 1 Pr" UE "fungen fehlgeschlagen.\neee"));
    EXPECT_TRUE(cut.notification->text.ends_with("e" ELLIPSIS));
}

}  // namespace
}  // namespace quarn
