/*
 * Works out the randomised wait before each check pass and fetches one pass: the list page, then
 * each notice's detail page. Every fetch in a pass shares one deadline and one byte budget, and
 * any error abandons the whole pass. filter_change narrows a detected change to the notices that
 * pass the notice filter. StopEvent lets a waiting loop be woken at once when a stop is requested.
 */
#include "app/check_cycle.h"

#include <algorithm>
#include <limits>

#include "common/error.h"
#include "common/utf8.h"
#include "monitor/change.h"
#include "monitor/parse.h"
#include "storage/config.h"
#include "storage/log.h"

namespace quarn {

std::pair<std::int64_t, std::int64_t> randomized_interval_seconds(std::int64_t interval_minutes,
                                                                  std::mt19937_64& random) {
    constexpr std::int64_t FLOOR_SECONDS = MIN_INTERVAL_MINUTES * 60;
    // Far beyond any real interval, and small enough that base + limit cannot overflow.
    constexpr std::int64_t MAX_MINUTES = std::numeric_limits<std::int64_t>::max() / 120;
    // A negative interval clamps to 0 and then rises to the floor, so the base is never below
    // MIN_INTERVAL_MINUTES minutes.
    const std::int64_t base =
        std::max(FLOOR_SECONDS, std::clamp<std::int64_t>(interval_minutes, 0, MAX_MINUTES) * 60);
    // At least 1, so the jitter range is never empty, even for small bases.
    const std::int64_t limit = std::max<std::int64_t>(1, base / JITTER_DIVISOR);
    const std::int64_t jitter = std::uniform_int_distribution<std::int64_t>(-limit, limit)(random);
    // Negative jitter can be cut off by the floor; the returned jitter is the one drawn, not the
    // one applied.
    return {std::max(FLOOR_SECONDS, base + jitter), jitter};
}

namespace {

std::string mebibytes(std::size_t bytes) { return std::to_string(bytes >> 20) + " MiB"; }

// `text` cut to at most `max_bytes` on a code-point boundary, the mark after it, when it is longer.
void cut_detail(std::string& text, std::size_t max_bytes) {
    if (text.size() <= max_bytes) return;
    // When the mark is as long as max_bytes or longer, nothing of the text is kept and only the
    // mark remains.
    const std::size_t room = max_bytes > CHECK_DETAIL_CUT_MARK.size() ? max_bytes - CHECK_DETAIL_CUT_MARK.size() : 0;
    // Cutting on a code-point boundary keeps a multi-byte character from being split.
    text.resize(utf8_prefix_length(text, room));
    text += CHECK_DETAIL_CUT_MARK;
}

}  // namespace

PassNotices fetch_pass_notices(HttpClient& http, const std::string& list_url, const std::string& base_url,
                               const CheckPassLimits& limits,
                               const std::function<std::chrono::steady_clock::time_point()>& clock) {
    using namespace std::chrono;
    // An empty clock falls back to the steady clock.
    const auto now = [&clock] { return clock ? clock() : steady_clock::now(); };
    const steady_clock::time_point start = now();
    const auto deadline_seconds = duration_cast<seconds>(limits.deadline).count();
    std::size_t pages = 0;
    std::size_t bytes = 0;
    const auto past_deadline = [&] {
        return Error("TimeoutError", "Zeitlimit von " + std::to_string(deadline_seconds) +
                                         " s fuer die ganze Pruefung ueberschritten (" + std::to_string(pages) +
                                         " Seiten gelesen).");
    };
    const auto fetch_page = [&](const std::string& url) {
        const steady_clock::duration left = limits.deadline - (now() - start);
        if (left <= steady_clock::duration::zero()) throw past_deadline();
        // Near the end of the pass, a fetch may take only the time that is left.
        const auto left_seconds = duration_cast<seconds>(left).count();
        // With 0.5 s left, left_seconds is 0 and the fetch still gets 1 s; long passes are capped
        // at the per-page limit.
        const int timeout = static_cast<int>(std::clamp<std::int64_t>(
            left_seconds / FETCH_DEADLINE_FACTOR, 1, CHECK_PAGE_TIMEOUT_SECONDS));
        std::string page = http.fetch(url, timeout);
        ++pages;
        // Checked again after the fetch, because a fetch can run past the deadline. The page is
        // counted first, so the message includes it.
        if (now() - start > limits.deadline) throw past_deadline();
        bytes += page.size();
        // The budget adds up across the list page and all detail pages, not per page.
        if (bytes > limits.max_bytes) {
            throw Error("FetchError", "Die Seiten dieser Pruefung sind zusammen groesser als " +
                                          mebibytes(limits.max_bytes) + " (" + std::to_string(pages) +
                                          " Seiten gelesen).");
        }
        return page;
    };

    PassNotices pass;
    pass.notices = parse_list_in_page_order(fetch_page(list_url), base_url);
    if (pass.notices.empty()) throw Error("CheckError", "Keine sichtbaren Meldungen gefunden.");
    if (pass.notices.size() > limits.max_notices) {
        append_log("CHECK_NOTICES_CUT found=" + std::to_string(pass.notices.size()) +
                   " kept=" + std::to_string(limits.max_notices));
        // The cut happens before sorting, so the notices dropped are the last ones on the page,
        // not the oldest.
        pass.notices.resize(limits.max_notices);  // the page's first ones
    }
    // The page order is recorded before sorting newest first, which would otherwise lose it.
    pass.page_order = page_order_of(pass.notices);
    sort_newest_first(pass.notices);
    for (NoticeItem& notice : pass.notices) {
        std::string detail = parse_detail(fetch_page(notice.url));
        cut_detail(detail, limits.max_detail_bytes);
        notice.detail = std::move(detail);
    }
    return pass;
}

// The flag is written under the lock, so a waiter cannot miss it between its check and its wait.
// Waiters are woken after the lock is released.
void StopEvent::set() {
    {
        const std::lock_guard lock(mutex_);
        set_ = true;
    }
    changed_.notify_all();
}

bool StopEvent::is_set() const {
    const std::lock_guard lock(mutex_);
    return set_;
}

// Returns how many changed notices were dropped. With 3 changed and 2 previous items, the previous
// items are left as they were.
std::size_t filter_change(const NoticeFilter& filter, CheckChanged& change) {
    if (!filter.active()) return 0;
    const std::size_t before = change.changed_items.size();
    // The previous versions go with their notices only when there is one for each.
    const bool paired = change.previous_items.size() == change.changed_items.size();
    std::vector<NoticeItem> changed;
    std::vector<std::optional<NoticeItem>> previous;
    for (std::size_t i = 0; i < change.changed_items.size(); ++i) {
        const std::optional<NoticeItem> replaced = paired ? change.previous_items[i] : std::nullopt;
        if (!changed_notice_passes(filter, change.changed_items[i], replaced)) continue;
        changed.push_back(std::move(change.changed_items[i]));
        if (paired) previous.push_back(replaced);
    }
    change.changed_items = std::move(changed);
    if (paired) change.previous_items = std::move(previous);
    // Withdrawn notices are judged by themselves alone, with no previous version.
    std::erase_if(change.withdrawn_items, [&filter](const NoticeItem& item) { return !notice_passes(filter, item); });
    return before - change.changed_items.size();
}

bool StopEvent::wait_for(std::chrono::seconds timeout) const {
    using namespace std::chrono;
    constexpr seconds STEP = hours(24);
    std::unique_lock lock(mutex_);
    // A negative timeout counts as zero, so the current state comes back at once.
    seconds left = std::max(timeout, seconds(0));
    while (!set_ && left > seconds(0)) {
        // Waiting in steps of at most a day keeps now() + step in range for any timeout; the
        // predicate absorbs spurious wakeups.
        const seconds step = std::min(left, STEP);
        if (changed_.wait_until(lock, steady_clock::now() + step, [this] { return set_; })) break;
        left -= step;
    }
    return set_;
}

}  // namespace quarn
