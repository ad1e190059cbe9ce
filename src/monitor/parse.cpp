#include "monitor/parse.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "common/html_entities.h"
#include "common/text.h"
#include "common/url.h"
#include "common/utf8.h"

namespace quarn {
namespace {

constexpr std::string_view NAVIGATION_MARKER = "<div class=\"ajax-navigation";
constexpr std::string_view BLOCK_MARKER = "<div class=\"news-item-wrap";

constexpr std::string_view DATE_OPEN = "<div class=\"date\">";
constexpr std::string_view SPAN_OPEN = "<span>";
constexpr std::string_view SPAN_CLOSE = "</span>";
constexpr std::string_view TIME_OPEN = "<span class=\"d-none\">";
constexpr std::string_view TITLE_OPEN = "<h2 class=\"mainline\"><a href=\"";
constexpr std::string_view HREF_CLOSE = "\">";
constexpr std::string_view TITLE_CLOSE = "</a></h2>";
constexpr std::string_view CATEGORY_OPEN = "<div class=\"title\">";
constexpr std::string_view CATEGORY_CLOSE = "</div>";

constexpr bool starts_without_case(std::string_view marker) {
    const char c = marker.empty() ? 'a' : marker[0];
    return !(c >= 'a' && c <= 'z') && !(c >= 'A' && c <= 'Z');
}
static_assert(starts_without_case(BLOCK_MARKER) && starts_without_case(DATE_OPEN) &&
              starts_without_case(SPAN_CLOSE) && starts_without_case(TITLE_OPEN) &&
              starts_without_case(HREF_CLOSE) && starts_without_case(TITLE_CLOSE) &&
              starts_without_case(CATEGORY_OPEN) && starts_without_case(CATEGORY_CLOSE),
              "find_marker looks for the first byte as it is");

constexpr std::string_view TICKER_LINE = "Zur\u00fcck zum Ticker";
constexpr std::string_view SCHEDULE_LINE = "Fahrplan\u00e4nderungen";

constexpr auto NPOS = std::string_view::npos;

// ---------------------------------------------------------------------------------------------
// The three list-page patterns are fixed sequences of literals, "optional white space" and lazy
// "any text" groups, searched leftmost-first. A backtracking engine with lazy groups would try every
// start, and at each start every end of each group from the shortest on. A white-space run never
// needs to give anything back: it is followed either by a literal that starts with "<" (never white
// space) or by a group that could take the given-back white space anyway, which only makes it longer
// without letting more of the pattern match. So each run is simply the longest one, and what is left
// to decide is where each group ends. The scans below take the first end that lets the rest of the
// pattern match, and each says why a failure there also rules out every later start, so one forward
// pass per block gives the match the engine would give.
// ---------------------------------------------------------------------------------------------

struct Span {
    std::size_t begin = 0, end = 0;
    std::string_view of(std::string_view text) const { return text.substr(begin, end - begin); }
};

std::size_t skip_space(std::string_view text, std::size_t pos) {
    while (pos < text.size()) {
        std::size_t next = pos;
        if (!is_unicode_space(next_code_point(text, next))) break;
        pos = next;
    }
    return pos;
}

// Case-insensitive search for a marker. Every marker starts with "<" or "\"", which have no case, so
// memchr can jump from candidate to candidate; pages are mostly text between them.
std::size_t find_marker(std::string_view text, std::string_view marker, std::size_t from = 0) {
    const std::size_t size = marker.size();
    if (from > text.size() || text.size() - from < size) return NPOS;
    const char first = marker[0];
    const std::string_view rest = marker.substr(1);
    const char* const begin = text.data();
    const char* const last = begin + (text.size() - size);  // last possible start
    for (const char* p = begin + from; p <= last;) {
        const void* hit = std::memchr(p, first, static_cast<std::size_t>(last - p) + 1);
        if (!hit) return NPOS;
        p = static_cast<const char*>(hit);
        if (iequals_ascii(std::string_view(p + 1, size - 1), rest)) return static_cast<std::size_t>(p - begin);
        ++p;
    }
    return NPOS;
}

bool literal_at(std::string_view text, std::size_t pos, std::string_view literal) {
    return pos <= text.size() && starts_with_ascii_ci(text.substr(pos), literal);
}

// End of `begin..close` without the white space just before `close`: where a lazy group followed by
// optional white space stops.
std::size_t end_before_space(std::string_view text, std::size_t begin, std::size_t close) {
    return begin + trim_right(text.substr(begin, close - begin)).size();
}

struct DateMatch {
    Span date, time;
};

// <div class="date"> ws <span> (date) </span> ws <span class="d-none"> (time) </span>
//
// Whether a "</span>" at p can end the date group depends only on p (white space, the d-none span,
// a later "</span>"), not on where the match started. So the first start that is followed by
// ws "<span>" wins if any good "</span>" lies after its date, and the date ends at the first good
// one; when none lies after it, none lies after any later start either.
std::optional<DateMatch> match_date(std::string_view block) {
    std::size_t date_begin = NPOS;
    for (std::size_t start = find_marker(block, DATE_OPEN); start != NPOS;
         start = find_marker(block, DATE_OPEN, start + 1)) {
        const std::size_t span = skip_space(block, start + DATE_OPEN.size());
        if (literal_at(block, span, SPAN_OPEN)) {
            date_begin = span + SPAN_OPEN.size();
            break;
        }
    }
    if (date_begin == NPOS) return std::nullopt;

    for (std::size_t close = find_marker(block, SPAN_CLOSE, date_begin); close != NPOS;
         close = find_marker(block, SPAN_CLOSE, close + SPAN_CLOSE.size())) {
        const std::size_t time_open = skip_space(block, close + SPAN_CLOSE.size());
        if (!literal_at(block, time_open, TIME_OPEN)) continue;
        const std::size_t time_begin = time_open + TIME_OPEN.size();
        const std::size_t time_end = find_marker(block, SPAN_CLOSE, time_begin);
        if (time_end == NPOS) return std::nullopt;  // no later "</span>" can close a time either
        return DateMatch{{date_begin, close}, {time_begin, time_end}};
    }
    return std::nullopt;
}

struct TitleMatch {
    Span href, title;
};

// <h2 class="mainline"><a href=" (href) "> ws (title) ws </a></h2>
//
// The title group can absorb anything, so the first "\">" after the href's start ends the href
// whenever any "</a></h2>" follows it; if none does, no later "\">" or later start can do better.
// The title then ends where the white space before the first "</a></h2>" begins.
std::optional<TitleMatch> match_title(std::string_view block) {
    const std::size_t start = find_marker(block, TITLE_OPEN);
    if (start == NPOS) return std::nullopt;
    const std::size_t href_begin = start + TITLE_OPEN.size();
    const std::size_t href_end = find_marker(block, HREF_CLOSE, href_begin);
    if (href_end == NPOS) return std::nullopt;
    const std::size_t title_begin = skip_space(block, href_end + HREF_CLOSE.size());
    const std::size_t close = find_marker(block, TITLE_CLOSE, title_begin);
    if (close == NPOS) return std::nullopt;
    return TitleMatch{{href_begin, href_end}, {title_begin, end_before_space(block, title_begin, close)}};
}

// <div class="title"> ws (category) ws </div>
//
// Same shape as the title: the first start wins when any "</div>" follows its group's start.
std::optional<Span> match_category(std::string_view block) {
    const std::size_t start = find_marker(block, CATEGORY_OPEN);
    if (start == NPOS) return std::nullopt;
    const std::size_t begin = skip_space(block, start + CATEGORY_OPEN.size());
    const std::size_t close = find_marker(block, CATEGORY_CLOSE, begin);
    if (close == NPOS) return std::nullopt;
    return Span{begin, end_before_space(block, begin, close)};
}

std::optional<NoticeItem> parse_block(std::string_view block, std::string_view base_url) {
    const auto date = match_date(block);
    if (!date) return std::nullopt;
    const auto title = match_title(block);
    if (!title) return std::nullopt;
    const auto category = match_category(block);

    NoticeItem item;
    item.date = clean_text(date->date.of(block));
    item.time = clean_text(date->time.of(block));
    if (category) item.category = clean_text(category->of(block));
    item.title = clean_text(title->title.of(block));
    std::replace(item.title.begin(), item.title.end(), '\n', ' ');
    item.url = resolve_url(base_url, decode_html_entities(title->href.of(block)));
    return item;
}

// Reads one to `max_digits` ASCII digits at `pos`.
std::optional<int> read_number(std::string_view text, std::size_t& pos, std::size_t min_digits,
                               std::size_t max_digits) {
    std::size_t count = 0;
    int value = 0;
    while (count < max_digits && pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
        value = value * 10 + (text[pos] - '0');
        ++pos;
        ++count;
    }
    if (count < min_digits) return std::nullopt;
    return value;
}

bool read_char(std::string_view text, std::size_t& pos, char c) {
    if (pos >= text.size() || text[pos] != c) return false;
    ++pos;
    return true;
}

bool is_leap_year(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int days_in_month(int year, int month) {
    static constexpr int DAYS[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && is_leap_year(year) ? 29 : DAYS[month - 1];
}

}  // namespace

std::string clean_text(std::string_view html) {
    // Tags become line breaks. A tag needs at least one character before its ">", so "<>" is text;
    // once no ">" follows a "<", nothing after it can be a tag. References are decoded piece by piece
    // between the tags: a tag's line break can be no part of a reference, not even its ";", so the
    // pieces decode just as the whole text with its tags replaced would.
    std::string text;
    text.reserve(html.size());
    std::size_t text_begin = 0;  // where the text after the last tag begins
    std::size_t pos = 0;
    while (pos < html.size()) {
        const std::size_t open = html.find('<', pos);
        if (open == NPOS) break;
        const std::size_t close = html.find('>', open + 1);
        if (close == NPOS) break;
        if (close != open + 1) {
            append_decoded_html_entities(text, html.substr(text_begin, open - text_begin));
            text += '\n';
            text_begin = close + 1;
        }
        pos = close + 1;
    }
    append_decoded_html_entities(text, html.substr(text_begin));
    keep_trimmed_lines(text);
    return text;
}

std::vector<NoticeItem> parse_list_in_page_order(std::string_view html, std::string_view base_url) {
    // Everything from the pager on is the "more notices" area the site loads on demand; notices
    // there must not count, so the cut is exact and case-sensitive like the site's own markup.
    if (const std::size_t cut = html.find(NAVIGATION_MARKER); cut != NPOS) html = html.substr(0, cut);

    std::vector<NoticeItem> items;
    std::size_t begin = find_marker(html, BLOCK_MARKER);
    while (begin != NPOS) {
        const std::size_t next = find_marker(html, BLOCK_MARKER, begin + 1);
        const std::string_view block =
            html.substr(begin, next == NPOS ? html.size() - begin : next - begin);
        if (auto item = parse_block(block, base_url)) items.push_back(std::move(*item));
        begin = next;
    }
    return items;
}

void sort_newest_first(std::vector<NoticeItem>& items) {
    std::vector<std::pair<NoticeDateTime, NoticeItem>> keyed;
    keyed.reserve(items.size());
    for (auto& item : items) {
        const NoticeDateTime key = item_sort_datetime(item);
        keyed.emplace_back(key, std::move(item));
    }
    std::stable_sort(keyed.begin(), keyed.end(),
                     [](const auto& a, const auto& b) { return a.first > b.first; });
    items.clear();
    for (auto& entry : keyed) items.push_back(std::move(entry.second));
}

std::vector<NoticeItem> parse_list(std::string_view html, std::string_view base_url) {
    std::vector<NoticeItem> items = parse_list_in_page_order(html, base_url);
    sort_newest_first(items);
    return items;
}

NoticeDateTime parse_notice_datetime(std::string_view date, std::string_view time) {
    std::string text;
    text.reserve(date.size() + 1 + time.size());
    text.append(date);
    text += ' ';
    text.append(time);
    const std::string_view t = text;

    std::size_t pos = 0;
    const auto day = read_number(t, pos, 1, 2);
    if (!day || !read_char(t, pos, '.')) return EARLIEST_DATETIME;
    const auto month = read_number(t, pos, 1, 2);
    if (!month || !read_char(t, pos, '.')) return EARLIEST_DATETIME;
    const auto year = read_number(t, pos, 4, 4);
    if (!year) return EARLIEST_DATETIME;
    const std::size_t after_year = pos;
    pos = skip_space(t, pos);
    if (pos == after_year) return EARLIEST_DATETIME;
    const auto hour = read_number(t, pos, 1, 2);
    if (!hour || !read_char(t, pos, ':')) return EARLIEST_DATETIME;
    const auto minute = read_number(t, pos, 1, 2);
    if (!minute || pos != t.size()) return EARLIEST_DATETIME;

    // Year 0 is not a calendar year; the earliest time is 0001-01-01.
    if (*year < 1 || *month < 1 || *month > 12) return EARLIEST_DATETIME;
    if (*day < 1 || *day > days_in_month(*year, *month)) return EARLIEST_DATETIME;
    if (*hour > 23 || *minute > 59) return EARLIEST_DATETIME;
    return NoticeDateTime{*year, *month, *day, *hour, *minute};
}

NoticeDateTime item_sort_datetime(const NoticeItem& item) {
    return parse_notice_datetime(item.date, item.time);
}

std::string parse_detail(std::string_view html) {
    std::string cleaned = clean_text(html);
    const std::string_view text = cleaned;
    // clean_text joins with LF and leaves no other line boundary, so a line is what lies between
    // LFs. Positions below are line starts; text.size() + 1 stands for the start of the line after
    // the last one.
    const std::size_t past_last = text.size() + 1;
    const auto line_is = [text](std::size_t start, std::string_view line) {
        return text.substr(start, line.size()) == line &&
               (start + line.size() == text.size() || text[start + line.size()] == '\n');
    };
    const auto find_line = [&](std::string_view line, std::size_t from) {
        for (std::size_t at = text.find(line, from); at != NPOS; at = text.find(line, at + 1)) {
            if ((at == 0 || text[at - 1] == '\n') && line_is(at, line)) return at;
        }
        return past_last;
    };

    const std::size_t first = find_line(TICKER_LINE, 0);
    if (first == past_last) return cleaned;
    std::size_t begin = first + TICKER_LINE.size() + 1;
    const std::size_t end = begin < past_last ? find_line(TICKER_LINE, begin) : past_last;
    while (begin < end && line_is(begin, SCHEDULE_LINE)) begin += SCHEDULE_LINE.size() + 1;
    // The lines are trimmed and non-empty already, so their joined text needs no trimming.
    if (begin >= end) return {};
    return std::string(text.substr(begin, end - 1 - begin));
}

}  // namespace quarn
