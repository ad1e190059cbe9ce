/*
 * Collects what every fuzz target shares: a target records its input with set_current_input on
 * entry, and any failed QUARN_FUZZ_CHECK calls fail, which prints the target, the property, the
 * replay file's name when one is set, the detail and the escaped input, then aborts. The input
 * name and the input view live in function-local statics that each new input overwrites. A table
 * pairs each target's name with its entry function and is exposed through fuzz_targets. The
 * remaining helpers format texts for failure details and split or rewrite inputs for the
 * individual targets.
 */
#include "checks/check.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "checks/fuzz_targets.h"
#include "common/text.h"
#include "common/utf8.h"

namespace quarn::fuzz {
namespace {

// The checks run on one thread at a time (libFuzzer's, or the replay test's).
std::string& input_name() {
    static std::string name;
    return name;
}

std::string_view& current_input() {
    // Only a view is kept: the bytes given to set_current_input must stay alive until the target
    // returns or fail runs.
    static std::string_view input;
    return input;
}

// Each name pairs with its entry function; fuzz_targets returns a view of this array, order
// included.
constexpr FuzzTarget TARGETS[] = {
    {"list_page", fuzz_list_page},
    {"detail_page", fuzz_detail_page},
    {"clean_text", fuzz_clean_text},
    {"html_entities", fuzz_html_entities},
    {"url", fuzz_url},
    {"json", fuzz_json},
    {"archive", fuzz_archive},
    {"state", fuzz_state},
    {"push_queue", fuzz_push_queue},
    {"version_page", fuzz_version_page},
    {"update_manifest", fuzz_update_manifest},
    {"error_email", fuzz_error_email},
    {"notice_filter", fuzz_notice_filter},
    {"settings_import", fuzz_settings_import},
    {"phone_ack", fuzz_phone_ack},
};

}  // namespace

std::span<const FuzzTarget> fuzz_targets() { return TARGETS; }

void set_input_name(std::string_view name) { input_name().assign(name); }

void set_current_input(std::string_view bytes) { current_input() = bytes; }

void fail(std::string_view target, std::string_view property, std::string_view detail) {
    std::string message = "\n==== property violated in fuzz target " + std::string(target) + ": " +
                          std::string(property) + "\n";
    if (!input_name().empty()) message += "input file: " + input_name() + "\n";
    if (!detail.empty()) message += std::string(detail) + "\n";
    message += "input (" + std::to_string(current_input().size()) +
               " bytes): " + printable(current_input(), 2000) + "\n";
    // Flushed before abort, since abort does not flush stdio buffers.
    std::fputs(message.c_str(), stderr);
    std::fflush(stderr);
    std::abort();
}

// The limit is tested against the output so far, opening quote included, before each input byte,
// so the result can pass it by one escape before the cut; the bytes a, quote, LF and 0x01 come out
// as a\"\n\x01 between quotes.
std::string printable(std::string_view text, std::size_t limit) {
    static constexpr char HEX[] = "0123456789abcdef";
    std::string out = "\"";
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (out.size() >= limit) {
            // The suffix reports how many input bytes were left out.
            out += "\"... (" + std::to_string(text.size() - i) + " more bytes)";
            return out;
        }
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == '\n') {
            out += "\\n";
        } else if (c == '\\' || c == '"') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c >= 0x20 && c < 0x7F) {
            out += static_cast<char>(c);
        } else {
            out += "\\x";
            out += HEX[c >> 4];
            out += HEX[c & 15];
        }
    }
    return out + "\"";
}

std::string difference(std::string_view expected, std::string_view actual) {
    const auto mismatch = std::mismatch(expected.begin(), expected.end(), actual.begin(), actual.end());
    // at is the first differing index, or the shorter length when one text is a prefix of the
    // other; both texts are shown from up to 40 bytes earlier, e.g. at 100 both start at byte 60.
    const std::size_t at = static_cast<std::size_t>(mismatch.first - expected.begin());
    const std::size_t from = at > 40 ? at - 40 : 0;
    return "first difference at byte " + std::to_string(at) + " (sizes " + std::to_string(expected.size()) +
           " and " + std::to_string(actual.size()) + ")\n  expected: " + printable(expected.substr(from), 300) +
           "\n  actual:   " + printable(actual.substr(from), 300);
}

std::string FieldReader::next() {
    std::string field;
    std::size_t i = 0;
    while (i < rest_.size()) {
        const char c = rest_[i++];
        if (c != '\\') {
            field += c;
        } else if (i < rest_.size() && rest_[i] == '\\') {
            field += '\\';
            ++i;
        } else {
            break;
        }
    }
    rest_.remove_prefix(i);
    return field;
}

std::size_t count_of(std::string_view text, std::string_view needle) {
    std::size_t count = 0;
    // The search resumes after the whole match, so "aa" occurs twice in "aaaa", not three times.
    for (std::size_t pos = text.find(needle); pos != std::string_view::npos;
         pos = text.find(needle, pos + needle.size())) {
        ++count;
    }
    return count;
}

// Built once; a non-capturing group with one alternative per whole byte sequence.
const std::string& unicode_space_pattern() {
    // Raw byte sequences rather than ranges: a range of bytes above 0x7F depends on the sign of char.
    static const std::string pattern =
        "(?:[\t\n\v\f\r ]|\xC2\x85|\xC2\xA0|\xE1\x9A\x80|\xE2\x80\x80|\xE2\x80\x81|"
        "\xE2\x80\x82|\xE2\x80\x83|\xE2\x80\x84|\xE2\x80\x85|\xE2\x80\x86|\xE2\x80\x87|"
        "\xE2\x80\x88|\xE2\x80\x89|\xE2\x80\x8A|\xE2\x80\xA8|\xE2\x80\xA9|\xE2\x80\xAF|"
        "\xE2\x81\x9F|\xE3\x80\x80)";
    return pattern;
}

std::string ascii_lowercase(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

std::string replace_ignoring_ascii_case(std::string_view text, const std::regex& lowercase_pattern,
                                        std::string_view replacement) {
    // Only A to Z change, so the lowered copy has the same length and match positions index the
    // original text.
    const std::string lowered = ascii_lowercase(text);
    std::string out;
    std::size_t copied = 0;
    for (auto it = std::sregex_iterator(lowered.begin(), lowered.end(), lowercase_pattern);
         it != std::sregex_iterator(); ++it) {
        const auto at = static_cast<std::size_t>(it->position(0));
        // Bytes between matches come from the original, case included; after the loop the tail
        // following the last match is appended.
        out.append(text.substr(copied, at - copied));
        out.append(replacement);
        copied = at + static_cast<std::size_t>(it->length(0));
    }
    out.append(text.substr(copied));
    return out;
}

bool only_lf_line_breaks(std::string_view text) {
    std::size_t pos = 0;
    while (pos < text.size()) {
        // Advances pos by one code point per step; empty text, or text with no boundary, gives
        // true.
        const char32_t cp = next_code_point(text, pos);
        if (cp != U'\n' && is_line_boundary(cp)) return false;
    }
    return true;
}

}  // namespace quarn::fuzz
