#pragma once
// A UiLoop on virtual time for tests: nothing runs until the test says so, and time moves only when
// the test advances it, so a three-hour reminder series or a 15,592 s scheduler delay takes
// microseconds and always runs the same way.
//
// A timer whose due time saturates the clock (a delay near milliseconds::max()) never falls due.
//
// The thread that constructs it is its UI thread and the only one that may drive it (advance,
// run_pending, run, wait_for_posts, schedule, cancel, quit): like the real loop, it raises
// std::logic_error when another thread tries (cancel, which cannot raise, ignores such a call), so
// a worker that schedules instead of posting fails here too. post() may come from any thread. Do
// not drive it from inside one of its callables.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "common/ui_loop.h"

namespace quarn::testing {

class VirtualUiLoop final : public UiLoop {
public:
    // An empty handler means the program's own (log_tk_callback_exception).
    explicit VirtualUiLoop(UiExceptionHandler on_exception = {});

    void post(UiCallable callable) override;
    TimerId schedule(std::chrono::milliseconds delay, UiCallable callable) override;
    void cancel(TimerId id) noexcept override;
    // Runs posted callables, and when there are none jumps the clock to the next timer and runs it;
    // with neither, waits (in real time) for a post from another thread. Returns after quit().
    void run() override;
    void quit() override;

    // Virtual time since the loop was made.
    std::chrono::milliseconds now() const;

    // Moves the clock forward by `duration` (negative counts as zero), running everything that
    // falls due on the way in time order: first the posted callables, then each timer at its due
    // time, followed by whatever it posted; timers due together in the order they were scheduled.
    // Callables scheduled on the way run too when they fall due before the end. Returns the number
    // of callables run.
    std::size_t advance(std::chrono::milliseconds duration);

    // Runs the posted callables (also those they post), never a timer. Returns how many ran.
    std::size_t run_pending();

    // Waits in real time until at least `count` posted callables are waiting to run; false when
    // `real_timeout` passed first. For handing over from worker threads without sleeping.
    bool wait_for_posts(std::size_t count, std::chrono::milliseconds real_timeout);

    std::size_t pending_post_count() const;
    std::size_t pending_timer_count() const;
    // The virtual time at which the next timer falls due, if one is pending.
    std::optional<std::chrono::milliseconds> next_timer_due() const;
    // Whether quit() was called since the last return of run().
    bool quit_requested() const;

private:
    // Timers ordered by due time, then by id, which counts up: equal due times keep scheduling order.
    using TimerKey = std::pair<std::chrono::milliseconds, std::uint64_t>;

    // Raises std::logic_error unless called on the loop's own thread.
    void require_ui_thread(const char* operation) const;
    UiCallable take_next_post();
    UiCallable take_timer_due_by(std::chrono::milliseconds limit);

    mutable std::mutex mutex_;
    std::condition_variable posted_changed_;
    std::deque<UiCallable> posted_;
    std::map<TimerKey, UiCallable> timers_;
    std::map<std::uint64_t, std::chrono::milliseconds> due_of_timer_;
    std::chrono::milliseconds now_{0};
    std::uint64_t last_timer_id_ = 0;
    bool quit_requested_ = false;
    const std::thread::id ui_thread_ = std::this_thread::get_id();
};

}  // namespace quarn::testing
