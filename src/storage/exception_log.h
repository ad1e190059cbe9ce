#pragma once
// The hooks that put uncaught exceptions into the log: the program's entry routine, worker threads
// and GUI callbacks. Each logs "{EVENT}\n{exception report}".

#include <exception>
#include <functional>
#include <string>
#include <type_traits>
#include <utility>

namespace quarn {

// The program entry's very first step. An exception that escapes the entry routine (or any thread
// not started through start_worker_thread) reaches std::terminate: it is logged as
// "UNHANDLED_EXCEPTION" and then the handler that was installed before runs, so the process ends as
// it would without the hook. Calling it again changes nothing.
void install_exception_logging();

// The GUI event loop's callback-exception hook: logs "TK_CALLBACK_EXCEPTION". The first form reads
// the exception being handled (call it inside a catch block); the dispatcher then abandons the
// callback and goes on with the next event.
void log_tk_callback_exception() noexcept;
void log_tk_callback_exception(std::exception_ptr error) noexcept;

namespace detail {
void start_worker(std::string name, std::function<void()> work);
}

// Runs `work` on a new detached thread that never keeps the process alive. An exception that
// escapes `work` is logged as "THREAD_EXCEPTION" (the report names the thread) and ends only that
// thread. Raises std::system_error when no thread can be started.
template <class F>
void start_worker_thread(std::string name, F&& work) {
    detail::start_worker(std::move(name), std::function<void()>(std::forward<F>(work)));
}

}  // namespace quarn
