#pragma once
// The pieces of the check cycle that stand apart from the controller: the randomized delay, the
// outcome a check pass hands to the UI thread, and the stop event the scheduler waits on.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <random>
#include <string_view>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "alerting/notice_filter.h"
#include "monitor/fetch.h"
#include "monitor/notice.h"

namespace quarn {

inline constexpr std::int64_t JITTER_DIVISOR = 8;
inline constexpr std::chrono::milliseconds STARTUP_CHECK_DELAY{1000};
inline constexpr int CHECK_PAGE_TIMEOUT_SECONDS = 30;

// Bounds of one whole check pass, whatever the site sends. A pass reads the list page and then
// every notice's detail page, one after the other; each fetch has its own limits (fetch.h), but
// the number of pages comes from the site.
// - The whole pass must end within CHECK_PASS_DEADLINE, several times what a full page of notices
//   needs even on a slow line; near its end each fetch gets only the time that is left.
// - All its pages together may bring CHECK_PASS_MAX_BYTES.
// - A list yields at most CHECK_PASS_MAX_NOTICES notices (a real page shows twelve); the rest are
//   left out and logged ("CHECK_NOTICES_CUT found=... kept=...").
// - A notice's text is kept up to CHECK_DETAIL_MAX_BYTES (cut on a character boundary, ending in
//   CHECK_DETAIL_CUT_MARK), so that the state and the archive cannot grow without end.
inline constexpr std::chrono::seconds CHECK_PASS_DEADLINE{600};
inline constexpr std::size_t CHECK_PASS_MAX_BYTES = std::size_t{64} << 20;
inline constexpr std::size_t CHECK_PASS_MAX_NOTICES = 100;
inline constexpr std::size_t CHECK_DETAIL_MAX_BYTES = 64 * 1024;
inline constexpr std::string_view CHECK_DETAIL_CUT_MARK = "\n[\xE2\x80\xA6 Text gek\xC3\xBCrzt]";

struct CheckPassLimits {
    std::chrono::steady_clock::duration deadline = CHECK_PASS_DEADLINE;
    std::size_t max_bytes = CHECK_PASS_MAX_BYTES;
    std::size_t max_notices = CHECK_PASS_MAX_NOTICES;
    std::size_t max_detail_bytes = CHECK_DETAIL_MAX_BYTES;
};

// What one pass read: the notices, newest first, and their addresses in the page's own order.
struct PassNotices {
    std::vector<NoticeItem> notices;
    std::vector<std::string> page_order;
};

// The notices of one pass: the list page at `list_url` (links resolved against `base_url`) and
// each notice's detail text, within `limits`. Raises quarn::Error with a German one-line reason
// when the list or a page cannot be read, the list shows no notice ("CheckError"), the pass runs
// past its deadline ("TimeoutError") or its pages grow past the byte budget ("FetchError").
// `clock` measures the deadline (empty: the steady clock). Blocks: worker threads only.
PassNotices fetch_pass_notices(HttpClient& http, const std::string& list_url,
                              const std::string& base_url, const CheckPassLimits& limits = {},
                              const std::function<std::chrono::steady_clock::time_point()>& clock = {});

// (delay, jitter) in seconds: the interval (at least 10 minutes) spread by a uniform jitter of up to
// an eighth of it, the delay never below 600 s. The jitter is reported as drawn, also when the floor
// cut the delay. Any interval the settings can hold is accepted; no arithmetic overflows.
std::pair<std::int64_t, std::int64_t> randomized_interval_seconds(std::int64_t interval_minutes,
                                                                  std::mt19937_64& random);

// What a check pass posts to the UI thread, exactly one per pass.
struct CheckChanged {
    std::vector<NoticeItem> changed_items;  // new or changed notices, possibly none
    // What the push message tells besides them: for each of changed_items, in order, the stored
    // notice with the same address that it replaces (no value for a new notice), and the stored
    // notices whose address is gone from the list. A mere reordering leaves all three empty.
    std::vector<std::optional<NoticeItem>> previous_items{};
    std::vector<NoticeItem> withdrawn_items{};
    std::string fingerprint{};  // of the new list
};
// Leaves in `change` only what concerns the user by `filter` (changed_notice_passes for the new and
// changed notices, their previous versions kept beside them; notice_passes for the withdrawn ones,
// by their stored version) and returns how many of the new and changed notices it took out (the
// ones that would have been announced). An inactive filter changes nothing.
std::size_t filter_change(const NoticeFilter& filter, CheckChanged& change);

struct CheckUnchanged {
    std::string checked_at;
    bool differs_from_acknowledged = false;
};
struct CheckFailed {
    std::string error;  // the failure's one-line message
};
using CheckOutcome = std::variant<CheckChanged, CheckUnchanged, CheckFailed>;

// Set once, never cleared; waitable from any thread.
class StopEvent {
public:
    void set();
    bool is_set() const;
    // Waits until the event is set or `timeout` has passed; true when it is set. Waits of any length
    // go in steps of at most a day, so no clock arithmetic can overflow and nothing spins.
    bool wait_for(std::chrono::seconds timeout) const;

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    bool set_ = false;
};

}  // namespace quarn
