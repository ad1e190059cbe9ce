/*
 * Checks how the exception being handled in a catch block is turned into text. The message puts a
 * line break as a space. The report starts with the kind and message, names the throwing source
 * file and ends without a newline. Exceptions not of this library, even a thrown int, must still
 * give text.
 */
#include "common/error.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace quarn {
namespace {

TEST(Error, ReportNamesKindMessageAndPlace) {
    try {
        throw Error("FetchError", "HTTP-Status 404 (Not Found)\nsecond line");
    } catch (...) {
        EXPECT_EQ(current_exception_message(), "HTTP-Status 404 (Not Found) second line");
        const std::string report = current_exception_report();
        EXPECT_EQ(report.rfind("FetchError: HTTP-Status 404 (Not Found) second line\n  raised at ", 0), 0u)
            << report;
        EXPECT_NE(report.find("error_test.cpp:"), std::string::npos) << report;
        EXPECT_NE(report.back(), '\n');
    }
}

TEST(Error, ReportsForeignExceptions) {
    try {
        throw std::runtime_error("kaputt");
    } catch (...) {
        const std::string report = current_exception_report();
        EXPECT_NE(report.find("runtime_error: kaputt"), std::string::npos) << report;
    }
    try {
        // A value that is not a class type cannot give a message, so a fixed placeholder is
        // expected, while the report must still say something.
        throw 42;
    } catch (...) {
        EXPECT_EQ(current_exception_message(), "unknown exception");
        EXPECT_FALSE(current_exception_report().empty());
    }
}

}  // namespace
}  // namespace quarn
