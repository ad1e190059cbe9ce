#pragma once
// Local-time stamps.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace quarn {

struct LocalTime {
    int year, month, day, hour, minute, second, microsecond;
};

LocalTime to_local_time(std::chrono::system_clock::time_point when);
LocalTime local_now();

// "%Y-%m-%d %H:%M:%S", the stamp of documents, log and user interface.
std::string now_text();
std::string format_timestamp(const LocalTime& t);
// "%Y%m%d-%H%M%S", for file names.
std::string format_file_stamp(const LocalTime& t);
// "%Y%m%d%H%M%S%f": 20 digits, microseconds included.
std::string format_compact_micro(const LocalTime& t);

// A time of day "H:MM" or "HH:MM" (00:00 to 23:59, blanks around it allowed) as minutes since
// midnight; no value for anything else.
std::optional<int> parse_clock_time(std::string_view text);

}  // namespace quarn
