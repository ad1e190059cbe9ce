/*
 * Turns two "HH:MM" clock times into a QuietHours range, from text or from the settings store, and
 * answers whether a local time falls in it and how long until it ends.
 */
#include "alerting/quiet_hours.h"

#include <optional>
#include <string>
#include <variant>

namespace quarn {
namespace {

std::optional<int> stored_clock_time(const SettingsStore& store, std::string_view name) {
    const std::optional<RegistryData> data = store.reg_get(name);
    // Only a text value counts; a missing value or one of another type gives no time, and so quiet
    // hours that are off.
    const std::string* text = data ? std::get_if<std::string>(&*data) : nullptr;
    if (text == nullptr) return std::nullopt;
    return parse_clock_time(*text);
}

QuietHours quiet_hours_from(std::optional<int> start, std::optional<int> end, bool hold_push) {
    QuietHours quiet;
    quiet.hold_push = hold_push;
    if (!start || !end || *start == *end) return quiet;
    quiet.enabled = true;
    quiet.start_minute = *start;
    quiet.end_minute = *end;
    return quiet;
}

int minute_of_day(const LocalTime& now) { return now.hour * 60 + now.minute; }

}  // namespace

QuietHours make_quiet_hours(std::string_view start, std::string_view end, bool hold_push) {
    return quiet_hours_from(parse_clock_time(start), parse_clock_time(end), hold_push);
}

QuietHours read_quiet_hours(const SettingsStore& store) {
    const bool hold_push = registry_whole_number(store.reg_get("QuietHoursHoldPush", std::int64_t{0})).value_or(0) != 0;
    return quiet_hours_from(stored_clock_time(store, "QuietHoursStart"), stored_clock_time(store, "QuietHoursEnd"),
                            hold_push);
}

bool in_quiet_hours(const QuietHours& quiet, const LocalTime& now) {
    if (!quiet.enabled) return false;
    const int minute = minute_of_day(now);
    // Example 22:00 to 06:30: start 1320, end 390; 23:00 (1380) and 06:29 (389) are inside, 06:30
    // (390) is not.
    if (quiet.start_minute < quiet.end_minute) return minute >= quiet.start_minute && minute < quiet.end_minute;
    return minute >= quiet.start_minute || minute < quiet.end_minute;  // across midnight
}

std::chrono::milliseconds time_until_quiet_hours_end(const QuietHours& quiet, const LocalTime& now) {
    using namespace std::chrono;
    if (!in_quiet_hours(quiet, now)) return milliseconds(0);
    // Adding a day before the modulo handles a range across midnight: at 23:00 with end 06:30,
    // (390 - 1380 + 1440) % 1440 = 450 minutes, from which the seconds already past in the current
    // minute are then taken off.
    const int minutes = (quiet.end_minute - minute_of_day(now) + MINUTES_PER_DAY) % MINUTES_PER_DAY;
    // Rounded up, so that a timer of this length fires once the quiet time is over.
    return ceil<milliseconds>(std::chrono::minutes(minutes) - seconds(now.second) - microseconds(now.microsecond));
}

}  // namespace quarn
