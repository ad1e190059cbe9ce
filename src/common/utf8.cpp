/*
 * Decodes and validates UTF-8 by the Unicode well-formedness rules and counts and cuts text in
 * UTF-16 units. next_code_point is the single decoder: lead_info gives each lead byte its length
 * and the allowed range of the second byte, and every other function walks text through it.
 * append_utf8 is the encoder that sanitizing and to_utf8 use.
 */
#include "common/utf8.h"

#include <cstdint>

namespace quarn {
namespace {

// Length of the well-formed sequence that starts with `lead`, and the allowed range of the second
// byte (Unicode table 3-7); 0 for a byte that cannot start a sequence.
struct LeadInfo {
    int length;
    // These bounds apply only to the first continuation byte; later ones must lie within 0x80 to
    // 0xBF.
    unsigned char second_low, second_high;
};

LeadInfo lead_info(unsigned char lead) {
    if (lead < 0x80) return {1, 0, 0};
    if (lead >= 0xC2 && lead <= 0xDF) return {2, 0x80, 0xBF};
    // Starting at 0xA0 rules out overlong three-byte forms of code points below U+0800.
    if (lead == 0xE0) return {3, 0xA0, 0xBF};
    if (lead >= 0xE1 && lead <= 0xEC) return {3, 0x80, 0xBF};
    // Stopping at 0x9F keeps the surrogates U+D800 to U+DFFF out.
    if (lead == 0xED) return {3, 0x80, 0x9F};
    if (lead >= 0xEE && lead <= 0xEF) return {3, 0x80, 0xBF};
    if (lead == 0xF0) return {4, 0x90, 0xBF};
    if (lead >= 0xF1 && lead <= 0xF3) return {4, 0x80, 0xBF};
    // Capping at 0x8F keeps results at or below U+10FFFF, just as 0x90 for 0xF0 rules out overlong
    // four-byte forms.
    if (lead == 0xF4) return {4, 0x80, 0x8F};
    // This covers continuation bytes, 0xC0, 0xC1 and 0xF5 to 0xFF.
    return {0, 0, 0};
}

}  // namespace

char32_t next_code_point(std::string_view text, std::size_t& pos) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    // pos must be below text.size(), because the lead byte is read without a check; callers loop
    // while that holds.
    const unsigned char lead = byte(pos);
    const LeadInfo info = lead_info(lead);
    if (info.length == 1) {
        ++pos;
        return lead;
    }
    if (info.length == 0) {
        ++pos;
        return REPLACEMENT_CHARACTER;
    }
    // For E2 82 AC, the mask leaves 0x2, then (0x2<<6)|0x02 = 0x82, and (0x82<<6)|0x2C = 0x20AC.
    char32_t cp = lead & (info.length == 2 ? 0x1F : info.length == 3 ? 0x0F : 0x07);
    std::size_t i = pos + 1;
    for (int k = 1; k < info.length; ++k, ++i) {
        const bool ok = i < text.size() &&
                        (k == 1 ? byte(i) >= info.second_low && byte(i) <= info.second_high
                                : byte(i) >= 0x80 && byte(i) <= 0xBF);
        if (!ok) {
            // The maximal ill-formed subpart ends before the offending byte, which is read again.
            pos = i;
            return REPLACEMENT_CHARACTER;
        }
        cp = (cp << 6) | (byte(i) & 0x3F);
    }
    pos = i;
    return cp;
}

void append_utf8(std::string& out, char32_t cp) {
    if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) cp = REPLACEMENT_CHARACTER;
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        // U+00E9 encodes to C3 A9: 0xC0|(0xE9>>6) and 0x80|(0xE9&0x3F).
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

std::string to_utf8(char32_t cp) {
    std::string out;
    append_utf8(out, cp);
    return out;
}

bool is_valid_utf8(std::string_view bytes) {
    std::size_t pos = 0;
    while (pos < bytes.size()) {
        const std::size_t start = pos;
        // A well-formed U+FFFD in the input also decodes to REPLACEMENT_CHARACTER, so the bytes
        // consumed are compared with its three-byte encoding before the text is rejected.
        if (next_code_point(bytes, pos) == REPLACEMENT_CHARACTER &&
            bytes.substr(start, pos - start) != "\xEF\xBF\xBD") {
            return false;
        }
    }
    return true;
}

std::string utf8_sanitize(std::string_view bytes) {
    // Fast path: most pages are valid and come back as they are.
    if (is_valid_utf8(bytes)) return std::string(bytes);
    std::string out;
    out.reserve(bytes.size() + 16);
    std::size_t pos = 0;
    while (pos < bytes.size()) {
        const std::size_t start = pos;
        const char32_t cp = next_code_point(bytes, pos);
        if (cp == REPLACEMENT_CHARACTER) {
            append_utf8(out, cp);
        } else {
            // Good sequences are copied byte for byte; only ill-formed parts are replaced.
            out.append(bytes.substr(start, pos - start));
        }
    }
    return out;
}

std::size_t utf16_length(std::string_view text) {
    std::size_t units = 0;
    // A code point above U+FFFF takes a surrogate pair, which is two units.
    for (std::size_t pos = 0; pos < text.size();) units += next_code_point(text, pos) > 0xFFFF ? 2 : 1;
    return units;
}

std::string_view utf16_prefix(std::string_view text, std::size_t max_units) {
    std::size_t units = 0;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t next = pos;
        const char32_t cp = next_code_point(text, next);
        const std::size_t width = cp > 0xFFFF ? 2 : 1;
        // Stopping before the code point that would pass the limit means a surrogate pair is never
        // split: "a" followed by U+1F600, with a limit of 2, gives "a".
        if (units + width > max_units) break;
        units += width;
        pos = next;
    }
    return text.substr(0, pos);
}

std::string fit_utf16(std::string_view text, std::size_t max_units) {
    const std::string_view whole = utf16_prefix(text, max_units);
    // A limit of zero leaves no unit for the ellipsis, so it returns an empty string.
    if (whole.size() == text.size() || max_units == 0) return std::string(whole);
    constexpr std::string_view ELLIPSIS = "\xE2\x80\xA6";  // "…", one unit
    // One unit is held back for the ellipsis: "abcd" with a limit of 3 becomes "ab…".
    return std::string(utf16_prefix(text, max_units - 1)) + std::string(ELLIPSIS);
}

std::size_t utf8_prefix_length(std::string_view text, std::size_t max_bytes) {
    if (text.size() <= max_bytes) return text.size();
    std::size_t end = 0;
    for (std::size_t pos = 0; pos < text.size();) {
        std::size_t next = pos;
        (void)next_code_point(text, next);
        // "aé" (61 C3 A9) with a limit of 2 bytes returns 1, since the two-byte é would end at 3.
        if (next > max_bytes) break;
        end = pos = next;
    }
    return end;
}

}  // namespace quarn
