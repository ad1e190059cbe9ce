// URLs: splitting and joining, reference resolution, the query form.

#include <string>

#include "checks/check.h"
#include "checks/fuzz_targets.h"
#include "common/url.h"
#include "common/utf8.h"

namespace quarn::fuzz {
namespace {

// Tag that names this target in every failure this file reports.
constexpr std::string_view T = "url";

std::string describe(const UrlParts& p) {
    // Absent optional parts print as "none", so the report tells a missing query from a present
    // but empty one, as in "a?".
    const auto optional = [](bool has, const std::string& text) { return has ? printable(text, 120) : "none"; };
    return "{scheme " + printable(p.scheme, 120) + ", authority " + optional(p.has_authority, p.authority) +
           ", path " + printable(p.path, 120) + ", query " + optional(p.has_query, p.query) + ", fragment " +
           optional(p.has_fragment, p.fragment) + "}";
}

// Host and port are the authority's own text after the user information: "host[:port]" gives the
// rest back, no "@" is left, and only a bracketed host holds a ":".
void check_authority(std::string_view authority) {
    const UrlHost split = split_authority(authority);
    // One context string serves every check below, showing the authority and both halves of its
    // split.
    const std::string context = printable(authority, 200) + " -> host " + printable(split.host, 120) +
                                ", port " + printable(split.port, 120);
    QUARN_FUZZ_CHECK(authority.ends_with(split.host_and_port), T, "the user information is cut off the front",
                     context);
    QUARN_FUZZ_CHECK(split.host_and_port.find('@') == std::string_view::npos, T, "no @ after the user information",
                     context);
    QUARN_FUZZ_CHECK(split.host_and_port.starts_with(split.host), T, "the host comes first", context);
    QUARN_FUZZ_CHECK(split.host.starts_with('[') || split.host.find(':') == std::string_view::npos, T,
                     "only an IPv6 literal holds a colon", context);
    if (split.well_formed) {
        // The ":" is put back only when the host is shorter than host_and_port, so "h" rebuilds to
        // "h" and "h:" with an empty port rebuilds to "h:".
        const std::string rebuilt = std::string(split.host) +
                                    (split.host.size() < split.host_and_port.size() ? ":" : "") +
                                    std::string(split.port);
        QUARN_FUZZ_CHECK(rebuilt == split.host_and_port, T, "host, \":\" and port give the rest back",
                         context);
    }
}

void check_split(std::string_view url) {
    // Any byte string must survive the split and join unchanged; after that, each part must hold
    // none of the delimiters that would have ended it.
    const UrlParts parts = split_url(url);
    const std::string joined = join_url(parts);
    QUARN_FUZZ_CHECK(joined == url, T, "joining the split parts gives the URL back", difference(url, joined));
    const auto holds_none = [](const std::string& text, const char* chars) {
        return text.find_first_of(chars) == std::string::npos;
    };
    QUARN_FUZZ_CHECK(holds_none(parts.scheme, ":/?#"), T, "a scheme holds none of : / ? #", describe(parts));
    QUARN_FUZZ_CHECK(holds_none(parts.authority, "/?#"), T, "an authority holds none of / ? #", describe(parts));
    QUARN_FUZZ_CHECK(holds_none(parts.path, "?#"), T, "a path holds neither ? nor #", describe(parts));
    QUARN_FUZZ_CHECK(holds_none(parts.query, "#"), T, "a query holds no #", describe(parts));
    // A flag is needed because the text alone cannot tell "a?" (empty query present) from "a" (no
    // query); the text must be empty when its flag is false.
    QUARN_FUZZ_CHECK(parts.has_authority || parts.authority.empty(), T, "no authority text without one",
                     describe(parts));
    QUARN_FUZZ_CHECK(parts.has_query || parts.query.empty(), T, "no query text without one", describe(parts));
    QUARN_FUZZ_CHECK(parts.has_fragment || parts.fragment.empty(), T, "no fragment text without one",
                     describe(parts));
    // The authority is checked even when absent, as the empty string.
    check_authority(parts.authority);
}

bool has_dot_segment(std::string_view path) {
    std::size_t pos = 0;
    // Pos runs up to size inclusive, so the last segment and the empty one after a final "/" are
    // also seen. For example, "a/../b" gives the segments "a", "..", "b" and returns true, while
    // "a/.b" returns false.
    while (pos <= path.size()) {
        const std::size_t end = std::min(path.find('/', pos), path.size());
        const std::string_view segment = path.substr(pos, end - pos);
        if (segment == "." || segment == "..") return true;
        pos = end + 1;
    }
    return false;
}

// Cuts at the first "#"; with none, find returns npos and the whole text is kept.
std::string without_fragment(std::string_view url) { return std::string(url.substr(0, url.find('#'))); }

void check_resolve(std::string_view base, std::string_view reference) {
    const UrlParts b = split_url(base);
    const UrlParts r = split_url(reference);
    const std::string resolved = resolve_url(base, reference);
    const UrlParts t = split_url(resolved);
    const std::string context = "base " + printable(base, 200) + ", reference " + printable(reference, 200) +
                                "\n  resolved " + printable(resolved, 300) + " = " + describe(t);

    // The fragment always comes from the reference, so an empty reference leaves no fragment at
    // all.
    QUARN_FUZZ_CHECK(t.has_fragment == r.has_fragment && t.fragment == r.fragment, T,
                     "the fragment is the reference's", context);
    const std::string& scheme = r.scheme.empty() ? b.scheme : r.scheme;
    // The scheme is checked only when the reference or the base supplies one.
    if (!scheme.empty()) {
        QUARN_FUZZ_CHECK(t.scheme == scheme, T, "the scheme is the reference's, else the base's", context);
    }
    if (reference.empty()) {
        QUARN_FUZZ_CHECK(resolved == without_fragment(base), T, "an empty reference is the base document",
                         context);
    } else if (reference.front() == '#') {
        QUARN_FUZZ_CHECK(resolved == without_fragment(base) + std::string(reference), T,
                         "a fragment reference stays in the base document", context);
    }
    // A reference without a path takes the base's path as it is, dot segments included; every
    // other path goes through dot-segment removal. (Read back only with a scheme: a relative
    // result such as "a:b/.." would read back with "a" as its scheme.)
    const bool path_resolved = !r.scheme.empty() || r.has_authority || !r.path.empty();
    if (path_resolved && !scheme.empty()) {
        QUARN_FUZZ_CHECK(!has_dot_segment(t.path), T, "no dot segments after resolution", context);
    }
    if (!b.scheme.empty() && (path_resolved || !has_dot_segment(b.path))) {
        // The result is absolute and its path has no dot segments: resolving it again changes
        // nothing.
        const std::string again = resolve_url(base, resolved);
        QUARN_FUZZ_CHECK(again == resolved, T, "resolving is idempotent against an absolute base",
                         context + "\n  " + difference(resolved, again));
    }
    // UTF-8 output is required only when both inputs are valid UTF-8.
    if (is_valid_utf8(base) && is_valid_utf8(reference)) {
        QUARN_FUZZ_CHECK(is_valid_utf8(resolved), T, "UTF-8 in, UTF-8 out", context);
    }
}

void check_query(std::string_view query) {
    const QueryPairs pairs = parse_query(query);
    // Bounds the pair count by the number of segments: "a=1&&b" has two ampersands, so at most
    // three pairs; empty segments may give fewer.
    std::size_t ampersands = 0;
    for (const char c : query) ampersands += c == '&' ? 1 : 0;
    QUARN_FUZZ_CHECK(pairs.size() <= ampersands + 1, T, "at most one pair per &-separated segment",
                     std::to_string(pairs.size()) + " pairs");
    for (const auto& [name, value] : pairs) {
        QUARN_FUZZ_CHECK(is_valid_utf8(name) && is_valid_utf8(value), T, "decoded pairs are UTF-8",
                         printable(name) + " = " + printable(value));
    }
    // Encoding may emit only letters, digits and _.-~+%=&. Every other byte must be
    // percent-encoded, and the round trip below requires that an "&" or "=" inside a name or value
    // is encoded too.
    const std::string encoded = encode_query(pairs);
    for (const char c : encoded) {
        const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                             std::string_view("_.-~+%=&").find(c) != std::string_view::npos;
        QUARN_FUZZ_CHECK(allowed, T, "the form encoding uses only safe characters", printable(encoded));
    }
    const QueryPairs again = parse_query(encoded);
    QUARN_FUZZ_CHECK(again == pairs, T, "parsing the encoded pairs gives them back", printable(encoded));
}

}  // namespace

// FieldReader splits the input into a base, a reference and the rest as a query text. Each URL is
// checked alone, then resolved, and the reference's own query gets the query checks too.
void fuzz_url(const std::uint8_t* data, std::size_t size) {
    const std::string_view input = as_text(data, size);
    set_current_input(input);
    FieldReader fields(input);
    const std::string base = fields.next();
    const std::string reference = fields.next();
    const std::string_view query = fields.rest();
    check_split(base);
    check_split(reference);
    check_resolve(base, reference);
    check_query(query);
    check_query(split_url(reference).query);
}

}  // namespace quarn::fuzz
