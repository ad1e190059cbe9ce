#pragma once
// HTML character references, decoded by the HTML5 rules.

#include <string>
#include <string_view>

namespace quarn {

// Decodes every character reference in `text` (UTF-8) as the HTML5 tokenizer does in text content:
// - named references from the standard's table, the longest name that matches; the legacy names
//   that the standard lists without a semicolon also match without one ("&amp" and "&ampx" give "&"
//   and "&x", "&notit;" gives "¬it;");
// - decimal "&#NNN" and hexadecimal "&#xHHH" references, with or without the closing semicolon;
//   zero, surrogates and values above U+10FFFF become U+FFFD, 0x80..0x9F go through the standard's
//   windows-1252 replacement table, and every other number gives its code point;
// - anything else ("&", "&#;", "&unknown;") stays as it is.
std::string decode_html_entities(std::string_view text);
// The same, appending the decoded text to `out`.
void append_decoded_html_entities(std::string& out, std::string_view text);

// Escapes &, <, >, " and ' for HTML text and attribute values.
std::string escape_html(std::string_view text);

}  // namespace quarn
