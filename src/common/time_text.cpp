/*
 * Converts a system_clock instant into broken-down local time, renders it in three fixed digit
 * layouts, and parses a clock time into minutes since midnight. The formatters take a LocalTime,
 * so to_local_time or local_now runs first; now_text chains the two.
 */
#include "common/time_text.h"

#include <cstdio>
#include <ctime>

namespace quarn {

LocalTime to_local_time(std::chrono::system_clock::time_point when) {
    using namespace std::chrono;
    // Flooring rather than truncating keeps when - seconds within [0, 1 s) even before the epoch,
    // so the microsecond field is never negative.
    const auto seconds = floor<std::chrono::seconds>(when);
    const std::time_t t = system_clock::to_time_t(seconds);
    std::tm tm{};
#if defined(_WIN32)
    // The reentrant variants fill the caller's tm rather than a shared static buffer, so threads
    // may call this at the same time.
    localtime_s(&tm, &t);
#else
    localtime_r(&t, &tm);
#endif
    // std::tm counts years from 1900 and months from 0, so 1900 and 1 are added to give calendar
    // values.
    return LocalTime{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min,
                     tm.tm_sec,
                     static_cast<int>(duration_cast<microseconds>(when - seconds).count())};
}

LocalTime local_now() { return to_local_time(std::chrono::system_clock::now()); }

std::string format_timestamp(const LocalTime& t) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d %02d:%02d:%02d", t.year, t.month, t.day,
                  t.hour, t.minute, t.second);
    return buffer;
}

std::string format_file_stamp(const LocalTime& t) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%04d%02d%02d-%02d%02d%02d", t.year, t.month, t.day, t.hour,
                  t.minute, t.second);
    return buffer;
}

std::string format_compact_micro(const LocalTime& t) {
    char buffer[40];
    std::snprintf(buffer, sizeof buffer, "%04d%02d%02d%02d%02d%02d%06d", t.year, t.month, t.day,
                  t.hour, t.minute, t.second, t.microsecond);
    return buffer;
}

std::string now_text() { return format_timestamp(local_now()); }

std::optional<int> parse_clock_time(std::string_view text) {
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    const auto colon = text.find(':');
    // One or two digits before the colon and exactly two after: "  7:05 " trims to "7:05", with
    // the colon at 1 and a size of 4, and yields 7*60+5 = 425, while "7:5" and "123:45" fail.
    if (colon == std::string_view::npos || colon < 1 || colon > 2 || text.size() != colon + 3)
        return std::nullopt;
    int hour = 0;
    int minute = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (i == colon) continue;
        if (text[i] < '0' || text[i] > '9') return std::nullopt;
        int& field = i < colon ? hour : minute;
        field = field * 10 + (text[i] - '0');
    }
    if (hour > 23 || minute > 59) return std::nullopt;
    return hour * 60 + minute;
}

}  // namespace quarn
