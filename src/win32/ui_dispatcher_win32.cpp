#include "win32/ui_dispatcher.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "win32/errors.h"
#include "win32/timer.h"

namespace quarn {
namespace {

using Clock = std::chrono::steady_clock;

// The one private message of the loop's window: "the posted queue has something". It carries no
// pointer, so a wake-up that is dropped or arrives after the window is gone frees nothing and runs
// nothing; the callables themselves wait in the locked queue.
constexpr UINT WM_UI_LOOP_WAKE = WM_APP + 1;

// The one Win32 timer of the loop's window. It is armed for the earliest of the loop's timers; each
// WM_TIMER runs what is due and arms it for the next, unless its own repeat already fits. A tray
// timer that schedules itself again every 100 ms so mostly costs no call at all per tick, where a
// Win32 timer per loop timer cost a KillTimer for the one that ran and a SetTimer for the next
// (each a round trip to the window system, which under Wine is a request to its server).
constexpr UINT_PTR WAKE_TIMER_ID = 1;
// How late the wake timer is armed, and so how late its repeat may be and still be left alone.
constexpr UINT REPEAT_SLACK_MS = 1;

std::wstring unique_class_name() {
    // One class per loop, so that destroying one loop can unregister its class while another lives.
    static std::atomic<unsigned> counter{0};
    return L"QUARNUiLoopWindow" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
           std::to_wstring(++counter);
}

// The interval to arm a timer with for the time left until `due`: rounded up, so a timer never fires
// before its time (the system's tolerance only ever delays it), and at most USER_TIMER_MAXIMUM
// (about 24.8 days; longer delays are covered in steps, each firing re-arming for what is left).
UINT timer_interval(Clock::time_point due, Clock::time_point now) {
    if (due <= now) return 0;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(due - now).count();
    return static_cast<UINT>(std::min<long long>(left, USER_TIMER_MAXIMUM));
}

// now + delay without overflow; the steady clock counts nanoseconds, so milliseconds::max()
// would not fit.
Clock::time_point due_after(std::chrono::milliseconds delay, Clock::time_point now) {
    if (delay <= std::chrono::milliseconds::zero()) return now;
    const auto room = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::time_point::max() - now);
    if (delay >= room) return Clock::time_point::max();
    return now + std::chrono::duration_cast<Clock::duration>(delay);
}

}  // namespace

struct Win32UiLoop::Impl {
    explicit Impl(Win32UiLoop& loop);
    Impl(const Impl&) = delete;
    Impl& operator=(const Impl&) = delete;
    ~Impl();

    static LRESULT CALLBACK window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

    void require_ui_thread(const char* operation) const;
    void request_wake_locked();
    void drain();
    void on_timer(UINT_PTR id);
    void run_due_timers(Clock::time_point now);
    bool arm(Clock::time_point when, Clock::time_point now);
    void arm_for_earliest() noexcept;

    Win32UiLoop& owner;
    const DWORD ui_thread = ::GetCurrentThreadId();
    const HINSTANCE instance = ::GetModuleHandleW(nullptr);
    // Null where user32 has no SetCoalescableTimer; the timers then go through SetTimer.
    const win32::SetCoalescableTimerFunction set_coalescable_timer = win32::find_set_coalescable_timer();
    const std::wstring class_name = unique_class_name();
    ATOM window_class = 0;
    HWND window = nullptr;

    // Posted callables, shared with every posting thread.
    std::mutex mutex;
    std::deque<UiCallable> posted;  // guarded by mutex
    bool wake_pending = false;      // guarded by mutex: a wake-up is in the window's queue
    // A wake-up could not be posted (the thread's message queue was full); run() drains after the
    // next message it dispatches. A full queue means messages are coming, so that comes soon.
    std::atomic<bool> wake_lost{false};

    // UI thread only.
    bool quit_requested = false;
    std::uint64_t last_timer_id = 0;
    struct Timer {
        Clock::time_point due;
        UiCallable callable;
    };
    std::map<std::uint64_t, Timer> timers;
    // When the wake timer fires next, as far as the loop knows, or time_point::max() while it is not
    // armed. A timer due more than the slack before it arms it anew.
    Clock::time_point armed_for = Clock::time_point::max();
    UINT armed_interval = 0;
};

Win32UiLoop::Impl::Impl(Win32UiLoop& loop) : owner(loop) {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = &Impl::window_proc;
    wc.hInstance = instance;
    wc.lpszClassName = class_name.c_str();
    window_class = ::RegisterClassExW(&wc);
    if (window_class == 0) win32::throw_last_error("RegisterClassExW");

    // Message-only: never shown, never enumerated, and left out of broadcasts it has no use for.
    window = ::CreateWindowExW(0, class_name.c_str(), L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, instance,
                               this);
    if (window == nullptr) {
        const DWORD error = ::GetLastError();
        ::UnregisterClassW(class_name.c_str(), instance);
        win32::throw_error_code("CreateWindowExW", error);
    }
}

Win32UiLoop::Impl::~Impl() {
    ::KillTimer(window, WAKE_TIMER_ID);
    // Wake-ups still queued for the window are discarded with it; callables still waiting are
    // destroyed unrun with `posted`.
    ::SetWindowLongPtrW(window, GWLP_USERDATA, 0);
    ::DestroyWindow(window);
    ::UnregisterClassW(class_name.c_str(), instance);
}

LRESULT CALLBACK Win32UiLoop::Impl::window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_NCCREATE) {
        const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lparam);
        ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    // Null before WM_NCCREATE and after destruction began; such messages need only the default.
    auto* self = reinterpret_cast<Impl*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
    if (self != nullptr) {
        switch (message) {
        case WM_UI_LOOP_WAKE:
            self->drain();
            return 0;
        case WM_TIMER:
            self->on_timer(static_cast<UINT_PTR>(wparam));
            return 0;
        default:
            break;
        }
    }
    return ::DefWindowProcW(window, message, wparam, lparam);
}

void Win32UiLoop::Impl::require_ui_thread(const char* operation) const {
    if (::GetCurrentThreadId() != ui_thread) {
        throw std::logic_error(std::string("UiLoop::") + operation + " called off the UI thread");
    }
}

// At most one wake-up is in the queue at any time, so posting floods neither the thread's queue
// (10,000 messages) nor the loop. Call with `mutex` held.
void Win32UiLoop::Impl::request_wake_locked() {
    if (wake_pending || posted.empty()) return;
    if (::PostMessageW(window, WM_UI_LOOP_WAKE, 0, 0)) {
        wake_pending = true;
    } else {
        // The callable stays queued: the next post tries again, and run() drains after its next
        // message. Nothing is freed here, so nothing can run twice or get lost.
        wake_lost.store(true);
    }
}

// Runs the callables that were waiting when the wake-up arrived, one at a time in queue order.
// Those posted meanwhile have requested their own wake-up, which lets other messages in between a
// stream of posts. A callable may open a modal loop that drains again inside it; taking one item at
// a time from the shared queue keeps the posting order even then.
void Win32UiLoop::Impl::drain() {
    std::size_t budget = 0;
    {
        std::lock_guard lock(mutex);
        wake_pending = false;
        budget = posted.size();
    }
    for (; budget > 0 && !quit_requested; --budget) {
        UiCallable next;
        {
            std::lock_guard lock(mutex);
            if (posted.empty()) break;  // a nested drain took them
            next = std::move(posted.front());
            posted.pop_front();
        }
        owner.run_guarded(next);
        // `next` is destroyed here, outside the lock: its captures may post.
    }
    // Callables left behind by quit() are woken again when run() returns.
}

// Arms the wake timer for `when`, one millisecond late: a timer that schedules itself again at once
// with the same delay is then due no later than the wake timer's own repeat (the callable takes less
// than that millisecond), and arm_for_earliest() can leave it as it is. False when the system
// refused; the timer then keeps what it had.
bool Win32UiLoop::Impl::arm(Clock::time_point when, Clock::time_point now) {
    const UINT interval = std::min<UINT>(timer_interval(when, now) + REPEAT_SLACK_MS, USER_TIMER_MAXIMUM);
    if (!win32::set_window_timer(window, WAKE_TIMER_ID, interval, set_coalescable_timer)) return false;
    armed_for = now + std::chrono::milliseconds(std::max<UINT>(interval, USER_TIMER_MINIMUM));
    armed_interval = interval;
    return true;
}

// After timers ran or were found not yet due: the wake timer goes to the earliest one left, or off.
// Timers that quit() held back are due already, so it fires early in the next run(). If re-arming
// fails the wake timer keeps its previous interval and comes back: late, not lost.
void Win32UiLoop::Impl::arm_for_earliest() noexcept {
    if (timers.empty()) {
        ::KillTimer(window, WAKE_TIMER_ID);
        armed_for = Clock::time_point::max();
        return;
    }
    Clock::time_point earliest = Clock::time_point::max();
    for (const auto& entry : timers) earliest = std::min(earliest, entry.second.due);
    // The wake timer's repeat fires no earlier than `earliest`, and only a little later.
    if (armed_for >= earliest && armed_for - earliest <= std::chrono::milliseconds(REPEAT_SLACK_MS)) return;
    arm(earliest, Clock::now());
}

void Win32UiLoop::Impl::on_timer(UINT_PTR id) {
    if (id != WAKE_TIMER_ID) {
        ::KillTimer(window, id);  // not the loop's; nothing of it can be waiting
        return;
    }
    const Clock::time_point now = Clock::now();
    // A Win32 timer repeats: unless re-armed, the wake timer comes back one interval from now.
    armed_for = now + std::chrono::milliseconds(std::max<UINT>(armed_interval, USER_TIMER_MINIMUM));
    // Nothing runs after quit(): what is due waits for the next run(). Timers not yet due (a step of
    // a delay longer than a Win32 timer takes, or the timer clock ran a little ahead of the steady
    // clock) only move the wake timer to the earliest of them.
    if (!quit_requested) run_due_timers(now);
    arm_for_earliest();
}

// Runs every timer that is due, in due order and, for equal due times, in scheduling order (ids
// grow with each schedule()).
void Win32UiLoop::Impl::run_due_timers(Clock::time_point now) {
    std::vector<std::pair<Clock::time_point, std::uint64_t>> due;
    for (const auto& [id, timer] : timers) {
        if (timer.due <= now) due.emplace_back(timer.due, id);
    }
    std::sort(due.begin(), due.end());
    for (const auto& [when, id] : due) {
        if (quit_requested) return;
        const auto found = timers.find(id);
        if (found == timers.end()) continue;  // cancelled by an earlier callable, or run by a nested loop
        UiCallable callable = std::move(found->second.callable);
        timers.erase(found);
        owner.run_guarded(callable);
    }
}

Win32UiLoop::Win32UiLoop(UiExceptionHandler on_exception)
    : UiLoop(std::move(on_exception)), impl_(std::make_unique<Impl>(*this)) {}

Win32UiLoop::~Win32UiLoop() = default;

void Win32UiLoop::post(UiCallable callable) {
    require_callable(callable, "post");
    std::lock_guard lock(impl_->mutex);
    impl_->posted.push_back(std::move(callable));
    impl_->request_wake_locked();
}

TimerId Win32UiLoop::schedule(std::chrono::milliseconds delay, UiCallable callable) {
    impl_->require_ui_thread("schedule");
    require_callable(callable, "schedule");
    const Clock::time_point now = Clock::now();
    const Clock::time_point due = due_after(delay, now);
    // The wake timer already fires in time for a timer due no earlier than it, less the slack. (A
    // zero interval becomes USER_TIMER_MINIMUM, 10 ms, inside the system.)
    if (impl_->armed_for - due > std::chrono::milliseconds(REPEAT_SLACK_MS) && !impl_->arm(due, now)) {
        win32::throw_last_error(impl_->set_coalescable_timer != nullptr ? "SetCoalescableTimer" : "SetTimer");
    }
    const std::uint64_t id = ++impl_->last_timer_id;
    impl_->timers.emplace(id, Impl::Timer{due, std::move(callable)});
    return TimerId{id};
}

void Win32UiLoop::cancel(TimerId id) noexcept {
    // The timers belong to the UI thread; a call from elsewhere would race it and cannot raise.
    if (::GetCurrentThreadId() != impl_->ui_thread) return;
    const auto found = impl_->timers.find(id.value);
    if (found == impl_->timers.end()) return;
    impl_->timers.erase(found);
    // The wake timer stays armed: when it comes early for the timers left, it moves on to the
    // earliest of them, or goes off when none is left.
}

void Win32UiLoop::run() {
    impl_->require_ui_thread("run");
    if (impl_->wake_lost.exchange(false)) impl_->drain();
    MSG message{};
    for (;;) {
        const BOOL got = ::GetMessageW(&message, nullptr, 0, 0);
        if (got == 0) break;  // WM_QUIT
        if (got == -1) win32::throw_last_error("GetMessageW");
        ::TranslateMessage(&message);
        ::DispatchMessageW(&message);
        if (impl_->wake_lost.exchange(false)) impl_->drain();
    }
    impl_->quit_requested = false;
    // Callables that quit() held back run in the next run(); the wake-ups that came for them were
    // spent while quitting.
    std::lock_guard lock(impl_->mutex);
    impl_->request_wake_locked();
}

void Win32UiLoop::quit() {
    impl_->require_ui_thread("quit");
    impl_->quit_requested = true;
    // WM_QUIT comes out of the queue only after the posted messages; until then drain() and the
    // timers hold everything back.
    ::PostQuitMessage(0);
}

}  // namespace quarn
