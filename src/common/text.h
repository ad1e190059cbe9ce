#pragma once
// Unicode-aware white space and line handling on UTF-8 text.

#include <string>
#include <string_view>
#include <vector>

namespace quarn {

// Unicode White_Space: U+0009..U+000D, U+0020, U+0085, U+00A0, U+1680, U+2000..U+200A, U+2028,
// U+2029, U+202F, U+205F, U+3000.
bool is_unicode_space(char32_t cp);

// Line boundaries: LF, CR (CR LF counts once), VT, FF, U+001C, U+001D, U+001E, U+0085, U+2028, U+2029.
bool is_line_boundary(char32_t cp);

// Removes Unicode white space at both ends.
std::string_view trim(std::string_view text);
std::string_view trim_left(std::string_view text);
std::string_view trim_right(std::string_view text);

// Splits at every line boundary. A final boundary does not start an empty last line;
// the empty text gives no lines.
std::vector<std::string_view> split_lines(std::string_view text);

// Trims every line of `text` (the lines split_lines gives), drops the lines left empty and joins the
// rest with LF, rewriting `text` in place. Reads the bytes directly, many at a time, so it suits
// whole pages; ill-formed UTF-8 is never white space or a line boundary, as with the functions above.
void keep_trimmed_lines(std::string& text);

// Splits at runs of Unicode white space; leading and trailing white space give no empty fields.
std::vector<std::string_view> split_whitespace(std::string_view text);

// Joins the white-space-separated words of `text` with single spaces.
std::string compact_whitespace(std::string_view text);

// `text` on one line: every ASCII control character (line breaks and tabs included) and DEL
// becomes a space; nothing else changes.
std::string control_characters_to_spaces(std::string_view text);

// ASCII-only case folding for matching HTML markers.
char ascii_lower(char c);
bool iequals_ascii(std::string_view a, std::string_view b);
bool starts_with_ascii_ci(std::string_view text, std::string_view prefix);
// Position of the first case-insensitive (ASCII) occurrence of `needle` at or after `from`,
// or std::string_view::npos.
std::size_t find_ascii_ci(std::string_view text, std::string_view needle, std::size_t from = 0);

std::string join(const std::vector<std::string_view>& parts, std::string_view separator);
std::string join(const std::vector<std::string>& parts, std::string_view separator);

}  // namespace quarn
