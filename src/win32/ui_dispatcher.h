#pragma once
// The program's UI loop: a hidden message-only window on the UI thread and the standard message
// loop, so every other window of the thread (tray window, main window, message boxes, menus) keeps
// getting its messages while run() runs. Threads as in common/ui_loop.h; the UI thread is the one that
// constructs the loop, and it must also destroy it.
//
// Posted callables and timers also run inside modal loops (a message box or menu opened by a
// callable), as any window's messages do there; quit() inside such a loop ends it and then run().

#include <memory>

#include "common/ui_loop.h"

namespace quarn {

class Win32UiLoop final : public UiLoop {
public:
    // Raises quarn::Error ("Win32Error") when the window class or window cannot be created,
    // std::invalid_argument for an empty handler (the program passes log_tk_callback_exception).
    explicit Win32UiLoop(UiExceptionHandler on_exception);
    ~Win32UiLoop() override;

    void post(UiCallable callable) override;
    // Raises std::logic_error off the UI thread, quarn::Error when the system refuses the timer.
    // Timers go through SetCoalescableTimer where the system has it (win32/timer.h): they may run
    // up to a few milliseconds late, together with other timers, and still never early.
    TimerId schedule(std::chrono::milliseconds delay, UiCallable callable) override;
    // Ignored off the UI thread.
    void cancel(TimerId id) noexcept override;
    // Raises std::logic_error off the UI thread.
    void run() override;
    // Raises std::logic_error off the UI thread.
    void quit() override;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace quarn
