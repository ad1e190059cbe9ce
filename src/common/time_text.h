#pragma once
// Local-time stamps.

#include <chrono>
#include <string>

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

}  // namespace quarn
