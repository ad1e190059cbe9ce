#include "storage/exception_log.h"

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>

#include "common/error.h"
#include "data_folder_fixture.h"
#include "storage/log.h"
#include "storage/paths.h"

namespace quarn {
namespace {

using testing::DataFolderTest;
using testing::read_bytes;

class ExceptionLogTest : public DataFolderTest {
protected:
    std::string log_text() const { return read_bytes(folders_.data_dir() / path_from_utf8(LOG_FILE)); }
    // The worker is detached: wait until its entry is complete (or give up after a generous time).
    std::string wait_for_log_containing(const std::string& text) const {
        for (int i = 0; i < 1000; ++i) {
            const std::string log = log_text();
            if (log.find(text) != std::string::npos) return log;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return log_text();
    }
};

TEST_F(ExceptionLogTest, WorkerExceptionIsLoggedAndTheProgramGoesOn) {
    start_worker_thread("check", [] { throw Error("FetchError", "Zeit\xC3\xBC" "berschreitung"); });
    const std::string log = wait_for_log_containing("in thread check\r\n");
    EXPECT_NE(log.find(" THREAD_EXCEPTION\r\nFetchError: Zeit\xC3\xBC" "berschreitung\r\n  raised at "),
              std::string::npos)
        << log;

    // A worker that ends normally logs nothing; one throwing something foreign is logged too.
    start_worker_thread("speech", [] {});
    start_worker_thread("statistics", [] { throw 42; });
    const std::string later = wait_for_log_containing("in thread statistics\r\n");
    EXPECT_NE(later.find(" THREAD_EXCEPTION\r\nunknown exception"), std::string::npos) << later;
    EXPECT_EQ(later.find("speech"), std::string::npos);
}

TEST_F(ExceptionLogTest, GuiCallbackExceptionIsLoggedWithItsReport) {
    try {
        throw std::runtime_error("Knopf kaputt");
    } catch (...) {
        log_tk_callback_exception();
    }
    std::exception_ptr stored;
    try {
        throw Error("ValueError", "kein Intervall");
    } catch (...) {
        stored = std::current_exception();
    }
    log_tk_callback_exception(stored);

    const std::string log = log_text();
    EXPECT_NE(log.find(" TK_CALLBACK_EXCEPTION\r\nstd::runtime_error: Knopf kaputt\r\n"), std::string::npos)
        << log;
    EXPECT_NE(log.find(" TK_CALLBACK_EXCEPTION\r\nValueError: kein Intervall\r\n  raised at "),
              std::string::npos)
        << log;
}

#if !defined(_WIN32)
// Death tests fork natively, so the child logs into this test's folder.
TEST_F(ExceptionLogTest, UnhandledExceptionIsLoggedThenTheEarlierHandlerEndsTheProcess) {
    GTEST_FLAG_SET(death_test_style, "fast");
    EXPECT_DEATH(
        {
            install_exception_logging();
            install_exception_logging();  // twice must not make the hook call itself
            // An exception that escapes a thread's function goes to std::terminate, as one escaping
            // the entry routine does.
            std::thread([] { throw Error("RuntimeError", "escaped"); }).join();
        },
        "terminate called after throwing an instance of 'quarn::Error'");
    const std::string log = log_text();
    EXPECT_NE(log.find(" UNHANDLED_EXCEPTION\r\nRuntimeError: escaped\r\n  raised at "), std::string::npos)
        << log;
}
#endif

}  // namespace
}  // namespace quarn
