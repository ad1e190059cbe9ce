#pragma once
// The UI thread's event loop as seen by the rest of the program. Background threads hand work to
// the UI thread only through post(); the GUI's one-shot timers are schedule()d on it. The program
// runs a Win32UiLoop (win32/ui_dispatcher.h); native tests run a VirtualUiLoop with virtual time.
//
// The UI thread is the thread that constructed the loop. Who may call what:
//   post            any thread, also from inside a callable and before run()
//   schedule        UI thread only
//   cancel          UI thread only (a call from another thread is ignored)
//   run             UI thread only
//   quit            UI thread only (usually from inside a callable)
//   the destructor  UI thread only, after run() has returned; no thread may still be posting
//
// Every callable the loop runs is guarded: whatever it throws goes to the loop's exception handler
// (the program passes log_tk_callback_exception, which logs "TK_CALLBACK_EXCEPTION" with the
// report), the callable is abandoned and the loop goes on with the next one. A throwing handler is
// ignored. The handler is given by whoever builds the loop, so this interface depends on nothing
// above the common base.

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <stdexcept>
#include <string>
#include <utility>


namespace quarn {

// Names one scheduled callable. The default value names none; cancelling it is harmless.
struct TimerId {
    std::uint64_t value = 0;
    friend bool operator==(TimerId, TimerId) = default;
};

using UiCallable = std::function<void()>;
using UiExceptionHandler = std::function<void(std::exception_ptr)>;

class UiLoop {
public:
    UiLoop(const UiLoop&) = delete;
    UiLoop& operator=(const UiLoop&) = delete;
    virtual ~UiLoop() = default;

    // Runs `callable` on the UI thread, once, after every callable posted before it (from any
    // thread) and before any posted after it. It is never lost while the loop lives: what has not
    // run when the loop is destroyed is destroyed unrun. Raises std::invalid_argument for an empty
    // callable (better here, at the faulty caller, than later on the UI thread).
    virtual void post(UiCallable callable) = 0;

    // Runs `callable` once on the UI thread no earlier than `delay` from now. A negative delay
    // counts as zero; any delay up to milliseconds::max() is accepted (no overflow, no spinning).
    // Timers due at the same moment run in the order they were scheduled.
    virtual TimerId schedule(std::chrono::milliseconds delay, UiCallable callable) = 0;

    // Forgets a timer that has not run yet. A timer that already ran or was cancelled, and
    // TimerId{}, are ignored.
    virtual void cancel(TimerId id) noexcept = 0;

    // Runs callables as they become due until quit(). Callables not yet run when it returns stay
    // pending and run in a later run().
    virtual void run() = 0;

    // Makes run() return as soon as the current callable has finished.
    virtual void quit() = 0;

protected:
    // Raises std::invalid_argument for an empty handler: an exception with nowhere to go would be
    // lost without a trace.
    explicit UiLoop(UiExceptionHandler on_exception) : on_exception_(std::move(on_exception)) {
        if (!on_exception_) throw std::invalid_argument("UiLoop: empty exception handler");
    }

    // Implementations run every callable through this.
    void run_guarded(const UiCallable& callable) noexcept {
        try {
            callable();
        } catch (...) {
            try {
                on_exception_(std::current_exception());
            } catch (...) {
                // The handler is the last line; nothing is left to tell.
            }
        }
    }

    static void require_callable(const UiCallable& callable, const char* operation) {
        if (!callable) throw std::invalid_argument(std::string(operation) + ": empty callable");
    }

private:
    UiExceptionHandler on_exception_;
};

}  // namespace quarn
