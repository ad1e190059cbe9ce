#include "monitor/change.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "common/sha256.h"
#include "common/text.h"
#include "monitor/parse.h"

namespace quarn {

std::string fingerprint(const std::vector<NoticeItem>& items) {
    return sha256_hex(canonical_json(to_json(items)));
}

namespace {

// A stored field converted to text: strings as they are, other JSON values by their JSON text,
// a missing field as empty text.
std::string field_text(const Json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) return {};
    if (it->is_string()) return it->get<std::string>();
    return canonical_json(*it);
}

std::string identity_of(std::string_view title, std::string_view date, std::string_view time,
                        std::string_view category, std::string_view url, std::string_view detail) {
    // Keys in code-point order, so this is the canonical JSON text of the six-member object.
    std::string out = "{";
    const auto member = [&out](const char* key, std::string_view value, bool last) {
        append_json_string(out, key);
        out += ": ";
        append_json_string(out, trim(value));
        if (!last) out += ", ";
    };
    member("category", category, false);
    member("date", date, false);
    member("detail", detail, false);
    member("time", time, false);
    member("title", title, false);
    member("url", url, true);
    out += '}';
    return out;
}

}  // namespace

std::string item_identity(const NoticeItem& item) {
    return identity_of(item.title, item.date, item.time, item.category, item.url,
                       item.detail ? std::string_view(*item.detail) : std::string_view());
}

std::string item_identity(const Json& stored) {
    return identity_of(field_text(stored, "title"), field_text(stored, "date"),
                       field_text(stored, "time"), field_text(stored, "category"),
                       field_text(stored, "url"), field_text(stored, "detail"));
}

std::vector<NoticeItem> detect_new_or_changed_items(const Json& stored,
                                                    const std::vector<NoticeItem>& current) {
    std::vector<NoticeItem> result;
    if (!stored.is_array() || stored.empty()) return result;
    std::unordered_set<std::string> known;
    for (const auto& entry : stored) {
        if (entry.is_object()) known.insert(item_identity(entry));
    }
    for (const auto& item : current) {
        if (!known.contains(item_identity(item))) result.push_back(item);
    }
    return result;
}

std::vector<std::optional<NoticeItem>> previous_versions(const Json& stored,
                                                         const std::vector<NoticeItem>& items) {
    std::vector<std::optional<NoticeItem>> result(items.size());
    if (!stored.is_array()) return result;
    for (std::size_t i = 0; i < items.size(); ++i) {
        const std::string_view url = trim(items[i].url);
        if (url.empty()) continue;
        for (const auto& entry : stored) {
            if (entry.is_object() && trim(field_text(entry, "url")) == url) {
                result[i] = notice_from_json(entry);
                break;
            }
        }
    }
    return result;
}

std::vector<NoticeItem> withdrawn_items(const Json& stored, const std::vector<NoticeItem>& current,
                                        const std::vector<std::string>& stored_page_order) {
    std::vector<NoticeItem> result;
    if (!stored.is_array()) return result;
    std::unordered_set<std::string> addresses;
    for (const auto& item : current) {
        const std::string_view url = trim(item.url);
        if (!url.empty()) addresses.emplace(url);
    }
    // The stored records in list order, each with whether the new list lost it.
    struct Record {
        const Json* entry;
        std::string url;
        bool missing;
        bool undated;  // sorted to the end of the list, whatever its place on the page was
    };
    std::vector<Record> records;
    std::unordered_set<std::string> stored_addresses;
    for (const auto& entry : stored) {
        if (!entry.is_object()) continue;
        std::string url(trim(field_text(entry, "url")));
        const bool missing = url.empty() || !addresses.contains(url);
        if (!url.empty()) stored_addresses.insert(url);
        const bool undated = parse_notice_datetime(field_text(entry, "date"), field_text(entry, "time")) == EARLIEST_DATETIME;
        records.push_back({&entry, std::move(url), missing, undated});
    }
    std::size_t arrived = 0;
    std::unordered_set<std::string_view> counted;
    for (const auto& item : current) {
        const std::string_view url = trim(item.url);
        if (!url.empty() && !stored_addresses.contains(std::string(url)) && counted.insert(url).second) ++arrived;
    }

    // The page shows a fixed number of notices: each one that arrived can push one off its
    // bottom onto the next page. So of the records lost at the very bottom of the page, the last
    // `arrived` ones moved on; a record lost above a kept one, or lost with nothing arriving, was
    // withdrawn. The page's own order decides, never the dates: the stored list is sorted newest
    // first, and a notice the site keeps at the top (an old one pinned there) or one without a
    // usable date would sit elsewhere in it. `stored_page_order` gives that order; without it
    // (or when it does not name every stored record) the stored order stands in, where a kept
    // record without a usable date does not end the bottom run.
    std::vector<std::size_t> order;  // indexes into records, top of the page first
    {
        std::unordered_map<std::string_view, std::size_t> position;
        for (std::size_t i = 0; i < stored_page_order.size(); ++i) position.emplace(stored_page_order[i], i);
        bool complete = !stored_page_order.empty();
        std::vector<std::pair<std::size_t, std::size_t>> placed;
        for (std::size_t i = 0; i < records.size() && complete; ++i) {
            const auto it = position.find(records[i].url);
            if (records[i].url.empty() || it == position.end()) {
                complete = false;
            } else {
                placed.emplace_back(it->second, i);
            }
        }
        if (complete) {
            std::stable_sort(placed.begin(), placed.end());
            for (const auto& [page_index, record] : placed) order.push_back(record);
        } else {
            for (std::size_t i = 0; i < records.size(); ++i) order.push_back(i);
        }
        const bool by_page = complete;
        std::vector<bool> moved_on(records.size(), false);
        for (std::size_t k = order.size(); k > 0 && arrived > 0; --k) {
            const Record& record = records[order[k - 1]];
            if (!record.missing) {
                if (!by_page && record.undated) continue;
                break;
            }
            if (record.url.empty()) break;
            moved_on[order[k - 1]] = true;
            --arrived;
        }
        for (std::size_t i = 0; i < records.size(); ++i) {
            if (records[i].missing && !moved_on[i]) result.push_back(notice_from_json(*records[i].entry));
        }
    }
    return result;
}

std::vector<std::string> page_order_of(const std::vector<NoticeItem>& items_in_page_order) {
    std::vector<std::string> order;
    order.reserve(items_in_page_order.size());
    for (const auto& item : items_in_page_order) order.emplace_back(trim(item.url));
    return order;
}

}  // namespace quarn
