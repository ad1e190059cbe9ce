/*
 * Defines the program's error type and turns any exception into text. The Error constructor folds
 * its message to one line, and the *_message functions give that one-line text for any exception.
 * The *_report functions add the kind and raising place for Error, or the type name for other
 * exceptions. The current_* variants rethrow the exception in flight to catch it by type, so they
 * work only inside a catch block.
 */
#include "common/error.h"

#include <string_view>
#include <typeinfo>

#if defined(__GNUG__)
#include <cxxabi.h>
#include <cstdlib>
#include <memory>
#endif

namespace quarn {
namespace {

std::string one_line(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    // Line breaks become spaces rather than being dropped, so words on either side stay apart.
    // Trailing blanks, including those left by a final newline, are then trimmed.
    for (const char c : text) out += (c == '\r' || c == '\n') ? ' ' : c;
    while (!out.empty() && (out.back() == ' ' || out.back() == '\t')) out.pop_back();
    return out;
}

std::string type_name(const std::type_info& type) {
#if defined(__GNUG__)
    // On GCC-style ABIs type_info::name is mangled. __cxa_demangle returns a malloc'd buffer,
    // freed here with std::free, and when demangling fails the raw name is used.
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> demangled(
        abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), std::free);
    if (status == 0 && demangled) return demangled.get();
#endif
    return type.name();
}

}  // namespace

Error::Error(std::string kind, std::string message, std::source_location where)
    : kind_(std::move(kind)), message_(one_line(message)), where_(where) {}

std::string error_message(const std::exception& e) { return one_line(e.what()); }

std::string current_exception_message() {
    try {
        throw;
    } catch (const std::exception& e) {
        return error_message(e);
    } catch (...) {
        return "unknown exception";
    }
}

std::string exception_report(const std::exception& e) {
    if (const auto* error = dynamic_cast<const Error*>(&e)) {
        std::string report = error->kind() + ": " + error->message();
        const auto& where = error->where();
        report += "\n  raised at ";
        report += where.file_name();
        report += ':' + std::to_string(where.line());
        // function_name may be an empty string, in which case the " in " part is left out.
        if (*where.function_name()) {
            report += " in ";
            report += where.function_name();
        }
        return report;
    }
    return type_name(typeid(e)) + ": " + error_message(e) + "\n  raised outside the program's own code";
}

std::string current_exception_report() {
    try {
        throw;
    } catch (const std::exception& e) {
        return exception_report(e);
    } catch (...) {
        return "unknown exception: a value that is not a std::exception was thrown";
    }
}

}  // namespace quarn
