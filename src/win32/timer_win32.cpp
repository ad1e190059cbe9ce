/*
 * Computes how late a window timer may fire, looks up SetCoalescableTimer once per process, and
 * arms timers through it when found or through SetTimer when the lookup gave null.
 */
#include "win32/timer.h"

#include <algorithm>

namespace quarn::win32 {

// Eighth of the interval, clamped: 100 ms gives 12, 700 ms gives 87 and then 15, 5 ms gives 0 and
// then 1.
ULONG timer_tolerance(UINT interval) noexcept { return std::clamp<ULONG>(interval / 8, 1, 15); }

SetCoalescableTimerFunction find_set_coalescable_timer() noexcept {
    static const SetCoalescableTimerFunction found = [] {
        const HMODULE user32 = ::GetModuleHandleW(L"user32.dll");
        if (user32 == nullptr) return SetCoalescableTimerFunction{};
        return reinterpret_cast<SetCoalescableTimerFunction>(
            reinterpret_cast<void*>(::GetProcAddress(user32, "SetCoalescableTimer")));
    }();
    return found;
}

bool set_window_timer(HWND window, UINT_PTR id, UINT interval, SetCoalescableTimerFunction coalescable) noexcept {
    if (coalescable != nullptr) return coalescable(window, id, interval, nullptr, timer_tolerance(interval)) != 0;
    return ::SetTimer(window, id, interval, nullptr) != 0;
}

}  // namespace quarn::win32
