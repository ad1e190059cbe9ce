#pragma once
// Fingerprints of notice lists and the new or changed notices of a check pass.

#include <optional>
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

// Notices are matched across passes by their address: a new or changed notice whose address a
// stored record has is a changed notice, the others are new. Addresses compare trimmed of Unicode
// white space, as identities do; the empty address matches nothing.

// For each of `items`, in order, the first stored record (objects of the `stored` array) with the
// same address, read back as a notice; no value for a notice no stored record has.
std::vector<std::optional<NoticeItem>> previous_versions(const Json& stored,
                                                         const std::vector<NoticeItem>& items);

// The stored records whose address no notice of `current` has, read back as notices in stored
// order: the notices withdrawn since the stored pass. The list page shows a fixed number of
// notices, so the notices that arrived push as many off its bottom onto the next page: of the
// stored records lost at the very bottom of the page, the last ones, at most one for each notice
// of `current` whose address no stored record has, moved on and are not withdrawn. A record lost
// above one that is still there, or lost while nothing arrived, is withdrawn. The page's order
// decides, not the dates: `stored_page_order` holds the stored records' addresses as the page
// listed them (page_order_of); when it is empty or misses a record, the stored order stands in,
// where a kept record without a usable date (sorted to the end) does not hide a pushed-off one.
// A stored record without an address counts as withdrawn (nothing can match it). Empty when
// `stored` is empty or not an array.
std::vector<NoticeItem> withdrawn_items(const Json& stored, const std::vector<NoticeItem>& current,
                                        const std::vector<std::string>& stored_page_order = {});

// The addresses (trimmed) of notices in the order the page lists them, to store beside them.
std::vector<std::string> page_order_of(const std::vector<NoticeItem>& items_in_page_order);

}  // namespace quarn
