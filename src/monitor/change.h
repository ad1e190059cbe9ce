#pragma once
// Fingerprints of notice lists and the new or changed notices of a check pass.

#include <string>
#include <vector>

#include "monitor/notice.h"

namespace quarn {

// SHA-256 (64 lower-case hex digits) of the canonical JSON text of the whole list.
std::string fingerprint(const std::vector<NoticeItem>& items);

// Canonical JSON of the six fields, each trimmed of Unicode white space.
std::string item_identity(const NoticeItem& item);
std::string item_identity(const Json& stored);

// The notices of `current` whose identity matches no stored record in `stored` (a JSON array as read
// from the state file; entries that are not objects are ignored), in the order of `current`. An empty
// `stored` list gives an empty result: with nothing to compare, nothing counts as new.
std::vector<NoticeItem> detect_new_or_changed_items(const Json& stored,
                                                    const std::vector<NoticeItem>& current);

}  // namespace quarn
