#pragma once
// URLs by RFC 3986: splitting, reference resolution (section 5), and the query form encoding.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quarn {

struct UrlParts {
    std::string scheme;      // without ":"
    bool has_authority = false;
    std::string authority;   // without "//"
    std::string path;
    bool has_query = false;
    std::string query;       // without "?"
    bool has_fragment = false;
    std::string fragment;    // without "#"
};

// Splits by the generic syntax of RFC 3986 appendix B. Never fails.
UrlParts split_url(std::string_view url);
// Puts the components back together (RFC 3986 section 5.3).
std::string join_url(const UrlParts& parts);
// Resolves `reference` against `base` by RFC 3986 section 5.2 (with dot-segment removal).
std::string resolve_url(std::string_view base, std::string_view reference);

// An authority ("user:secret@host:port") read by RFC 3986 section 3.2: the user information runs up
// to the last "@" and is dropped; an IPv6 literal keeps its brackets and its colons; otherwise the
// host ends at the first ":". Views into the authority given.
struct UrlHost {
    std::string_view host_and_port;  // the authority without its user information
    std::string_view host;           // "" when there is none
    std::string_view port;           // after the ":", "" when none is given
    bool well_formed = true;         // false: a "[" without "]", or after "]" more than ":port"
};
UrlHost split_authority(std::string_view authority);

// Percent escapes ("%HH") decoded to their bytes, as RFC 3986 section 2.1 has them (a "%" without
// two hex digits after it is kept, "+" stays "+"); the bytes are given back as they are.
std::string percent_decode(std::string_view text);

using QueryPairs = std::vector<std::pair<std::string, std::string>>;

// application/x-www-form-urlencoded parsing: pairs separated by "&" only, empty segments skipped,
// each split at its first "=", "+" reads as a space, percent escapes decoded (invalid UTF-8 becomes
// U+FFFD); a name without "=" gets an empty value.
QueryPairs parse_query(std::string_view query);
// The reverse: letters, digits and "_.-~" stay, space becomes "+", every other byte "%XX".
std::string encode_query(const QueryPairs& pairs);
std::string form_encode(std::string_view text);

}  // namespace quarn
