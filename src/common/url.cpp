/*
 * Splits URLs into UrlParts, joins them back and resolves references by RFC 3986, alongside the
 * form encoding of queries. resolve_url splits both strings, builds the target's parts from one of
 * the cases of section 5.2.2, cleans paths with merge_paths and remove_dot_segments, and joins the
 * result. split_authority returns views into its argument, so that text must outlive the result.
 * parse_query decodes through decode_percent and utf8_sanitize, and encode_query reverses it
 * through form_encode.
 */
#include "common/url.h"

#include <algorithm>
#include <cstddef>

#include "common/utf8.h"

namespace quarn {
namespace {

// The unreserved characters of RFC 3986; form_encode escapes every other byte.
constexpr bool is_form_safe(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '.' || c == '-' || c == '~';
}

// -1 marks a non-hex character, which lets decode_percent keep a "%" literally.
constexpr int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// "%HH" becomes the byte HH, a "%" without two hex digits after it is kept; with `plus_is_space`,
// "+" becomes a space.
std::string decode_percent(std::string_view text, bool plus_is_space) {
    std::string bytes;
    bytes.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '+' && plus_is_space) {
            bytes += ' ';
        } else if (c == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
                   hex_value(text[i + 2]) >= 0) {
            bytes += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
            i += 2;
        } else {
            bytes += c;
        }
    }
    return bytes;
}

// One name or value of a form-encoded query, read as UTF-8.
std::string form_decode(std::string_view text) { return utf8_sanitize(decode_percent(text, true)); }

// RFC 3986 section 5.2.4, in one pass over the input with the output as a stack of segments.
std::string remove_dot_segments(std::string_view input) {
    std::string output;
    output.reserve(input.size());
    // Drops the last segment of the output together with the "/" before it.
    const auto pop_segment = [&output] {
        const std::size_t slash = output.rfind('/');
        // With no "/" left, the whole output is the segment and is cleared.
        output.erase(slash == std::string::npos ? 0 : slash);
    };
    while (!input.empty()) {
        if (input.starts_with("../")) {
            input.remove_prefix(3);
        } else if (input.starts_with("./")) {
            input.remove_prefix(2);
        } else if (input.starts_with("/./")) {
            // Cutting two characters, not three, leaves the "/" at the front, so the next segment
            // keeps its separator.
            input.remove_prefix(2);  // leaves "/"
        } else if (input == "/.") {
            input = "/";
        } else if (input.starts_with("/../")) {
            input.remove_prefix(3);  // leaves "/"
            pop_segment();
        } else if (input == "/..") {
            input = "/";
            pop_segment();
        } else if (input == "." || input == "..") {
            input = {};
        } else {
            // Move the first segment, with its leading "/" if any, to the output.
            const std::size_t end = input.find('/', input.front() == '/' ? 1 : 0);
            const std::size_t length = end == std::string_view::npos ? input.size() : end;
            output.append(input.substr(0, length));
            input.remove_prefix(length);
        }
    }
    return output;
}

// RFC 3986 section 5.2.3.
std::string merge_paths(const UrlParts& base, std::string_view reference_path) {
    if (base.has_authority && base.path.empty()) return "/" + std::string(reference_path);
    const std::size_t slash = base.path.rfind('/');
    if (slash == std::string::npos) return std::string(reference_path);
    // Everything through the base's last "/" stays: "/a/b/c" with "g" gives "/a/b/g".
    return base.path.substr(0, slash + 1) + std::string(reference_path);
}

}  // namespace

UrlParts split_url(std::string_view url) {
    UrlParts parts;
    std::size_t pos = 0;

    // scheme ":" - one or more characters other than ":/?#" before the first ":".
    const std::size_t scheme_end = url.find_first_of(":/?#");
    // scheme_end > 0 rejects ":x", and the first of ":/?#" must be the colon, so "a/b:c" has no
    // scheme.
    if (scheme_end != std::string_view::npos && scheme_end > 0 && url[scheme_end] == ':') {
        parts.scheme = url.substr(0, scheme_end);
        pos = scheme_end + 1;
    }

    if (url.substr(pos).starts_with("//")) {
        pos += 2;
        // find_first_of returns npos when nothing follows, and min maps it to the end of the
        // string.
        const std::size_t end = std::min(url.find_first_of("/?#", pos), url.size());
        parts.has_authority = true;
        parts.authority = url.substr(pos, end - pos);
        pos = end;
    }

    const std::size_t path_end = std::min(url.find_first_of("?#", pos), url.size());
    parts.path = url.substr(pos, path_end - pos);
    pos = path_end;

    if (pos < url.size() && url[pos] == '?') {
        ++pos;
        const std::size_t end = std::min(url.find('#', pos), url.size());
        // The has_ flags tell "a?" (an empty query) apart from "a" (no query), so join_url gives
        // back the same text.
        parts.has_query = true;
        parts.query = url.substr(pos, end - pos);
        pos = end;
    }

    if (pos < url.size() && url[pos] == '#') {
        parts.has_fragment = true;
        parts.fragment = url.substr(pos + 1);
    }
    return parts;
}

std::string join_url(const UrlParts& parts) {
    std::string url;
    url.reserve(parts.scheme.size() + parts.authority.size() + parts.path.size() +
                parts.query.size() + parts.fragment.size() + 5);
    if (!parts.scheme.empty()) {
        url += parts.scheme;
        url += ':';
    }
    if (parts.has_authority) {
        url += "//";
        url += parts.authority;
    }
    url += parts.path;
    if (parts.has_query) {
        url += '?';
        url += parts.query;
    }
    if (parts.has_fragment) {
        url += '#';
        url += parts.fragment;
    }
    return url;
}

std::string resolve_url(std::string_view base, std::string_view reference) {
    const UrlParts b = split_url(base);
    const UrlParts r = split_url(reference);
    UrlParts t;
    // Section 5.2.2 as a strict parser: a reference with a scheme is taken as it is, even when the
    // scheme equals the base's ("http:g" stays "http:g").
    if (!r.scheme.empty()) {
        t = r;
        t.path = remove_dot_segments(r.path);
    } else {
        t.scheme = b.scheme;
        if (r.has_authority) {
            t.has_authority = true;
            t.authority = r.authority;
            t.path = remove_dot_segments(r.path);
            t.has_query = r.has_query;
            t.query = r.query;
        } else {
            t.has_authority = b.has_authority;
            t.authority = b.authority;
            if (r.path.empty()) {
                t.path = b.path;
                t.has_query = r.has_query || b.has_query;
                t.query = r.has_query ? r.query : b.query;
            } else {
                if (r.path.starts_with('/')) {
                    t.path = remove_dot_segments(r.path);
                } else {
                    // A relative path merges with the base directory first: the same base with "g"
                    // gives "/b/c/g".
                    t.path = remove_dot_segments(merge_paths(b, r.path));
                }
                t.has_query = r.has_query;
                t.query = r.query;
            }
        }
    }
    // The fragment always comes from the reference, in every case above.
    t.has_fragment = r.has_fragment;
    t.fragment = r.fragment;
    return join_url(t);
}

UrlHost split_authority(std::string_view authority) {
    UrlHost out;
    // Taking the last "@" means "a@b@host" drops "a@b".
    if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
    out.host_and_port = authority;
    std::size_t host_end = 0;
    if (authority.starts_with('[')) {
        const std::size_t close = authority.find(']');
        // Without "]", the whole rest counts as the host and the result is flagged malformed.
        if (close == std::string_view::npos) {
            out.host = authority;
            out.well_formed = false;
            return out;
        }
        host_end = close + 1;
        // "[::1]:80" gives host "[::1]" and port "80", while "[::1]x" is malformed.
        out.well_formed = host_end == authority.size() || authority[host_end] == ':';
    } else {
        host_end = std::min(authority.find(':'), authority.size());
    }
    out.host = authority.substr(0, host_end);
    if (host_end < authority.size() && authority[host_end] == ':') out.port = authority.substr(host_end + 1);
    return out;
}

std::string percent_decode(std::string_view text) { return decode_percent(text, false); }

QueryPairs parse_query(std::string_view query) {
    QueryPairs pairs;
    std::size_t pos = 0;
    // Using <= processes the segment after the last "&"; "a=1&&b" gives ("a","1") and ("b",""),
    // and an empty query gives no pairs.
    while (pos <= query.size()) {
        const std::size_t end = std::min(query.find('&', pos), query.size());
        const std::string_view segment = query.substr(pos, end - pos);
        if (!segment.empty()) {
            const std::size_t eq = segment.find('=');
            if (eq == std::string_view::npos) {
                pairs.emplace_back(form_decode(segment), std::string());
            } else {
                pairs.emplace_back(form_decode(segment.substr(0, eq)),
                                   form_decode(segment.substr(eq + 1)));
            }
        }
        pos = end + 1;
    }
    return pairs;
}

std::string form_encode(std::string_view text) {
    static constexpr char HEX[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size() * 3 / 2);
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (is_form_safe(c)) {
            out += ch;
        } else if (c == ' ') {
            out += '+';
        } else {
            out += '%';
            // The high nibble comes first: "a b/" encodes to "a+b%2F".
            out += HEX[c >> 4];
            out += HEX[c & 0x0F];
        }
    }
    return out;
}

std::string encode_query(const QueryPairs& pairs) {
    std::string out;
    bool first = true;
    for (const auto& [name, value] : pairs) {
        if (!first) out += '&';
        first = false;
        out += form_encode(name);
        // The "=" is written even before an empty value, so parse_query reads back the same pair.
        out += '=';
        out += form_encode(value);
    }
    return out;
}

}  // namespace quarn
