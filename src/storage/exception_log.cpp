#include "storage/exception_log.h"

#include <atomic>
#include <cstdlib>
#include <thread>

#include "common/error.h"
#include "common/text.h"
#include "storage/log.h"

namespace quarn {
namespace {

std::atomic<std::terminate_handler> previous_handler{nullptr};

[[noreturn]] void log_then_terminate() {
    // A second exception while this one is being logged must not bring us back here forever.
    static std::atomic<bool> entered{false};
    if (!entered.exchange(true)) {
        if (const std::exception_ptr error = std::current_exception()) {
            log_exception("UNHANDLED_EXCEPTION", error);
        }
    }
    if (const std::terminate_handler previous = previous_handler.load()) previous();
    std::abort();
}

}  // namespace

void install_exception_logging() {
    const std::terminate_handler previous = std::set_terminate(log_then_terminate);
    if (previous != log_then_terminate) previous_handler.store(previous);
}

void log_tk_callback_exception() noexcept {
    log_exception("TK_CALLBACK_EXCEPTION", std::current_exception());
}

void log_tk_callback_exception(std::exception_ptr error) noexcept {
    log_exception("TK_CALLBACK_EXCEPTION", std::move(error));
}

void detail::start_worker(std::string name, std::function<void()> work) {
    std::thread([name = std::move(name), work = std::move(work)]() noexcept {
        try {
            work();
        } catch (...) {
            try {
                std::string report(trim_right(current_exception_report()));
                report += "\n  in thread " + name;
                append_log(failure_entry("THREAD_EXCEPTION", report));
            } catch (...) {
            }
        }
    }).detach();
}

}  // namespace quarn
