#pragma once
// Turns the ferry operator's list page into notices and a detail page into plain text. Pure
// functions on text; they never fail, a page without the expected markup just yields less.

#include <compare>
#include <string>
#include <string_view>
#include <vector>

#include "monitor/notice.h"

namespace quarn {

// Date and time of a notice, to the minute. The sentinel is the earliest representable time,
// 0001-01-01 00:00, which sorts after everything in a newest-first order.
struct NoticeDateTime {
    int year = 1, month = 1, day = 1, hour = 0, minute = 0;
    auto operator<=>(const NoticeDateTime&) const = default;
};
inline constexpr NoticeDateTime EARLIEST_DATETIME{};

// Plain text of an HTML fragment: every tag becomes a line break, character references are decoded,
// lines are trimmed of Unicode white space and empty ones dropped; lines are joined with LF.
std::string clean_text(std::string_view html);

// Notices of the list page, newest first (stable: page order among equal times, unreadable times
// last). Links are resolved against `base_url`.
std::vector<NoticeItem> parse_list(std::string_view html, std::string_view base_url);
// The same notices in the page's own order, and the sort that parse_list applies to them.
std::vector<NoticeItem> parse_list_in_page_order(std::string_view html, std::string_view base_url);
void sort_newest_first(std::vector<NoticeItem>& items);

// Reads "date time" as "%d.%m.%Y %H:%M"; EARLIEST_DATETIME when it does not fit or the date does not
// exist.
NoticeDateTime item_sort_datetime(const NoticeItem& item);
NoticeDateTime parse_notice_datetime(std::string_view date, std::string_view time);

// The detail text between the "Zurück zum Ticker" lines of a detail page.
std::string parse_detail(std::string_view html);

}  // namespace quarn
