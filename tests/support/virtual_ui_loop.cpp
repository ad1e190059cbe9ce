/*
 * Implements the virtual UI loop. Posts wait in a queue, and timers wait in a map ordered by (due
 * time, id), with a second map from id to due time so that cancel can find a timer's key. advance
 * and run alternate between draining every post and taking the earliest timer, moving the virtual
 * clock to that timer's due time before running it. All shared state is behind one mutex, and each
 * callable runs after the lock is released.
 */
#include "support/virtual_ui_loop.h"

#include "storage/exception_log.h"

#include <algorithm>
#include <stdexcept>
#include <string>

namespace quarn::testing {
namespace {

using std::chrono::milliseconds;

// A delay that reaches the end of the clock: the timer stays pending and never falls due, not even
// when run() finds nothing else to do.
constexpr milliseconds NEVER = milliseconds::max();

// Clamps instead of overflowing: with now = 5000 ms and a delay of milliseconds::max(), the result
// is NEVER; a zero or negative delay falls due at once.
milliseconds saturating_add(milliseconds now, milliseconds delay) {
    if (delay <= milliseconds::zero()) return now;
    if (delay > NEVER - now) return NEVER;
    return now + delay;
}

}  // namespace

// An empty handler is replaced by one that logs the exception, so the base loop always gets a
// callable.
VirtualUiLoop::VirtualUiLoop(UiExceptionHandler on_exception)
    : UiLoop(on_exception ? std::move(on_exception) : UiExceptionHandler([](std::exception_ptr error) {
          log_tk_callback_exception(std::move(error));
      })) {}

void VirtualUiLoop::require_ui_thread(const char* operation) const {
    if (std::this_thread::get_id() != ui_thread_) {
        throw std::logic_error(std::string(operation) + ": only the loop's own thread may call it");
    }
}

void VirtualUiLoop::post(UiCallable callable) {
    require_callable(callable, "post");
    {
        std::lock_guard lock(mutex_);
        // The lock is released before notify_all, which wakes run() or wait_for_posts waiting on
        // another thread.
        posted_.push_back(std::move(callable));
    }
    posted_changed_.notify_all();
}

TimerId VirtualUiLoop::schedule(milliseconds delay, UiCallable callable) {
    require_ui_thread("schedule");
    require_callable(callable, "schedule");
    std::lock_guard lock(mutex_);
    // Ids count up, so two timers scheduled at now = 1000 ms with 500 ms each get the keys (1500,
    // 1) and (1500, 2) and run in that order.
    const std::uint64_t id = ++last_timer_id_;
    const milliseconds due = saturating_add(now_, delay);
    timers_.emplace(TimerKey{due, id}, std::move(callable));
    due_of_timer_.emplace(id, due);
    return TimerId{id};
}

void VirtualUiLoop::cancel(TimerId id) noexcept {
    if (std::this_thread::get_id() != ui_thread_) return;
    UiCallable dropped;  // destroyed after the lock is released: its captures may post
    std::lock_guard lock(mutex_);
    const auto found = due_of_timer_.find(id.value);
    // An id that already ran, was cancelled or was never issued is not in the map, so the call
    // does nothing.
    if (found == due_of_timer_.end()) return;
    // due_of_timer_ and timers_ always hold the same ids, so this lookup finds the entry.
    const auto timer = timers_.find(TimerKey{found->second, id.value});
    dropped = std::move(timer->second);
    timers_.erase(timer);
    due_of_timer_.erase(found);
}

void VirtualUiLoop::quit() {
    require_ui_thread("quit");
    std::lock_guard lock(mutex_);
    quit_requested_ = true;
}

bool VirtualUiLoop::quit_requested() const {
    std::lock_guard lock(mutex_);
    return quit_requested_;
}

milliseconds VirtualUiLoop::now() const {
    std::lock_guard lock(mutex_);
    return now_;
}

UiCallable VirtualUiLoop::take_next_post() {
    std::lock_guard lock(mutex_);
    if (posted_.empty()) return {};
    UiCallable next = std::move(posted_.front());
    posted_.pop_front();
    return next;
}

UiCallable VirtualUiLoop::take_timer_due_by(milliseconds limit) {
    std::lock_guard lock(mutex_);
    if (timers_.empty()) return {};
    const auto first = timers_.begin();
    const auto [due, id] = first->first;
    // A timer at NEVER is never taken, so it stays pending for good.
    if (due > limit || due == NEVER) return {};
    // The max keeps the clock from moving backwards.
    now_ = std::max(now_, due);
    UiCallable next = std::move(first->second);
    timers_.erase(first);
    due_of_timer_.erase(id);
    return next;
}

std::size_t VirtualUiLoop::run_pending() {
    require_ui_thread("run_pending");
    std::size_t count = 0;
    // The queue is checked again after each callable, so posts made while it runs are run in this
    // same call.
    while (UiCallable next = take_next_post()) {
        run_guarded(next);
        ++count;
    }
    return count;
}

// Example: at 0 ms, advance(10 s) with a timer at 3 s that posts X runs the waiting posts, then
// the timer with now at 3000, then X, and ends with now at 10000.
std::size_t VirtualUiLoop::advance(milliseconds duration) {
    require_ui_thread("advance");
    const milliseconds target = saturating_add(now(), duration);
    std::size_t count = 0;
    for (;;) {
        count += run_pending();
        UiCallable next = take_timer_due_by(target);
        if (!next) break;
        run_guarded(next);
        ++count;
    }
    std::lock_guard lock(mutex_);
    now_ = std::max(now_, target);
    return count;
}

void VirtualUiLoop::run() {
    require_ui_thread("run");
    for (;;) {
        UiCallable next;
        {
            std::unique_lock lock(mutex_);
            for (;;) {
                if (quit_requested_) {
                    // The flag is reset so that a later run() starts afresh.
                    quit_requested_ = false;
                    return;
                }
                if (!posted_.empty()) {
                    next = std::move(posted_.front());
                    posted_.pop_front();
                    break;
                }
                if (!timers_.empty() && timers_.begin()->first.first != NEVER) {
                    const auto first = timers_.begin();
                    now_ = std::max(now_, first->first.first);
                    due_of_timer_.erase(first->first.second);
                    next = std::move(first->second);
                    timers_.erase(first);
                    break;
                }
                // With only NEVER timers or none at all, the loop sleeps until a post; the wait
                // releases the lock meanwhile.
                posted_changed_.wait(lock);
            }
        }
        run_guarded(next);
    }
}

bool VirtualUiLoop::wait_for_posts(std::size_t count, milliseconds real_timeout) {
    std::unique_lock lock(mutex_);
    // Posts already waiting count toward `count`, not only those made after the call.
    return posted_changed_.wait_for(lock, real_timeout, [&] { return posted_.size() >= count; });
}

std::size_t VirtualUiLoop::pending_post_count() const {
    std::lock_guard lock(mutex_);
    return posted_.size();
}

std::size_t VirtualUiLoop::pending_timer_count() const {
    std::lock_guard lock(mutex_);
    return timers_.size();
}

std::optional<milliseconds> VirtualUiLoop::next_timer_due() const {
    std::lock_guard lock(mutex_);
    if (timers_.empty()) return std::nullopt;
    // This can be NEVER, which run() and advance never reach.
    return timers_.begin()->first.first;
}

}  // namespace quarn::testing
