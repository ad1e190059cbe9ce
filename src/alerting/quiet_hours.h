#pragma once
// The daily quiet time in which nothing is spoken: "QuietHoursStart" and "QuietHoursEnd" in the
// settings key (REG_SZ "HH:MM", local time), read at each use and never written by the program.
// It is on when both are clock times and differ; it may run across midnight (22:00 to 06:30); its
// start minute belongs to it, its end minute does not. "QuietHoursHoldPush" (REG_DWORD, 0 when
// missing) 1 holds the push messages too until the quiet time ends.
//
// Portable, no state; any thread.

#include <chrono>

#include "common/time_text.h"
#include "storage/settings_store.h"

namespace quarn {

inline constexpr int MINUTES_PER_DAY = 24 * 60;

struct QuietHours {
    bool enabled = false;
    int start_minute = 0;  // minutes since midnight, 0..1439
    int end_minute = 0;
    bool hold_push = false;

    friend bool operator==(const QuietHours&, const QuietHours&) = default;
};

// From the two clock times as the user wrote them; off unless both parse (parse_clock_time) and
// differ.
QuietHours make_quiet_hours(std::string_view start, std::string_view end, bool hold_push = false);
// A missing, unreadable or non-text start or end value gives quiet hours that are off;
// "QuietHoursHoldPush" counts when it is a whole number other than 0.
QuietHours read_quiet_hours(const SettingsStore& store);

// True when the quiet time is on and `now` falls into it.
bool in_quiet_hours(const QuietHours& quiet, const LocalTime& now);

// How long from `now` (its seconds and fractions counted) until the quiet time ends, by the wall
// clock; zero when `now` is outside it or it is off. At most a day.
std::chrono::milliseconds time_until_quiet_hours_end(const QuietHours& quiet, const LocalTime& now);

}  // namespace quarn
