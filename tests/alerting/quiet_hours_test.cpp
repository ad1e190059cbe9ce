/*
 * Checks quiet-hours rules: when a window given as two clock-time strings is active, and how long
 * it has left to run. The first test drives `make_quiet_hours`, `in_quiet_hours` and
 * `time_until_quiet_hours_end` through a table of windows and moments. The second test reads the
 * same settings from a `MemorySettingsStore` with `read_quiet_hours`.
 */
#include "alerting/quiet_hours.h"

#include <gtest/gtest.h>

#include <string>

namespace quarn {
namespace {

using namespace std::chrono_literals;

// Pins the date so that only the time of day varies from case to case. Seconds and microseconds
// default to zero.
LocalTime at(int hour, int minute, int second = 0, int microsecond = 0) {
    return LocalTime{2026, 5, 25, hour, minute, second, microsecond};
}

TEST(QuietHours, WhenItIsQuietAndHowLongItLasts) {
    // `quiet` is the expected answer of `in_quiet_hours`. `left` is the time until the window
    // ends, and it is zero whenever the moment is outside the window.
    const struct {
        const char* start;
        const char* end;
        LocalTime now;
        bool quiet;
        std::chrono::milliseconds left;
    } cases[] = {
        // Across midnight: the start minute belongs to it, the end minute does not.
        {"22:00", "06:30", at(21, 59, 59, 999999), false, 0ms},
        {"22:00", "06:30", at(22, 0), true, 8h + 30min},
        {"22:00", "06:30", at(23, 59, 59), true, 6h + 30min + 1s},
        {"22:00", "06:30", at(0, 0), true, 6h + 30min},
        {"22:00", "06:30", at(6, 29, 59, 500000), true, 500ms},
        {"22:00", "06:30", at(6, 29, 59, 999999), true, 1ms},  // rounded up: a timer fires after it
        {"22:00", "06:30", at(6, 30), false, 0ms},
        {"22:00", "06:30", at(12, 0), false, 0ms},
        // Within one day.
        {"13:00", "14:00", at(12, 59), false, 0ms},
        {"13:00", "14:00", at(13, 0), true, 1h},
        {"13:00", "14:00", at(13, 59, 30), true, 30s},
        {"13:00", "14:00", at(14, 0), false, 0ms},
        // One minute, and all day but one minute.
        {"7:05", "07:06", at(7, 5, 10), true, 50s},
        {"07:06", "07:05", at(7, 5, 10), false, 0ms},
        {"07:06", "07:05", at(7, 6), true, 23h + 59min},
        // Off: equal, missing or unusable.
        {"22:00", "22:00", at(22, 0), false, 0ms},
        {"", "06:30", at(3, 0), false, 0ms},
        {"22:00", "6.30", at(3, 0), false, 0ms},
        {"24:00", "06:30", at(3, 0), false, 0ms},
        {" 22:00 ", "\t06:30", at(3, 0), true, 3h + 30min},
    };
    for (const auto& c : cases) {
        // The microseconds are appended separately, so cases that differ only below one second can
        // still be told apart when they fail.
        SCOPED_TRACE(std::string(c.start) + "-" + c.end + " at " + format_timestamp(c.now) + "." +
                     std::to_string(c.now.microsecond));
        const QuietHours quiet = make_quiet_hours(c.start, c.end);
        EXPECT_EQ(in_quiet_hours(quiet, c.now), c.quiet);
        // Trace for 22:00–06:30 at 23:59:59: one second to midnight plus 6h30min gives 6h + 30min
        // + 1s.
        EXPECT_EQ(time_until_quiet_hours_end(quiet, c.now), c.left);
    }
}

TEST(QuietHours, ReadFromTheSettingsKey) {
    MemorySettingsStore store;
    // An empty store gives a default-constructed `QuietHours`.
    EXPECT_EQ(read_quiet_hours(store), QuietHours{});
    store.reg_set("QuietHoursStart", "22:00");
    EXPECT_FALSE(read_quiet_hours(store).enabled);  // no end
    store.reg_set("QuietHoursEnd", "06:30");
    // Start and end are held as minutes after midnight: 22*60 = 1320 and 6*60+30 = 390. The
    // hold-push flag defaults to false.
    EXPECT_EQ(read_quiet_hours(store), (QuietHours{true, 22 * 60, 6 * 60 + 30, false}));
    // The DWORD 1 counts as true. The strings "0" and "ja" below both count as false.
    store.reg_set("QuietHoursHoldPush", 1, REG_TYPE_DWORD);
    EXPECT_TRUE(read_quiet_hours(store).hold_push);
    store.reg_set("QuietHoursHoldPush", "0");
    EXPECT_FALSE(read_quiet_hours(store).hold_push);
    store.reg_set("QuietHoursHoldPush", "ja");
    EXPECT_FALSE(read_quiet_hours(store).hold_push);
    // A clock time stored as a number is no clock time.
    store.reg_set("QuietHoursEnd", 630, REG_TYPE_DWORD);
    EXPECT_FALSE(read_quiet_hours(store).enabled);
}

}  // namespace
}  // namespace quarn
