#pragma once
// What the property checks share: reporting a violation, the input as text, and reading fields
// out of one input.

#include <cstddef>
#include <cstdint>
#include <regex>
#include <string>
#include <string_view>

namespace quarn::fuzz {

// Prints "property violated in <target>: <property>", the input's name when the replay set one,
// `detail` and the input itself (escaped, shortened), then aborts: libFuzzer keeps the input as a
// finding, the replay test fails with the message.
[[noreturn]] void fail(std::string_view target, std::string_view property, std::string_view detail = {});

// The bytes of the input being checked, for fail(); set by each target on entry.
void set_current_input(std::string_view bytes);

inline std::string_view as_text(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

// `text` with every byte outside printable ASCII as \xHH (and \n, \\), cut to about `limit` bytes.
std::string printable(std::string_view text, std::size_t limit = 400);

// "expected ... got ..." for two texts, showing where they first differ.
std::string difference(std::string_view expected, std::string_view actual);

// Reads an input as a sequence of fields: a field runs to the next backslash that is not doubled,
// "\\" standing for one backslash; the backslash that ends a field is dropped. The mutator can
// grow, shrink, split and join fields freely, and every byte stays possible inside one.
class FieldReader {
public:
    explicit FieldReader(std::string_view input) : rest_(input) {}
    bool empty() const { return rest_.empty(); }
    std::string next();
    std::string_view rest() const { return rest_; }

private:
    std::string_view rest_;
};

// Counts the non-overlapping occurrences of `needle` (non-empty).
std::size_t count_of(std::string_view text, std::string_view needle);

// An ECMAScript regular expression (std::regex over UTF-8 bytes) for one code point of Unicode
// White_Space (text.h's is_unicode_space), for the models that restate a parser as patterns.
const std::string& unicode_space_pattern();

// `text` with ASCII letters in lower case (every other byte kept, so positions stay).
std::string ascii_lowercase(std::string_view text);

// regex_replace with ASCII letter case ignored: `lowercase_pattern` (written in lower case, without
// icase) runs over a lower-cased copy and the text kept between matches is the original's. Much
// faster than std::regex::icase, which looks up the locale for every character it compares.
std::string replace_ignoring_ascii_case(std::string_view text, const std::regex& lowercase_pattern,
                                        std::string_view replacement);

// True when every line boundary of `text` (text.h's is_line_boundary) is a LF.
bool only_lf_line_breaks(std::string_view text);

}  // namespace quarn::fuzz

#define QUARN_FUZZ_CHECK(condition, target, property, detail)              \
    do {                                                                  \
        if (!(condition)) ::quarn::fuzz::fail((target), (property), (detail)); \
    } while (false)
