/*
 * Runs one contract suite against each UiLoop implementation through a parameterized fixture, then
 * tests the virtual loop's simulated clock and its default exception handling. Each contract case
 * queues posts and timers, calls run(), and compares the recorded order of callables, with quit()
 * from a callable ending the run. The virtual cases drive time with advance() and run_pending(),
 * so they check exact virtual times without waiting.
 */
#include "common/ui_loop.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "storage/data_folder_fixture.h"
#include "storage/log.h"
#include "storage/paths.h"
#include "support/virtual_ui_loop.h"
#if defined(_WIN32)
#include "win32/ui_dispatcher.h"
#endif

namespace quarn {
namespace {

using namespace std::chrono_literals;
using std::chrono::milliseconds;
using testing::VirtualUiLoop;

// Rethrows the captured exception to read its message; anything not derived from std::exception
// gets a fixed placeholder that the throw 42 cases expect.
std::string what_of(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "(not a std::exception)";
    }
}

// ---------------------------------------------------------------------------------------------
// What every UiLoop promises, driven through run() only, so the same cases hold for the virtual
// loop here and for the Win32 loop under Wine. Delays are short real times for the Win32 loop and
// cost nothing on the virtual one; nothing here depends on how fast anything is.

struct LoopKind {
    const char* name;
    std::unique_ptr<UiLoop> (*make)(UiExceptionHandler);
    // Posts made by each of the eight workers in the many-threads case.
    int posts_per_thread;
};

// Names the row in test listings instead of a byte dump.
void PrintTo(const LoopKind& kind, std::ostream* out) { *out << kind.name; }

class UiLoopContract : public ::testing::TestWithParam<LoopKind> {
protected:
    std::vector<std::string> ran_;       // UI thread only
    std::vector<std::string> reported_;  // UI thread only
    // ran_ and reported_ are declared first and so are built first, which lets the handler lambda
    // append to reported_.
    std::unique_ptr<UiLoop> loop_ =
        GetParam().make([this](std::exception_ptr error) { reported_.push_back(what_of(error)); });

    UiCallable record(std::string name) {
        return [this, name = std::move(name)] { ran_.push_back(name); };
    }
    UiCallable record_and_quit(std::string name) {
        return [this, name = std::move(name)] {
            ran_.push_back(name);
            loop_->quit();
        };
    }
};

TEST_P(UiLoopContract, PostsRunInPostingOrderAlsoWhenPostedByCallables) {
    loop_->post([this] {
        ran_.push_back("a");
        loop_->post([this] {
            ran_.push_back("a2");
            loop_->post(record_and_quit("end"));
        });
    });
    loop_->post(record("b"));
    loop_->post(record("c"));
    loop_->run();
    // A post made by a running callable goes to the back of the queue, so a2 runs after b and c,
    // which were queued already.
    EXPECT_EQ(ran_, (std::vector<std::string>{"a", "b", "c", "a2", "end"}));
}

TEST_P(UiLoopContract, TimersRunInDueOrderAfterThePosts) {
    loop_->schedule(90ms, record_and_quit("t90"));
    loop_->schedule(30ms, record("t30"));
    loop_->schedule(60ms, record("t60"));
    loop_->schedule(60ms, record("t60 second"));  // same delay: scheduling order
    loop_->post(record("posted"));
    loop_->run();
    // The post runs first though queued last; timers follow by due time, equal delays in
    // scheduling order.
    EXPECT_EQ(ran_, (std::vector<std::string>{"posted", "t30", "t60", "t60 second", "t90"}));
}

TEST_P(UiLoopContract, CancelledTimersNeverRunAndLateCancelsAreHarmless) {
    const TimerId early = loop_->schedule(10ms, record("cancelled at once"));
    loop_->cancel(early);
    loop_->cancel(early);
    // Cancelling twice and cancelling a default TimerId must both be no-ops.
    loop_->cancel(TimerId{});
    TimerId same_moment;
    const TimerId first = loop_->schedule(40ms, [&] {
        ran_.push_back("first");
        // Both timers fall due together, so the second may already be signalled when first runs;
        // the cancel must still stop it.
        loop_->cancel(same_moment);  // due now as well, possibly already signalled
    });
    same_moment = loop_->schedule(40ms, record("cancelled by first"));
    loop_->schedule(80ms, [&] {
        // Cancelling a timer that has run, or one cancelled long ago, must change nothing.
        loop_->cancel(first);  // has run
        loop_->cancel(early);
        ran_.push_back("last");
        loop_->quit();
    });
    loop_->run();
    EXPECT_EQ(ran_, (std::vector<std::string>{"first", "last"}));
}

TEST_P(UiLoopContract, ThrowingCallablesGoToTheHandlerAndTheLoopGoesOn) {
    loop_->post([] { throw std::runtime_error("posted kaputt"); });
    loop_->post(record("after posted"));
    loop_->schedule(20ms, [] { throw std::logic_error("timer kaputt"); });
    loop_->schedule(40ms, [] { throw 42; });
    loop_->schedule(60ms, record_and_quit("after timers"));
    loop_->run();
    EXPECT_EQ(ran_, (std::vector<std::string>{"after posted", "after timers"}));
    // Failures reach the handler in throw order, the non-std throw as the placeholder, and the
    // loop runs the callables after each.
    EXPECT_EQ(reported_, (std::vector<std::string>{"posted kaputt", "timer kaputt", "(not a std::exception)"}));
}

TEST_P(UiLoopContract, CallablesScheduleAndPostFurtherCallables) {
    loop_->post([this] {
        ran_.push_back("posted");
        loop_->schedule(20ms, [this] {
            ran_.push_back("timer 1");
            // A zero delay still goes through the timer path, so timer 2 runs after timer 1
            // returns.
            loop_->schedule(0ms, [this] {
                ran_.push_back("timer 2");
                loop_->post(record_and_quit("posted by timer 2"));
            });
        });
    });
    loop_->run();
    EXPECT_EQ(ran_, (std::vector<std::string>{"posted", "timer 1", "timer 2", "posted by timer 2"}));
}

TEST_P(UiLoopContract, QuitEndsRunAfterTheCurrentCallableAndKeepsTheRestForTheNextRun) {
    loop_->post([this] {
        ran_.push_back("a");
        loop_->schedule(0ms, record("timer due while quitting"));
        loop_->quit();
    });
    loop_->post(record("b"));
    loop_->run();
    // b was queued before the quit yet has not run, nor has the timer that is already due.
    EXPECT_EQ(ran_, (std::vector<std::string>{"a"}));

    loop_->schedule(60ms, record_and_quit("end"));
    loop_->run();
    // The second run picks up b and the zero-delay timer before the 60 ms timer ends it.
    EXPECT_EQ(ran_, (std::vector<std::string>{"a", "b", "timer due while quitting", "end"}));
}

TEST_P(UiLoopContract, HugeAndNegativeDelaysNeitherOverflowNorFireEarly) {
    const TimerId never = loop_->schedule(milliseconds::max(), record("max"));
    const TimerId in_ten_years = loop_->schedule(24h * 3650, record("ten years"));
    // A negative delay counts as due at once; the maximal and ten-year delays must neither wrap
    // into the past nor fire.
    loop_->schedule(-5ms, record("negative"));
    loop_->schedule(50ms, record_and_quit("end"));
    loop_->run();
    EXPECT_EQ(ran_, (std::vector<std::string>{"negative", "end"}));
    loop_->cancel(never);
    loop_->cancel(in_ten_years);
}

TEST_P(UiLoopContract, EmptyCallablesAreRefused) {
    EXPECT_THROW(loop_->post(UiCallable{}), std::invalid_argument);
    EXPECT_THROW(loop_->schedule(10ms, UiCallable{}), std::invalid_argument);
}

// Only posting crosses threads: a worker that schedules, runs or quits the loop is refused at once
// rather than racing the UI thread. Cancelling from elsewhere changes nothing.
TEST_P(UiLoopContract, OnlyTheUiThreadSchedulesRunsAndQuits) {
    const TimerId timer = loop_->schedule(10ms, record("timer"));
    std::vector<std::string> refused;
    std::thread worker([&] {
        // A refused call must throw std::logic_error; anything else leaves its name out of refused
        // and fails the comparison.
        const auto attempt = [&](const char* what, const std::function<void()>& call) {
            try {
                call();
            } catch (const std::logic_error&) {
                refused.emplace_back(what);
            }
        };
        attempt("schedule", [&] { loop_->schedule(0ms, record("scheduled by a worker")); });
        attempt("run", [&] { loop_->run(); });
        attempt("quit", [&] { loop_->quit(); });
        // Allowed from a worker but without effect, which is why timer is still in the expected
        // list.
        loop_->cancel(timer);
        loop_->post(record_and_quit("posted by a worker"));
    });
    worker.join();
    EXPECT_EQ(refused, (std::vector<std::string>{"schedule", "run", "quit"}));
    loop_->schedule(20ms, record_and_quit("end"));
    loop_->run();
    if (ran_.size() == 1) loop_->run();  // the worker's post quit the first run
    EXPECT_EQ(ran_, (std::vector<std::string>{"posted by a worker", "timer", "end"}));
}

TEST_P(UiLoopContract, PostsFromManyThreadsRunExactlyOnceInOrderOnTheUiThread) {
    constexpr int THREADS = 8;
    const int per_thread = GetParam().posts_per_thread;
    const std::thread::id ui_thread = std::this_thread::get_id();
    std::vector<std::vector<int>> received(THREADS);  // UI thread only
    int off_thread_runs = 0;
    std::atomic<int> finished{0};
    std::atomic<bool> go{false};

    std::vector<std::thread> workers;
    for (int t = 0; t < THREADS; ++t) {
        workers.emplace_back([&, t] {
            while (!go.load()) std::this_thread::yield();
            for (int i = 0; i < per_thread; ++i) {
                loop_->post([&, t, i] {
                    // received and the counter are used without locks, which holds only while
                    // every post runs on the UI thread, as this count checks.
                    if (std::this_thread::get_id() != ui_thread) ++off_thread_runs;
                    received[static_cast<std::size_t>(t)].push_back(i);
                });
            }
            // Whoever finishes last posts after every other post has been queued.
            if (finished.fetch_add(1) + 1 == THREADS) loop_->post([&] { loop_->quit(); });
        });
    }
    go.store(true);
    loop_->run();
    // The quit post comes from the last worker to finish, so every worker is done posting once
    // run() returns.
    for (auto& worker : workers) worker.join();

    EXPECT_EQ(off_thread_runs, 0);
    std::vector<int> expected(static_cast<std::size_t>(per_thread));
    for (int i = 0; i < per_thread; ++i) expected[static_cast<std::size_t>(i)] = i;
    for (int t = 0; t < THREADS; ++t) {
        SCOPED_TRACE("thread " + std::to_string(t));
        // Each thread's values must arrive as 0 up to per_thread minus 1, none lost, repeated or
        // reordered.
        EXPECT_EQ(received[static_cast<std::size_t>(t)], expected);
    }
}

// Gives each instantiation a readable suffix such as /Virtual.
std::string loop_kind_name(const ::testing::TestParamInfo<LoopKind>& info) { return info.param.name; }

std::unique_ptr<UiLoop> make_virtual(UiExceptionHandler handler) {
    return std::make_unique<VirtualUiLoop>(std::move(handler));
}
INSTANTIATE_TEST_SUITE_P(Loops, UiLoopContract, ::testing::Values(LoopKind{"Virtual", make_virtual, 1000}),
                         loop_kind_name);

#if defined(_WIN32)
std::unique_ptr<UiLoop> make_win32(UiExceptionHandler handler) {
    return std::make_unique<Win32UiLoop>(std::move(handler));
}
INSTANTIATE_TEST_SUITE_P(Win32Loops, UiLoopContract, ::testing::Values(LoopKind{"Win32", make_win32, 2000}),
                         loop_kind_name);
#endif

// ---------------------------------------------------------------------------------------------
// The virtual loop's own clock.

class VirtualUiLoopTest : public ::testing::Test {
protected:
    // A callable's name with the virtual time it ran at; equality and streaming let gtest compare
    // and print whole vectors.
    struct Run {
        std::string name;
        milliseconds at;
        friend bool operator==(const Run&, const Run&) = default;
        friend std::ostream& operator<<(std::ostream& out, const Run& run) {
            return out << run.name << "@" << run.at.count();
        }
    };
    std::vector<Run> runs_;
    std::vector<std::string> reported_;
    VirtualUiLoop loop_{[this](std::exception_ptr error) { reported_.push_back(what_of(error)); }};

    UiCallable record(std::string name) {
        return [this, name = std::move(name)] { runs_.push_back({name, loop_.now()}); };
    }
};

TEST_F(VirtualUiLoopTest, AdvanceRunsWhatFallsDueInTimeOrderAtItsOwnTime) {
    loop_.post(record("posted"));
    loop_.schedule(100ms, [this] {
        runs_.push_back({"a100", loop_.now()});
        // A post made by a timer runs before another timer due at the same virtual moment.
        loop_.post(record("posted by a100"));  // before c100, which is due at the same time
    });
    loop_.schedule(50ms, [this] {
        runs_.push_back({"b50", loop_.now()});
        loop_.post(record("posted by b50"));
        loop_.schedule(30ms, record("b80"));   // falls due inside this advance
        loop_.schedule(60ms, record("b110"));  // does not
    });
    loop_.schedule(100ms, record("c100"));

    // Seven run: the post at 0, b50 and its post at 50 ms, b80 at 80 ms, then a100, its post and
    // c100 at 100 ms; b110 stays pending.
    EXPECT_EQ(loop_.advance(100ms), 7U);
    EXPECT_EQ(runs_, (std::vector<Run>{{"posted", 0ms},
                                       {"b50", 50ms},
                                       {"posted by b50", 50ms},
                                       {"b80", 80ms},
                                       {"a100", 100ms},
                                       {"posted by a100", 100ms},
                                       {"c100", 100ms}}));
    EXPECT_EQ(loop_.now(), 100ms);
    EXPECT_EQ(loop_.pending_timer_count(), 1U);
    EXPECT_EQ(loop_.next_timer_due(), 110ms);

    EXPECT_EQ(loop_.advance(9ms), 0U);
    // 9 ms reaches 109 ms with nothing due; one more reaches 110 ms and runs b110.
    EXPECT_EQ(loop_.advance(1ms), 1U);
    EXPECT_EQ(runs_.back(), (Run{"b110", 110ms}));
    EXPECT_FALSE(loop_.next_timer_due().has_value());
}

TEST_F(VirtualUiLoopTest, OneAdvanceCrossesTheLongestSchedulerDelay) {
    // The second timer lies 1 ms past the advance, so exactly one may run and the clock must stop
    // at the advance's end.
    loop_.schedule(15592s, record("check"));
    loop_.schedule(15592s + 1ms, record("one millisecond later"));
    loop_.advance(15592s);
    EXPECT_EQ(runs_, (std::vector<Run>{{"check", 15592s}}));
    EXPECT_EQ(loop_.pending_timer_count(), 1U);
    EXPECT_EQ(loop_.now(), 15592s);
}

TEST_F(VirtualUiLoopTest, ASelfReschedulingSeriesOverThreeHoursRunsInOneAdvance) {
    // A reminder-like series: first after 30 s, each wait 1.5 times the one before, for three hours.
    std::vector<milliseconds> expected;
    // Waits are integer milliseconds times 3/2: firings at 30 s, 75 s, 142.5 s, 243.75 s and on
    // while the sum stays within three hours.
    for (milliseconds wait = 30s, at = wait; at <= 3h; wait = wait * 3 / 2, at += wait) expected.push_back(at);

    std::vector<milliseconds> fired;
    std::function<void(milliseconds)> arm = [&](milliseconds wait) {
        loop_.schedule(wait, [&, wait] {
            fired.push_back(loop_.now());
            // Re-arms only while the next firing stays within three hours, matching the expected
            // list, so nothing is left pending.
            if (loop_.now() + wait * 3 / 2 <= 3h) arm(wait * 3 / 2);
        });
    };
    arm(30s);
    loop_.advance(3h);
    EXPECT_EQ(fired, expected);
    EXPECT_EQ(loop_.pending_timer_count(), 0U);
}

TEST_F(VirtualUiLoopTest, RunPendingRunsPostsButNoTimers) {
    loop_.schedule(0ms, record("timer"));
    loop_.post([this] {
        runs_.push_back({"posted", loop_.now()});
        loop_.post(record("posted by posted"));
    });
    // Two posts run, the second posted by the first; the due zero-delay timer is left to
    // advance(0ms), which runs it without moving the clock.
    EXPECT_EQ(loop_.run_pending(), 2U);
    EXPECT_EQ(loop_.pending_timer_count(), 1U);
    EXPECT_EQ(loop_.advance(0ms), 1U);
    EXPECT_EQ(runs_.back(), (Run{"timer", 0ms}));
}

TEST_F(VirtualUiLoopTest, CancelForgetsOnlyThatTimer) {
    const TimerId a = loop_.schedule(10ms, record("a"));
    loop_.schedule(10ms, record("b"));
    const TimerId c = loop_.schedule(5ms, record("c"));
    loop_.cancel(c);
    EXPECT_EQ(loop_.pending_timer_count(), 2U);
    EXPECT_EQ(loop_.next_timer_due(), 10ms);
    loop_.cancel(a);
    loop_.advance(10ms);
    EXPECT_EQ(runs_, (std::vector<Run>{{"b", 10ms}}));
}

TEST_F(VirtualUiLoopTest, RunJumpsTheClockToTheNextTimer) {
    loop_.schedule(15592s, [this] { loop_.quit(); });
    loop_.schedule(milliseconds::max(), record("never"));
    // run() jumps the virtual clock to the next due timer instead of waiting, and quit_requested()
    // reads false once run returns.
    loop_.run();
    EXPECT_EQ(loop_.now(), 15592s);
    EXPECT_FALSE(loop_.quit_requested());

    // With only a never-due timer left, run() waits for a post instead of running it.
    std::thread poster([this] { loop_.post([this] { loop_.quit(); }); });
    loop_.run();
    poster.join();
    EXPECT_TRUE(runs_.empty());
    EXPECT_EQ(loop_.pending_timer_count(), 1U);
}

TEST_F(VirtualUiLoopTest, WaitForPostsHandsOverFromWorkerThreads) {
    constexpr int THREADS = 8;
    constexpr int PER_THREAD = 1000;
    std::vector<int> seen(THREADS * PER_THREAD, 0);
    std::vector<std::thread> workers;
    for (int t = 0; t < THREADS; ++t) {
        workers.emplace_back([&, t] {
            for (int i = 0; i < PER_THREAD; ++i) {
                loop_.post([&seen, n = t * PER_THREAD + i] { ++seen[static_cast<std::size_t>(n)]; });
            }
        });
    }
    // Blocks until this many posts are queued or the timeout passes, returning false on timeout as
    // the 1 ms check below shows.
    ASSERT_TRUE(loop_.wait_for_posts(THREADS * PER_THREAD, 60s));  // generous: only against a hang
    for (auto& worker : workers) worker.join();
    EXPECT_EQ(loop_.run_pending(), static_cast<std::size_t>(THREADS * PER_THREAD));
    // Every slot must be exactly 1: no post lost or run twice.
    EXPECT_EQ(std::count(seen.begin(), seen.end(), 1), THREADS * PER_THREAD);

    EXPECT_FALSE(loop_.wait_for_posts(1, 1ms));
}

TEST_F(VirtualUiLoopTest, TheHandlerItselfThrowingDoesNotStopTheLoop) {
    // The handler throws too; run_pending must still go on to the next post.
    VirtualUiLoop loop([](std::exception_ptr) { throw std::runtime_error("handler kaputt"); });
    bool after = false;
    loop.post([] { throw std::runtime_error("kaputt"); });
    loop.post([&] { after = true; });
    EXPECT_EQ(loop.run_pending(), 2U);
    EXPECT_TRUE(after);
}

class UiLoopDefaultHandlerTest : public testing::DataFolderTest {};

TEST_F(UiLoopDefaultHandlerTest, WithoutAHandlerExceptionsAreLoggedAsTkCallbackException) {
    // Without a handler the failure goes to the log file in the data folder that DataFolderTest
    // provides.
    VirtualUiLoop loop;
    bool after = false;
    loop.post([] { throw std::runtime_error("Knopf kaputt"); });
    loop.post([&] { after = true; });
    loop.run_pending();
    EXPECT_TRUE(after);
    const std::string log = testing::read_bytes(folders_.data_dir() / path_from_utf8(LOG_FILE));
    // The entry has CR LF line ends, the tag ending the first line and the exception type and
    // message on the next.
    EXPECT_NE(log.find(" TK_CALLBACK_EXCEPTION\r\nstd::runtime_error: Knopf kaputt"), std::string::npos) << log;
}

#if defined(_WIN32)
TEST(UiLoopHandler, TheWin32LoopRefusesAnEmptyHandler) {
    // The virtual loop works without a handler, but the Win32 loop requires one.
    EXPECT_THROW(Win32UiLoop(UiExceptionHandler{}), std::invalid_argument);
}
#endif

}  // namespace
}  // namespace quarn
