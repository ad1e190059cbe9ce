#include "common/html_entities.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>

#include "common/utf8.h"

namespace quarn {
namespace {

struct NamedReference {
    std::string_view name;   // without "&"; ends in ";" unless it is one of the legacy names
    std::string_view value;  // UTF-8
};

constexpr NamedReference NAMED_REFERENCES[] = {
#include "common/html_entities_table.inc"
};

constexpr bool names_sorted() {
    return std::is_sorted(std::begin(NAMED_REFERENCES), std::end(NAMED_REFERENCES),
                          [](const NamedReference& a, const NamedReference& b) {
                              return a.name < b.name;
                          });
}
static_assert(names_sorted(), "the reference table must be sorted by name for binary search");

constexpr std::size_t longest_name(bool legacy_only) {
    std::size_t longest = 0;
    for (const NamedReference& ref : NAMED_REFERENCES) {
        if (legacy_only && ref.name.ends_with(';')) continue;
        longest = std::max(longest, ref.name.size());
    }
    return longest;
}
// Bounds for the candidate names tried at one "&": a name with ";" must cover the whole run of
// letters and digits, a shorter prefix can only match one of the few legacy names.
constexpr std::size_t MAX_NAME_LENGTH = longest_name(false);
constexpr std::size_t MAX_LEGACY_NAME_LENGTH = longest_name(true);

const NamedReference* find_named(std::string_view name) {
    const auto it = std::lower_bound(
        std::begin(NAMED_REFERENCES), std::end(NAMED_REFERENCES), name,
        [](const NamedReference& ref, std::string_view key) { return ref.name < key; });
    if (it == std::end(NAMED_REFERENCES) || it->name != name) return nullptr;
    return it;
}

constexpr bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
constexpr bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
constexpr bool is_ascii_alnum(char c) { return is_ascii_digit(c) || is_ascii_alpha(c); }

constexpr int decimal_value(char c) { return is_ascii_digit(c) ? c - '0' : -1; }

constexpr int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// What numeric references to 0x80..0x9F mean: the windows-1252 characters, as browsers have always
// read them. The five numbers that windows-1252 leaves undefined are missing and keep their value.
char32_t replace_c1(char32_t cp) {
    static constexpr char32_t WINDOWS_1252[32] = {
        0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,  // 0x80
        0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,       // 0x88
        0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 0x90
        0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,  // 0x98
    };
    if (cp < 0x80 || cp > 0x9F) return cp;
    const char32_t replacement = WINDOWS_1252[cp - 0x80];
    return replacement != 0 ? replacement : cp;
}

// Reads a numeric reference; `pos` is just past "&#". On success appends the character, moves
// `pos` past the reference (and its ";" if present) and returns true. Without digits nothing is
// consumed and the caller keeps the text as it is.
bool decode_numeric(std::string_view text, std::size_t& pos, std::string& out) {
    std::size_t i = pos;
    std::uint32_t base = 10;
    if (i < text.size() && (text[i] == 'x' || text[i] == 'X')) {
        base = 16;
        ++i;
    }
    const std::size_t digits_start = i;
    // Saturates above the Unicode range so that long digit strings cannot wrap around to a valid
    // code point.
    constexpr std::uint32_t OUT_OF_RANGE = 0x110000;
    std::uint32_t number = 0;
    while (i < text.size()) {
        const int digit = base == 16 ? hex_value(text[i]) : decimal_value(text[i]);
        if (digit < 0) break;
        number = std::min(number * base + static_cast<std::uint32_t>(digit), OUT_OF_RANGE);
        ++i;
    }
    if (i == digits_start) return false;
    if (i < text.size() && text[i] == ';') ++i;
    pos = i;

    char32_t cp = number;
    if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        cp = REPLACEMENT_CHARACTER;
    } else {
        cp = replace_c1(cp);
    }
    append_utf8(out, cp);
    return true;
}

// Reads a named reference; `pos` is just past "&" and at a letter or digit. Takes the longest name
// of the table that the text starts with.
bool decode_named(std::string_view text, std::size_t& pos, std::string& out) {
    std::size_t run_end = pos;
    while (run_end < text.size() && run_end - pos < MAX_NAME_LENGTH &&
           is_ascii_alnum(text[run_end])) {
        ++run_end;
    }
    const std::size_t run = run_end - pos;
    if (run_end < text.size() && text[run_end] == ';' && run + 1 <= MAX_NAME_LENGTH) {
        if (const NamedReference* ref = find_named(text.substr(pos, run + 1))) {
            out.append(ref->value);
            pos = run_end + 1;
            return true;
        }
    }
    for (std::size_t length = std::min(run, MAX_LEGACY_NAME_LENGTH); length > 0; --length) {
        if (const NamedReference* ref = find_named(text.substr(pos, length))) {
            out.append(ref->value);
            pos += length;
            return true;
        }
    }
    return false;
}

}  // namespace

std::string decode_html_entities(std::string_view text) {
    if (text.find('&') == std::string_view::npos) return std::string(text);
    std::string out;
    out.reserve(text.size());
    append_decoded_html_entities(out, text);
    return out;
}

void append_decoded_html_entities(std::string& out, std::string_view text) {
    std::size_t copied = 0;
    for (std::size_t amp = text.find('&'); amp != std::string_view::npos; amp = text.find('&', copied)) {
        out.append(text.substr(copied, amp - copied));
        std::size_t pos = amp + 1;
        bool decoded = false;
        if (pos < text.size()) {
            if (text[pos] == '#') {
                ++pos;
                decoded = decode_numeric(text, pos, out);
            } else if (is_ascii_alnum(text[pos])) {
                decoded = decode_named(text, pos, out);
            }
        }
        if (decoded) {
            copied = pos;
        } else {
            // Not a reference: keep the "&" and read on right after it, so "&&amp;" still decodes.
            out += '&';
            copied = amp + 1;
        }
    }
    out.append(text.substr(copied));
}

std::string escape_html(std::string_view text) {
    std::string out;
    out.reserve(text.size() + text.size() / 8);
    for (const char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&#x27;"; break;
            default: out += c; break;
        }
    }
    return out;
}

}  // namespace quarn
