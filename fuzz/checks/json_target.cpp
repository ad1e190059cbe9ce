// JSON text: parsing, the canonical form and the document form.

#include <algorithm>
#include <cmath>
#include <utility>
#include <string>
#include <vector>

#include "checks/check.h"
#include "checks/fuzz_targets.h"
#include "checks/json_checks.h"
#include "common/json.h"
#include "common/utf8.h"

namespace quarn::fuzz {

// Walks the tree with an explicit stack of (node, depth) pairs instead of recursing, so deep
// nesting does not grow the call stack. Each structured node counts one level past the depth it
// was pushed with. For example, [[1]] counts the outer array as 1 and the inner as 2, and skips
// the scalar, so the result is 2.
std::size_t nesting_depth(const Json& value) {
    std::size_t deepest = 0;
    std::vector<std::pair<const Json*, std::size_t>> pending{{&value, 0}};
    while (!pending.empty()) {
        const auto [v, depth] = pending.back();
        pending.pop_back();
        // Scalars add no level, but an empty array or object still counts as one.
        if (!v->is_structured()) continue;
        deepest = std::max(deepest, depth + 1);
        for (const auto& element : *v) pending.emplace_back(&element, depth + 1);
    }
    return deepest;
}

// Depth-first with an explicit stack. It returns at the first floating-point number that is
// infinite or NaN, and only float-typed numbers are tested.
bool has_non_finite_number(const Json& value) {
    std::vector<const Json*> pending{&value};
    while (!pending.empty()) {
        const Json* v = pending.back();
        pending.pop_back();
        if (v->is_number_float() && !std::isfinite(v->get<double>())) return true;
        if (v->is_structured()) {
            for (const auto& element : *v) pending.push_back(&element);
        }
    }
    return false;
}

// Checks every object at any depth, not only the top one, and returns false at the first pair of
// neighbouring keys out of order.
bool keys_strictly_ascending(const Json& value) {
    std::vector<const Json*> pending{&value};
    while (!pending.empty()) {
        const Json* v = pending.back();
        pending.pop_back();
        if (v->is_object()) {
            const std::string* previous = nullptr;
            for (const auto& [key, member] : v->items()) {
                // The strict comparison also fails on equal neighbours, so keys "a","a" count as
                // unsorted, while "a","b" pass.
                if (previous != nullptr && !(*previous < key)) return false;
                previous = &key;
            }
        }
        if (v->is_structured()) {
            for (const auto& element : *v) pending.push_back(&element);
        }
    }
    return true;
}

// One pass that tracks whether the scan is inside a string literal. Outside strings, every space
// must directly follow ',' or ':', and each of those must be followed by a space, so exactly one
// space is allowed there. Example: {"a":1} fails at byte 4, and {"a": 1 } fails at byte 7.
std::string check_canonical_text(std::string_view text) {
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        // Tested before the in-string branch, so control bytes fail inside strings too; a raw line
        // break therefore fails and keeps the form on one line.
        if (c < 0x20) return "a raw control character at byte " + std::to_string(i);
        if (in_string) {
            if (c == '\\') {
                // Skips the byte after a backslash so that an escaped quote does not end the
                // string.
                ++i;
            } else if (c == '"') {
                in_string = false;
            }
            continue;
        }
        if (c == '"') {
            in_string = true;
        } else if (c == ' ' && (i == 0 || (text[i - 1] != ',' && text[i - 1] != ':'))) {
            return "a space that does not follow a separator at byte " + std::to_string(i);
        } else if ((c == ',' || c == ':') && (i + 1 >= text.size() || text[i + 1] != ' ')) {
            return "a separator without its space at byte " + std::to_string(i);
        }
    }
    return {};
}

// A line ends at each '\n' and, through the extra pass at i == size, at the end of the text. Each
// line must hold a non-space character, an even number of leading spaces and no trailing space.
std::string check_document_text(std::string_view text) {
    // Tested first so that this case is reported by name rather than as an empty last line.
    if (text.ends_with('\n')) return "a final line break";
    std::size_t line_start = 0;
    for (std::size_t i = 0; i <= text.size(); ++i) {
        if (i < text.size() && text[i] != '\n') {
            if (static_cast<unsigned char>(text[i]) < 0x20) {
                return "a raw control character at byte " + std::to_string(i);
            }
            continue;
        }
        const std::string_view line = text.substr(line_start, i - line_start);
        const std::size_t indent = line.find_first_not_of(' ');
        // Yields npos both for an empty line and for one of only spaces, which also keeps back()
        // below from reading an empty view.
        if (indent == std::string_view::npos) return "an empty line at byte " + std::to_string(line_start);
        // Example: a line "   1" has an indent of 3 and fails, while "    1" has 4 and passes.
        if (indent % 2 != 0) return "an odd indentation at byte " + std::to_string(line_start);
        if (line.back() == ' ') return "trailing white space at byte " + std::to_string(i);
        line_start = i + 1;
    }
    return {};
}

void check_json_value(std::string_view target, const Json& value) {
    const std::string canonical = canonical_json(value);
    QUARN_FUZZ_CHECK(is_valid_utf8(canonical), target, "the canonical form is UTF-8", printable(canonical));
    const std::string canonical_problem = check_canonical_text(canonical);
    QUARN_FUZZ_CHECK(canonical_problem.empty(), target, "the canonical form is one line with \", \" and \": \"",
                     canonical_problem + " in " + printable(canonical));
    const std::optional<Json> reparsed = parse_json(canonical);
    QUARN_FUZZ_CHECK(reparsed.has_value(), target, "the canonical form parses", printable(canonical));
    QUARN_FUZZ_CHECK(keys_strictly_ascending(*reparsed), target, "the canonical form sorts the keys",
                     printable(canonical));
    // The fixed point: the canonical text, parsed and written again, must give the same bytes, and
    // a failure reports the difference.
    const std::string again = canonical_json(*reparsed);
    QUARN_FUZZ_CHECK(again == canonical, target, "parse and canonical form is a fixed point",
                     difference(canonical, again));

    const std::string document = document_json(value);
    QUARN_FUZZ_CHECK(is_valid_utf8(document), target, "the document form is UTF-8", printable(document));
    const std::string document_problem = check_document_text(document);
    QUARN_FUZZ_CHECK(document_problem.empty(), target, "the document form is indented lines",
                     document_problem + " in " + printable(document));
    const std::optional<Json> read_back = parse_json(document);
    QUARN_FUZZ_CHECK(read_back.has_value(), target, "the document form parses", printable(document));
    if (has_non_finite_number(value)) {
        // A number too large for a double reads as infinity, which JSON writes as null.
        QUARN_FUZZ_CHECK(canonical_json(*read_back) == canonical, target,
                         "the document form reads back as the same canonical form", printable(document));
    } else {
        // Compares whole values; a failure shows the difference between the two canonical forms.
        QUARN_FUZZ_CHECK(*read_back == value, target, "the document form reads back as the same value, in order",
                         difference(canonical, canonical_json(*read_back)));
    }
}

// Checks that parse_json refuses text that is not UTF-8, starts with a byte-order mark or holds a
// NUL, and otherwise accepts exactly what Json::parse accepts within MAX_JSON_DEPTH. It then runs
// the value checks and the text-member accessors.
void fuzz_json(const std::uint8_t* data, std::size_t size) {
    constexpr std::string_view T = "json";
    const std::string_view text = as_text(data, size);
    set_current_input(text);
    const std::optional<Json> value = parse_json(text);
    // The general parser takes a NUL byte for the end of the input; JSON has no place for one.
    if (!is_valid_utf8(text) || text.starts_with("\xEF\xBB\xBF") || text.find('\0') != std::string_view::npos) {
        QUARN_FUZZ_CHECK(!value.has_value(), T,
                         "text that is not UTF-8, starts with a byte-order mark or holds a NUL byte is refused",
                         printable(canonical_json(*value)));
        return;
    }
    // Whatever the general parser reads, except values nested too deeply to write back safely.
    const Json general = Json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
    // Example: parseable text nested MAX_JSON_DEPTH + 1 deep is expected to be refused.
    const bool expected = !general.is_discarded() && nesting_depth(general) <= MAX_JSON_DEPTH;
    QUARN_FUZZ_CHECK(value.has_value() == expected, T,
                     "valid JSON is read unless it nests more than MAX_JSON_DEPTH deep",
                     std::string(value ? "read" : "refused") + ", nesting depth " +
                         (general.is_discarded() ? std::string("-") : std::to_string(nesting_depth(general))));
    if (!value) return;
    check_json_value(T, *value);
    for (const char* key : {"version", "items", "url"}) {
        const std::optional<std::string> member = json_optional_text(*value, key);
        // find is only called on objects; for anything else, end() stands for no member, so a
        // non-object must give no text.
        const auto it = value->is_object() ? value->find(key) : value->end();
        const bool is_text = value->is_object() && it != value->end() && it->is_string();
        QUARN_FUZZ_CHECK(member.has_value() == is_text, T, "a member reads as text exactly when it is a string",
                         key);
        QUARN_FUZZ_CHECK(json_text(*value, key) == member.value_or(""), T, "json_text is the text or empty", key);
    }
}

}  // namespace quarn::fuzz
