#pragma once
// JSON values keep their members in insertion order (a document read from a file keeps the file's
// order). Two writers: the canonical one-line text used for fingerprints, identities and archive
// lines, and the indented document form of the state and runtime files.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace quarn {

using Json = nlohmann::ordered_json;

// Canonical JSON text: members sorted by the code points of their keys, ", " and ": " as separators,
// no other white space, non-ASCII characters raw, the canonical string escapes.
std::string canonical_json(const Json& value);

// Document form: two-space indentation, one member or element per line, keys in insertion order,
// the canonical string escapes, "\n" line breaks (the file writers store them as CR LF), no final
// line break.
std::string document_json(const Json& value);

// Appends the canonical JSON string literal for UTF-8 `text`.
void append_json_string(std::string& out, std::string_view text);

// Arrays and objects nested deeper than this are refused by parse_json. The program's own
// documents nest a few levels; writing a value (canonical_json, document_json, nlohmann's dump)
// recurses once per level, so a far deeper document from outside would overflow the stack.
inline constexpr std::size_t MAX_JSON_DEPTH = 512;

// Parses UTF-8 JSON text. No value when the text is not valid UTF-8, starts with a byte-order mark,
// is not valid JSON, or nests arrays and objects more than MAX_JSON_DEPTH deep.
std::optional<Json> parse_json(std::string_view text);

// Reads a member as text: the string, or empty text when missing or not a string.
std::string json_text(const Json& object, const char* key);

// Reads a member as text: the string, or no value when missing or not a string (or when `object`
// is not an object).
std::optional<std::string> json_optional_text(const Json& object, const char* key);

}  // namespace quarn
