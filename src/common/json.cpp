#include "common/json.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "common/utf8.h"

namespace quarn {

void append_json_string(std::string& out, std::string_view text) {
    out += '"';
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        default:
            if (c < 0x20) {
                char escape[8];
                std::snprintf(escape, sizeof escape, "\\u%04x", c);
                out += escape;
            } else {
                out += ch;  // everything else raw: non-ASCII, "/", U+007F, U+2028, U+2029
            }
        }
    }
    out += '"';
}

namespace {

void append_scalar(std::string& out, const Json& value) {
    switch (value.type()) {
    case Json::value_t::string:
        append_json_string(out, value.get_ref<const std::string&>());
        break;
    case Json::value_t::number_integer:
        out += std::to_string(value.get<std::int64_t>());
        break;
    case Json::value_t::number_unsigned:
        out += std::to_string(value.get<std::uint64_t>());
        break;
    case Json::value_t::boolean:
        out += value.get<bool>() ? "true" : "false";
        break;
    case Json::value_t::number_float:
        out += value.dump();  // shortest round-trip form; the program itself stores no fractions
        break;
    default:
        out += "null";
        break;
    }
}

void append_canonical(std::string& out, const Json& value) {
    if (value.is_object()) {
        // UTF-8 byte order equals code-point order, so a byte-wise sort sorts by code points.
        std::vector<const Json::object_t::value_type*> members;
        members.reserve(value.size());
        for (const auto& member : value.get_ref<const Json::object_t&>()) members.push_back(&member);
        std::sort(members.begin(), members.end(),
                  [](const auto* a, const auto* b) { return a->first < b->first; });
        out += '{';
        for (std::size_t i = 0; i < members.size(); ++i) {
            if (i) out += ", ";
            append_json_string(out, members[i]->first);
            out += ": ";
            append_canonical(out, members[i]->second);
        }
        out += '}';
    } else if (value.is_array()) {
        out += '[';
        bool first = true;
        for (const auto& element : value) {
            if (!first) out += ", ";
            first = false;
            append_canonical(out, element);
        }
        out += ']';
    } else {
        append_scalar(out, value);
    }
}

void append_document(std::string& out, const Json& value, int depth) {
    const auto newline_indent = [&](int level) {
        out += '\n';
        out.append(static_cast<std::size_t>(level) * 2, ' ');
    };
    if (value.is_object() && !value.empty()) {
        out += '{';
        bool first = true;
        for (const auto& [key, member] : value.items()) {
            if (!first) out += ',';
            first = false;
            newline_indent(depth + 1);
            append_json_string(out, key);
            out += ": ";
            append_document(out, member, depth + 1);
        }
        newline_indent(depth);
        out += '}';
    } else if (value.is_array() && !value.empty()) {
        out += '[';
        bool first = true;
        for (const auto& element : value) {
            if (!first) out += ',';
            first = false;
            newline_indent(depth + 1);
            append_document(out, element, depth + 1);
        }
        newline_indent(depth);
        out += ']';
    } else if (value.is_object()) {
        out += "{}";
    } else if (value.is_array()) {
        out += "[]";
    } else {
        append_scalar(out, value);
    }
}

}  // namespace

std::string canonical_json(const Json& value) {
    std::string out;
    append_canonical(out, value);
    return out;
}

std::string document_json(const Json& value) {
    std::string out;
    append_document(out, value, 0);
    return out;
}

namespace {

// Counts brackets outside strings; only valid JSON gets parsed afterwards, so the count is the
// nesting depth there, and for anything else the answer does not matter.
bool nests_deeper_than(std::string_view text, std::size_t limit) {
    std::size_t depth = 0;
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            if (c == '\\') {
                ++i;
            } else if (c == '"') {
                in_string = false;
            }
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > limit) return true;
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return false;
}

}  // namespace

std::optional<Json> parse_json(std::string_view text) {
    // The parser would skip a byte-order mark; a document that starts with one is not ours.
    if (text.substr(0, 3) == "\xEF\xBB\xBF" || !is_valid_utf8(text)) return std::nullopt;
    if (nests_deeper_than(text, MAX_JSON_DEPTH)) return std::nullopt;
    // The parser takes a NUL byte for the end of the input and would accept whatever follows it.
    // JSON has no place for one: inside a string it must be escaped, outside it is no white space.
    if (text.find('\0') != std::string_view::npos) return std::nullopt;
    Json value = Json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
    if (value.is_discarded()) return std::nullopt;
    return value;
}

std::optional<std::string> json_optional_text(const Json& object, const char* key) {
    if (!object.is_object()) return std::nullopt;
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

std::string json_text(const Json& object, const char* key) {
    return json_optional_text(object, key).value_or(std::string());
}

}  // namespace quarn
