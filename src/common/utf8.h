#pragma once
// UTF-8 helpers. Text is UTF-8 in std::string everywhere in the program; wide strings appear only
// at Win32 calls.

#include <cstddef>
#include <string>
#include <string_view>

namespace quarn {

inline constexpr char32_t REPLACEMENT_CHARACTER = 0xFFFD;

// Returns `bytes` as valid UTF-8: every maximal ill-formed subpart (the Unicode standard's
// recommended practice, which browsers follow) becomes one U+FFFD. Valid input comes back unchanged,
// a byte-order mark included.
std::string utf8_sanitize(std::string_view bytes);

// True when `bytes` is well-formed UTF-8 (no surrogates, no overlongs, nothing above U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

// Decodes the code point starting at `pos` and advances `pos` past it. An ill-formed subpart gives
// U+FFFD and advances past the maximal subpart, so iterating never stalls.
char32_t next_code_point(std::string_view text, std::size_t& pos);

// The length of the longest start of `text` that ends on a code-point boundary and is at most
// `max_bytes` long.
std::size_t utf8_prefix_length(std::string_view text, std::size_t max_bytes);

// Appends the UTF-8 form of `cp` (surrogates and values above U+10FFFF become U+FFFD).
void append_utf8(std::string& out, char32_t cp);
std::string to_utf8(char32_t cp);

// The longest prefix of `text` (UTF-8) made of whole code points that takes at most `max_units`
// UTF-16 units. A byte that is not part of valid UTF-8 counts as one unit (it becomes U+FFFD).
std::string_view utf16_prefix(std::string_view text, std::size_t max_units);

// `text` cut to `max_units` UTF-16 units, ending in "…" when it had to be cut.
std::string fit_utf16(std::string_view text, std::size_t max_units);

// The number of UTF-16 units of `text`, counted as utf16_prefix counts them.
std::size_t utf16_length(std::string_view text);

}  // namespace quarn
