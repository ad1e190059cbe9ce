// The Win32 loop's own behaviour under Wine: real time, real windows, real modal loops. The cases
// every UiLoop shares (order, timers, cancel, exceptions, quit, posts from eight threads) run against
// it in ui_loop_test.cpp.

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "win32/timer.h"
#include "win32/ui_dispatcher.h"

namespace quarn {
namespace {

using namespace std::chrono_literals;

// Only against hangs: a case that works ends long before.
constexpr auto HANG_GUARD = 20s;

class UiDispatcherWin32Test : public ::testing::Test {
protected:
    std::vector<std::string> reported_;
    Win32UiLoop loop_{[this](std::exception_ptr) { reported_.push_back("reported"); }};
    bool guard_fired_ = false;

    void arm_hang_guard() {
        loop_.schedule(HANG_GUARD, [this] {
            guard_fired_ = true;
            loop_.quit();  // also ends a modal loop that is still open
        });
    }
};

TEST_F(UiDispatcherWin32Test, ATimerFiresOnceAndNotBeforeItsDelay) {
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::chrono::steady_clock::duration> fired;
    loop_.schedule(150ms, [&] { fired.push_back(std::chrono::steady_clock::now() - start); });
    // Long enough after it for a repeating Win32 timer to have fired again.
    loop_.schedule(600ms, [this] { loop_.quit(); });
    loop_.run();
    ASSERT_EQ(fired.size(), 1U);
    EXPECT_GE(fired[0], 150ms);
}

// The tray's timers are close to one another, and the system may fire each a little late to wake
// with the others: however they are bunched, none may run before its time, and they run in due order.
TEST_F(UiDispatcherWin32Test, TimersDueCloseTogetherRunInDueOrderAndNeverEarly) {
    using Clock = std::chrono::steady_clock;
    struct Run {
        int delay_ms;
        Clock::time_point at;
    };
    std::vector<Run> runs;
    const auto start = Clock::now();
    // Two milliseconds apart, well inside any tolerance, scheduled out of order.
    for (int i = 0; i < 24; ++i) {
        const int delay_ms = 5 + ((i * 7) % 24) * 2;
        loop_.schedule(std::chrono::milliseconds(delay_ms), [&runs, delay_ms] { runs.push_back({delay_ms, Clock::now()}); });
    }
    arm_hang_guard();
    loop_.schedule(400ms, [this] { loop_.quit(); });
    loop_.run();

    EXPECT_FALSE(guard_fired_);
    ASSERT_EQ(runs.size(), 24U);
    for (std::size_t i = 0; i < runs.size(); ++i) {
        EXPECT_GE(runs[i].at - start, std::chrono::milliseconds(runs[i].delay_ms)) << "delay " << runs[i].delay_ms;
        if (i > 0) {
            EXPECT_GT(runs[i].delay_ms, runs[i - 1].delay_ms) << "position " << i;
        }
    }
}

TEST(Win32TimerTolerance, DelaysByLittleAndNeverLeavesTheAmountToTheSystem) {
    for (const UINT interval : {0U, 1U, 7U, 8U, 10U, 100U, 700U, 2000U, 60000U, UINT{USER_TIMER_MAXIMUM}}) {
        const ULONG tolerance = win32::timer_tolerance(interval);
        EXPECT_NE(tolerance, ULONG{TIMERV_DEFAULT_COALESCING}) << interval;
        EXPECT_LE(tolerance, 15U) << interval;
        EXPECT_LE(tolerance, std::max<ULONG>(1, interval / 8)) << interval;
    }
    EXPECT_EQ(win32::timer_tolerance(100), 12U);  // the tray drain
    EXPECT_EQ(win32::timer_tolerance(700), 15U);  // the blink
}

// What set_window_timer handed to SetCoalescableTimer.
struct CoalescableCall {
    HWND window = nullptr;
    UINT_PTR id = 0;
    UINT interval = 0;
    TIMERPROC procedure = nullptr;
    ULONG tolerance = 0;
    int count = 0;
};
CoalescableCall coalescable_call;
UINT_PTR coalescable_answer = 0;

UINT_PTR WINAPI recording_coalescable_timer(HWND window, UINT_PTR id, UINT interval, TIMERPROC procedure,
                                            ULONG tolerance) {
    coalescable_call = {window, id, interval, procedure, tolerance, coalescable_call.count + 1};
    return coalescable_answer;
}

TEST(Win32SetWindowTimer, HandsTheIntervalUnchangedToSetCoalescableTimerWithItsTolerance) {
    const HWND window = reinterpret_cast<HWND>(static_cast<UINT_PTR>(0x1234));
    coalescable_call = {};
    coalescable_answer = 7;
    EXPECT_TRUE(win32::set_window_timer(window, 7, 100, &recording_coalescable_timer));
    EXPECT_EQ(coalescable_call.count, 1);
    EXPECT_EQ(coalescable_call.window, window);
    EXPECT_EQ(coalescable_call.id, 7U);
    EXPECT_EQ(coalescable_call.interval, 100U);
    EXPECT_EQ(coalescable_call.procedure, nullptr);  // WM_TIMER to the window, no callback
    EXPECT_EQ(coalescable_call.tolerance, win32::timer_tolerance(100));

    coalescable_answer = 0;
    EXPECT_FALSE(win32::set_window_timer(window, 8, 2000, &recording_coalescable_timer));
    EXPECT_EQ(coalescable_call.count, 2);
}

// Waits for WM_TIMER `id` of `window`; false when it has not come within `limit` (a hang guard).
bool timer_message_arrives(HWND window, UINT_PTR id, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        MSG message{};
        while (::PeekMessageW(&message, window, 0, 0, PM_REMOVE)) {
            if (message.message == WM_TIMER && message.wParam == id) return true;
            ::DispatchMessageW(&message);
        }
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) return false;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
        ::MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(left.count()), QS_ALLINPUT);
    }
}

// Both ways arm a real timer: SetCoalescableTimer as the system has it (Wine and Windows 8 and later
// export it), and SetTimer where it is missing.
TEST(Win32SetWindowTimer, ArmsARealTimerWithAndWithoutSetCoalescableTimer) {
    const win32::SetCoalescableTimerFunction system_function = win32::find_set_coalescable_timer();
    ASSERT_NE(system_function, nullptr);
    EXPECT_EQ(win32::find_set_coalescable_timer(), system_function);

    const HWND window = ::CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                          ::GetModuleHandleW(nullptr), nullptr);
    ASSERT_NE(window, nullptr) << ::GetLastError();
    ASSERT_TRUE(win32::set_window_timer(window, 21, 20, system_function)) << ::GetLastError();
    EXPECT_TRUE(timer_message_arrives(window, 21, HANG_GUARD));
    ::KillTimer(window, 21);
    ASSERT_TRUE(win32::set_window_timer(window, 22, 20, nullptr)) << ::GetLastError();
    EXPECT_TRUE(timer_message_arrives(window, 22, HANG_GUARD));
    ::KillTimer(window, 22);
    ::DestroyWindow(window);
}

// A second window of the UI thread, as the tray window is: it must keep getting posted and sent
// messages from other threads while the loop runs.
struct OtherWindow {
    static constexpr UINT POSTED = WM_APP + 5;
    static constexpr UINT SENT = WM_APP + 6;
    std::vector<UINT> received;
    std::vector<DWORD> threads;

    static LRESULT CALLBACK proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
        if (message == WM_NCCREATE) {
            const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lparam);
            ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
        }
        auto* self = reinterpret_cast<OtherWindow*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
        if (self != nullptr && (message == POSTED || message == SENT)) {
            self->received.push_back(message);
            self->threads.push_back(::GetCurrentThreadId());
            return message == SENT ? 1234 : 0;
        }
        return ::DefWindowProcW(window, message, wparam, lparam);
    }
};

TEST_F(UiDispatcherWin32Test, OtherWindowsOfTheUiThreadKeepGettingTheirMessages) {
    const wchar_t* class_name = L"QUARNUiLoopTestOtherWindow";
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = &OtherWindow::proc;
    wc.hInstance = ::GetModuleHandleW(nullptr);
    wc.lpszClassName = class_name;
    ASSERT_NE(::RegisterClassExW(&wc), 0) << ::GetLastError();
    OtherWindow other;
    HWND window = ::CreateWindowExW(0, class_name, L"other", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100, nullptr,
                                    nullptr, wc.hInstance, &other);
    ASSERT_NE(window, nullptr) << ::GetLastError();

    arm_hang_guard();
    std::atomic<LRESULT> send_result{0};
    std::thread worker([&] {
        ::PostMessageW(window, OtherWindow::POSTED, 0, 0);
        // Returns only once the UI thread's loop has let the window procedure handle it.
        send_result = ::SendMessageW(window, OtherWindow::SENT, 0, 0);
        loop_.post([this] { loop_.quit(); });
    });
    loop_.run();
    worker.join();
    ::DestroyWindow(window);
    ::UnregisterClassW(class_name, wc.hInstance);

    EXPECT_FALSE(guard_fired_);
    EXPECT_EQ(send_result.load(), 1234);
    // GetMessageW delivers sent messages before posted ones, so either may come first.
    std::sort(other.received.begin(), other.received.end());
    EXPECT_EQ(other.received, (std::vector<UINT>{OtherWindow::POSTED, OtherWindow::SENT}));
    EXPECT_EQ(other.threads, (std::vector<DWORD>(2, ::GetCurrentThreadId())));
}

TEST_F(UiDispatcherWin32Test, CallablesAndTimersRunWhileACallableShowsAMessageBox) {
    const wchar_t* title = L"QUARN UiLoop Modaltest";
    bool box_open = false;
    bool post_ran_in_box = false;
    bool timer_ran_in_box = false;
    bool box_found = false;
    int box_result = -1;
    std::thread worker;

    arm_hang_guard();
    loop_.post([&] {
        worker = std::thread([&] { loop_.post([&] { post_ran_in_box = box_open; }); });
        loop_.schedule(50ms, [&] { timer_ran_in_box = box_open; });
        loop_.schedule(150ms, [&] {
            HWND box = ::FindWindowW(L"#32770", title);
            box_found = box != nullptr;
            if (box_found) ::PostMessageW(box, WM_COMMAND, IDOK, 0);
        });
        box_open = true;
        box_result = ::MessageBoxW(nullptr, L"Der Loop l\u00e4uft weiter.", title, MB_OK);
        box_open = false;
        loop_.quit();
    });
    loop_.run();
    worker.join();

    EXPECT_FALSE(guard_fired_);
    EXPECT_TRUE(box_found);
    EXPECT_EQ(box_result, IDOK);
    EXPECT_TRUE(post_ran_in_box);
    EXPECT_TRUE(timer_ran_in_box);
}

TEST_F(UiDispatcherWin32Test, OnlyPostMayBeCalledOffTheUiThread) {
    bool schedule_refused = false;
    bool run_refused = false;
    bool quit_refused = false;
    std::thread([&] {
        try {
            loop_.schedule(10ms, [] {});
        } catch (const std::logic_error&) {
            schedule_refused = true;
        }
        try {
            loop_.run();
        } catch (const std::logic_error&) {
            run_refused = true;
        }
        try {
            loop_.quit();
        } catch (const std::logic_error&) {
            quit_refused = true;
        }
        loop_.post([this] { loop_.quit(); });
    }).join();
    EXPECT_TRUE(schedule_refused);
    EXPECT_TRUE(run_refused);
    EXPECT_TRUE(quit_refused);

    arm_hang_guard();
    loop_.run();
    EXPECT_FALSE(guard_fired_);
}

TEST(UiDispatcherWin32Lifetime, LoopsComeAndGoIndependentlyAndFreeWhatNeverRan) {
    const auto token = std::make_shared<int>(0);
    const UiExceptionHandler ignore = [](std::exception_ptr) {};
    auto first = std::make_unique<Win32UiLoop>(ignore);
    Win32UiLoop second(ignore);
    first->post([token] {});
    first->schedule(10s, [token] {});
    EXPECT_EQ(token.use_count(), 3);
    first.reset();
    EXPECT_EQ(token.use_count(), 1);

    // The second loop's window and class outlive the first's, and the first's queued wake-up is
    // harmless to it.
    bool ran = false;
    second.post([&] {
        ran = true;
        second.quit();
    });
    second.run();
    EXPECT_TRUE(ran);
}

}  // namespace
}  // namespace quarn
