#pragma once
// The one error type of the program. It carries the kind of failure, a one-line message and where it
// was raised; `report()` gives the multi-line text that failure log entries carry.

#include <exception>
#include <source_location>
#include <string>

namespace quarn {

class Error : public std::exception {
public:
    Error(std::string kind, std::string message,
          std::source_location where = std::source_location::current());

    const char* what() const noexcept override { return message_.c_str(); }
    const std::string& kind() const noexcept { return kind_; }
    const std::string& message() const noexcept { return message_; }
    const std::source_location& where() const noexcept { return where_; }

private:
    std::string kind_;
    std::string message_;
    std::source_location where_;
};

// The one-line message of any exception (line breaks folded into spaces).
std::string error_message(const std::exception& e);
std::string current_exception_message();

// Multi-line report: "Error kind: message" and, for quarn::Error, "  raised at file:line in function".
// No trailing white space. Works for any std::exception and for foreign exceptions.
std::string exception_report(const std::exception& e);
// Report of the exception currently being handled (call inside a catch block).
std::string current_exception_report();

}  // namespace quarn
