#pragma once
// Checks on JSON values shared by the targets whose input is JSON.

#include <cstddef>
#include <string>
#include <string_view>

#include "common/json.h"

namespace quarn::fuzz {

// How deeply arrays and objects nest in `value` (a scalar is 0, "[]" is 1).
std::size_t nesting_depth(const Json& value);
// A number that a double cannot hold reads as infinity (written as null).
bool has_non_finite_number(const Json& value);
// Every object's keys in strictly ascending byte order.
bool keys_strictly_ascending(const Json& value);
// Empty when `text` is canonical JSON text as canonical_json writes it; otherwise what is wrong.
std::string check_canonical_text(std::string_view text);
// Empty when `text` is laid out as document_json writes it; otherwise what is wrong.
std::string check_document_text(std::string_view text);

// The canonical form is UTF-8, one line, sorted, and a fixed point of parsing; the document form is
// indented lines and reads back as `value` (keys in their order). Failures name `target`.
void check_json_value(std::string_view target, const Json& value);

}  // namespace quarn::fuzz
