#include "common/text.h"

#include <cstdint>
#include <cstring>

#include "common/utf8.h"

namespace quarn {

bool is_unicode_space(char32_t cp) {
    switch (cp) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20:
    case 0x85: case 0xA0: case 0x1680:
    case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
        return true;
    default:
        return cp >= 0x2000 && cp <= 0x200A;
    }
}

bool is_line_boundary(char32_t cp) {
    switch (cp) {
    case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x1C: case 0x1D: case 0x1E:
    case 0x85: case 0x2028: case 0x2029:
        return true;
    default:
        return false;
    }
}

std::string_view trim_left(std::string_view text) {
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t next = pos;
        if (!is_unicode_space(next_code_point(text, next))) break;
        pos = next;
    }
    return text.substr(pos);
}

std::string_view trim_right(std::string_view text) {
    // Walk forward, remembering where the last non-space code point ended: UTF-8 cannot be decoded
    // backwards safely when it may be ill-formed.
    std::size_t pos = 0, end = 0;
    while (pos < text.size()) {
        if (!is_unicode_space(next_code_point(text, pos))) end = pos;
    }
    return text.substr(0, end);
}

std::string_view trim(std::string_view text) { return trim_right(trim_left(text)); }

std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0, pos = 0;
    while (pos < text.size()) {
        const std::size_t here = pos;
        const char32_t cp = next_code_point(text, pos);
        if (!is_line_boundary(cp)) continue;
        lines.push_back(text.substr(start, here - start));
        if (cp == U'\r' && pos < text.size() && text[pos] == '\n') ++pos;
        start = pos;
    }
    if (start < text.size()) lines.push_back(text.substr(start));
    return lines;
}

namespace {

// White space and line boundaries read straight from the bytes. Each one that takes several bytes
// starts with a lead byte and is a complete, well-formed sequence. A decoder never swallows a lead
// byte or an ASCII byte into an earlier code point, so wherever these bytes occur, ill-formed
// neighbours or not, a decoder reads exactly that code point there; and only there.
using Byte = unsigned char;

// Length of the white-space code point at `p`, 0 when there is none.
std::size_t space_at(const Byte* p, const Byte* end) {
    const std::size_t left = static_cast<std::size_t>(end - p);
    switch (p[0]) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20:
        return 1;
    case 0xC2:  // U+0085, U+00A0
        return left >= 2 && (p[1] == 0x85 || p[1] == 0xA0) ? 2 : 0;
    case 0xE1:  // U+1680
        return left >= 3 && p[1] == 0x9A && p[2] == 0x80 ? 3 : 0;
    case 0xE2:  // U+2000..U+200A, U+2028, U+2029, U+202F, U+205F
        if (left < 3) return 0;
        if (p[1] == 0x80) {
            return (p[2] >= 0x80 && p[2] <= 0x8A) || p[2] == 0xA8 || p[2] == 0xA9 || p[2] == 0xAF ? 3 : 0;
        }
        return p[1] == 0x81 && p[2] == 0x9F ? 3 : 0;
    case 0xE3:  // U+3000
        return left >= 3 && p[1] == 0x80 && p[2] == 0x80 ? 3 : 0;
    default:
        return 0;
    }
}

// Length of the white-space code point that ends just before `end`, not reaching before `begin`.
// Reading backwards is as safe as reading forwards: whatever comes before them, these bytes are
// that code point.
std::size_t space_before(const Byte* begin, const Byte* end) {
    const std::size_t size = static_cast<std::size_t>(end - begin);
    for (std::size_t length = 1; length <= 3 && length <= size; ++length) {
        if (space_at(end - length, end) == length) return length;
    }
    return 0;
}

// Length of the line boundary at `p`, 0 when there is none.
std::size_t boundary_at(const Byte* p, const Byte* end) {
    const std::size_t left = static_cast<std::size_t>(end - p);
    switch (p[0]) {
    case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x1C: case 0x1D: case 0x1E:
        return 1;
    case 0xC2:  // U+0085
        return left >= 2 && p[1] == 0x85 ? 2 : 0;
    case 0xE2:  // U+2028, U+2029
        return left >= 3 && p[1] == 0x80 && (p[2] == 0xA8 || p[2] == 0xA9) ? 3 : 0;
    default:
        return 0;
    }
}

// The first line boundary at or after `p`, or `end`. Every boundary starts with a control character
// or a byte of 0x80 or more, so words of eight bytes with neither are passed over at once: taking
// 0x20 from each byte sets the top bit of at least the lowest byte below 0x20 (and maybe of a later
// one it borrows from, which only costs a look at each byte), and bytes of 0x80 or more have it.
const Byte* find_boundary(const Byte* p, const Byte* end) {
    constexpr std::uint64_t ONES = 0x0101010101010101u;
    constexpr std::uint64_t HIGH_BITS = 0x8080808080808080u;
    for (; end - p >= 8; p += 8) {
        std::uint64_t word;
        std::memcpy(&word, p, sizeof word);
        if ((((word - ONES * 0x20) | word) & HIGH_BITS) == 0) continue;
        for (int k = 0; k < 8; ++k) {
            if (boundary_at(p + k, end) != 0) return p + k;
        }
    }
    for (; p < end; ++p) {
        if (boundary_at(p, end) != 0) return p;
    }
    return end;
}

}  // namespace

void keep_trimmed_lines(std::string& text) {
    Byte* const data = reinterpret_cast<Byte*>(text.data());
    const Byte* const end = data + text.size();
    Byte* out = data;  // never passes `p`: each line written was preceded by at least one boundary
    const Byte* p = data;
    for (;;) {
        // White space at the start of a line, and the boundaries among it, whose lines are empty.
        // U+001C..U+001E end a line without being white space.
        while (p < end) {
            std::size_t length = space_at(p, end);
            if (length == 0) length = boundary_at(p, end);
            if (length == 0) break;
            p += length;
        }
        if (p == end) break;
        const Byte* const line = p;
        p = find_boundary(p, end);
        const Byte* line_end = p;
        // The line starts with a code point that is not white space, so it stays non-empty.
        while (const std::size_t length = space_before(line, line_end)) line_end -= length;
        if (out != data) *out++ = '\n';
        const auto size = static_cast<std::size_t>(line_end - line);
        std::memmove(out, line, size);
        out += size;
    }
    text.resize(static_cast<std::size_t>(out - data));
}

std::vector<std::string_view> split_whitespace(std::string_view text) {
    std::vector<std::string_view> words;
    std::size_t pos = 0;
    std::size_t word_start = std::string_view::npos;
    while (pos < text.size()) {
        const std::size_t here = pos;
        const bool space = is_unicode_space(next_code_point(text, pos));
        if (space && word_start != std::string_view::npos) {
            words.push_back(text.substr(word_start, here - word_start));
            word_start = std::string_view::npos;
        } else if (!space && word_start == std::string_view::npos) {
            word_start = here;
        }
    }
    if (word_start != std::string_view::npos) words.push_back(text.substr(word_start));
    return words;
}

std::string compact_whitespace(std::string_view text) { return join(split_whitespace(text), " "); }

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool iequals_ascii(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
    }
    return true;
}

bool starts_with_ascii_ci(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && iequals_ascii(text.substr(0, prefix.size()), prefix);
}

std::size_t find_ascii_ci(std::string_view text, std::string_view needle, std::size_t from) {
    if (needle.empty()) return from <= text.size() ? from : std::string_view::npos;
    if (text.size() < needle.size()) return std::string_view::npos;
    const char first = ascii_lower(needle[0]);
    const std::size_t last = text.size() - needle.size();
    for (std::size_t i = from; i <= last; ++i) {
        if (ascii_lower(text[i]) == first && iequals_ascii(text.substr(i, needle.size()), needle)) {
            return i;
        }
    }
    return std::string_view::npos;
}

namespace {
template <typename Parts>
std::string join_parts(const Parts& parts, std::string_view separator) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i) out += separator;
        out += parts[i];
    }
    return out;
}
}  // namespace

std::string join(const std::vector<std::string_view>& parts, std::string_view separator) {
    return join_parts(parts, separator);
}
std::string join(const std::vector<std::string>& parts, std::string_view separator) {
    return join_parts(parts, separator);
}

std::string control_characters_to_spaces(std::string_view text) {
    std::string line(text);
    for (char& ch : line) {
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x20 || c == 0x7F) ch = ' ';
    }
    return line;
}

}  // namespace quarn
