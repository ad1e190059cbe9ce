#include "monitor/fetch.h"

#include "common/url.h"

namespace quarn {

std::string cache_busted_url(std::string_view url, const LocalTime& now) {
    UrlParts parts = split_url(url);
    // Decoding and encoding again normalises the existing parameters' escapes ("%7E" becomes "~"),
    // which servers read the same way.
    QueryPairs pairs = parse_query(parts.query);
    pairs.emplace_back("_", format_compact_micro(now));
    parts.has_query = true;
    parts.query = encode_query(pairs);
    // An empty fragment ("page#") carries nothing and is dropped.
    parts.has_fragment = !parts.fragment.empty();
    return join_url(parts);
}

std::string cache_busted_url(std::string_view url) { return cache_busted_url(url, local_now()); }

}  // namespace quarn
