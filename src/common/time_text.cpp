#include "common/time_text.h"

#include <cstdio>
#include <ctime>

namespace quarn {

LocalTime to_local_time(std::chrono::system_clock::time_point when) {
    using namespace std::chrono;
    const auto seconds = floor<std::chrono::seconds>(when);
    const std::time_t t = system_clock::to_time_t(seconds);
    std::tm tm{};
#if defined(_WIN32)
    localtime_s(&tm, &t);
#else
    localtime_r(&t, &tm);
#endif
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

}  // namespace quarn
