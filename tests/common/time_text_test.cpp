/*
 * Checks the three stamp formats built from one LocalTime, the shape of now_text, the microsecond
 * range of local_now, and parse_clock_time.
 */
#include "common/time_text.h"

#include <gtest/gtest.h>

#include <regex>

namespace quarn {
namespace {

TEST(TimeText, FormatsAllThreeStamps) {
    const LocalTime t{2026, 5, 25, 7, 4, 9, 42};
    EXPECT_EQ(format_timestamp(t), "2026-05-25 07:04:09");
    EXPECT_EQ(format_file_stamp(t), "20260525-070409");
    EXPECT_EQ(format_compact_micro(t), "20260525070409000042");
}

TEST(TimeText, NowTextHasTheDocumentForm) {
    EXPECT_TRUE(std::regex_match(now_text(), std::regex(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2})")));
    const LocalTime now = local_now();
    EXPECT_GE(now.microsecond, 0);
    EXPECT_LT(now.microsecond, 1000000);
}

}  // namespace
}  // namespace quarn

TEST(TimeText, ParsesAClockTimeOrNothing) {
    const struct {
        const char* text;
        std::optional<int> minutes;
    } cases[] = {
        {"00:00", 0},      {"0:05", 5},        {"22:00", 1320},   {" 06:30\t", 390},
        {"23:59", 1439},   {"24:00", {}},      {"12:60", {}},     {"123:00", {}},
        {"12:5", {}},      {"12:345", {}},     {":30", {}},       {"12.30", {}},
        {"", {}},          {"1a:00", {}},      {"-1:00", {}},     {"12:00 Uhr", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // Minutes are hours times 60 plus minutes, so 06:30 gives 390; surrounding white space is
        // allowed, but hour 24, minute 60, a one-digit minute or trailing text give no value.
        EXPECT_EQ(quarn::parse_clock_time(c.text), c.minutes);
    }
}
