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
    auto first = std::make_unique<Win32UiLoop>();
    Win32UiLoop second;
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
