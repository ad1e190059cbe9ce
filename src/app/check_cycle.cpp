#include "app/check_cycle.h"

#include <algorithm>
#include <limits>

#include "storage/config.h"

namespace quarn {

std::pair<std::int64_t, std::int64_t> randomized_interval_seconds(std::int64_t interval_minutes,
                                                                  std::mt19937_64& random) {
    constexpr std::int64_t FLOOR_SECONDS = MIN_INTERVAL_MINUTES * 60;
    // Far beyond any real interval, and small enough that base + limit cannot overflow.
    constexpr std::int64_t MAX_MINUTES = std::numeric_limits<std::int64_t>::max() / 120;
    const std::int64_t base =
        std::max(FLOOR_SECONDS, std::clamp<std::int64_t>(interval_minutes, 0, MAX_MINUTES) * 60);
    const std::int64_t limit = std::max<std::int64_t>(1, base / JITTER_DIVISOR);
    const std::int64_t jitter = std::uniform_int_distribution<std::int64_t>(-limit, limit)(random);
    return {std::max(FLOOR_SECONDS, base + jitter), jitter};
}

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
    std::erase_if(change.withdrawn_items, [&filter](const NoticeItem& item) { return !notice_passes(filter, item); });
    return before - change.changed_items.size();
}

bool StopEvent::wait_for(std::chrono::seconds timeout) const {
    using namespace std::chrono;
    constexpr seconds STEP = hours(24);
    std::unique_lock lock(mutex_);
    seconds left = std::max(timeout, seconds(0));
    while (!set_ && left > seconds(0)) {
        const seconds step = std::min(left, STEP);
        if (changed_.wait_until(lock, steady_clock::now() + step, [this] { return set_; })) break;
        left -= step;
    }
    return set_;
}

}  // namespace quarn
