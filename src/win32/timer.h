#pragma once
// Window timers that the system may fire a little late, together with other timers that expire
// about then, so that the processor wakes less often: SetCoalescableTimer where user32 has it
// (Windows 8 and later), SetTimer elsewhere. Neither ever fires a timer before its interval is over.

#include <windows.h>

namespace quarn::win32 {

using SetCoalescableTimerFunction = UINT_PTR(WINAPI*)(HWND, UINT_PTR, UINT, TIMERPROC, ULONG);

// How late the system may fire a timer of `interval` ms: an eighth of the interval, but at least
// 1 ms and at most 15 ms. 15 ms is one tick of the system's default 64 Hz timer, so the delay stays
// within what the tick already costs a timer; a blink of 700 ms or a drain of 100 ms cannot look
// different. Never 0 (TIMERV_DEFAULT_COALESCING), which would leave the amount to the system, and
// that may be far more for a program without a visible window.
ULONG timer_tolerance(UINT interval) noexcept;

// user32's SetCoalescableTimer, looked up once at run time so that the program still starts where
// it is missing; null there.
SetCoalescableTimerFunction find_set_coalescable_timer() noexcept;

// Arms timer `id` of `window` to fire after `interval` ms (re-arming an armed one), through
// `coalescable` with timer_tolerance(interval) when given, through SetTimer otherwise. False when
// the system refused; GetLastError() says why.
bool set_window_timer(HWND window, UINT_PTR id, UINT interval, SetCoalescableTimerFunction coalescable) noexcept;

}  // namespace quarn::win32
