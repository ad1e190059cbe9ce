#pragma once
// One notice of the ferry operator's list page.

#include <compare>
#include <optional>
#include <string>
#include <vector>

#include "common/json.h"

namespace quarn {

struct NoticeItem {
    std::string date;      // as the page shows it, normally "dd.mm.yyyy"
    std::string time;      // normally "HH:MM"
    std::string category;  // empty when the notice has none
    std::string title;     // always one line
    std::string url;       // absolute address of the detail page
    // The detail page's text, lines separated by LF. Only the records that parse_list returns lack
    // it; the check pass fills it before anything is compared or stored.
    std::optional<std::string> detail;

    bool operator==(const NoticeItem&) const = default;
};

// JSON object with the keys in the order date, time, category, title, url, detail (detail only when
// present).
Json to_json(const NoticeItem& item);
// Reads a stored notice; a missing or non-string field reads as empty text, a missing detail as
// absent.
NoticeItem notice_from_json(const Json& object);
Json to_json(const std::vector<NoticeItem>& items);

}  // namespace quarn
