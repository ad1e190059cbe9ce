/*
 * Turns the queue of undelivered push messages into its stored JSON document and back, and loads
 * and saves that document. push_queue_text builds one object per entry with entry_json.
 * read_push_queue parses the text and hands each element to read_entry, which is built from small
 * readers that accept a missing member but reject one of the wrong type. load_push_queue picks the
 * newest copy, caps its size with read_bounded, and on any flaw renames it away with set_aside
 * while still returning the readable entries.
 */
#include "alerting/push_queue.h"

#include <chrono>
#include <limits>
#include <system_error>
#include <utility>

#include "common/json.h"
#include "common/time_text.h"
#include "monitor/notice.h"
#include "storage/file_ops.h"
#include "storage/files.h"
#include "storage/log.h"
#include "storage/paths.h"

namespace quarn {
namespace {

// Upper bound accepted for a stored attempt count; it keeps the value well inside int, so the cast
// in read_entry cannot overflow.
constexpr std::int64_t MAX_ATTEMPTS_STORED = 1'000'000;
// 2200-01-01 00:00:00 UTC: far enough, and still a system_clock time point (nanoseconds since
// 1970 in 64 bits end in 2262).
constexpr std::int64_t MAX_UNIX_SECONDS = 7'258'118'400;

// Every event read_entry accepts; a stored name is compared with push_event_name of each, so an
// event absent from this list makes its messages unreadable.
constexpr PushEvent EVENTS[] = {PushEvent::notices, PushEvent::failing, PushEvent::recovered, PushEvent::test};

// Each reader leaves `out` alone and answers true for a missing member, reads a member of the right
// type into `out` (true), and answers false for one of the wrong type.
bool read_text(const Json& object, const char* key, std::string& out) {
    const auto it = object.find(key);
    if (it == object.end()) return true;
    if (!it->is_string()) return false;
    out = it->get<std::string>();
    return true;
}

// Builds the list aside and assigns it only when every element is a string, so a list with one bad
// element leaves `out` untouched.
bool read_texts(const Json& object, const char* key, std::vector<std::string>& out) {
    const auto it = object.find(key);
    if (it == object.end()) return true;
    if (!it->is_array()) return false;
    std::vector<std::string> texts;
    for (const auto& element : *it) {
        if (!element.is_string()) return false;
        texts.push_back(element.get<std::string>());
    }
    out = std::move(texts);
    return true;
}

bool read_bool(const Json& object, const char* key, bool& out) {
    const auto it = object.find(key);
    if (it == object.end()) return true;
    if (!it->is_boolean()) return false;
    out = it->get<bool>();
    return true;
}

// Whole numbers only (2.0 is not one), within [low, high].
bool read_integer(const Json& object, const char* key, std::int64_t low, std::int64_t high, std::int64_t& out) {
    const auto it = object.find(key);
    if (it == object.end()) return true;
    // A non-negative JSON integer may be held as unsigned; values above the int64 maximum are
    // refused before the cast, which would otherwise turn them negative.
    if (it->is_number_unsigned()) {
        const std::uint64_t value = it->get<std::uint64_t>();
        if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return false;
        out = static_cast<std::int64_t>(value);
    } else if (it->is_number_integer()) {
        out = it->get<std::int64_t>();
    } else {
        return false;
    }
    // `out` is written even when the value then falls outside [low, high]; read_entry passes
    // locals, so a rejected value never reaches an entry.
    return out >= low && out <= high;
}

bool read_item(const Json& object, NoticeItem& item) {
    if (!object.is_object()) return false;
    if (!(read_text(object, "date", item.date) && read_text(object, "time", item.time) &&
          read_text(object, "category", item.category) && read_text(object, "title", item.title) &&
          read_text(object, "url", item.url))) {
        return false;
    }
    const auto detail = object.find("detail");
    if (detail == object.end()) return true;
    if (!detail->is_string()) return false;
    item.detail = detail->get<std::string>();
    return true;
}

bool read_notice(const Json& object, PushNotice& notice) {
    if (!object.is_object() || !read_text(object, "kind", notice.kind) ||
        !read_texts(object, "changes", notice.changes)) {
        return false;
    }
    const auto item = object.find("item");
    // A notice without "item" keeps a default item; one whose "item" is present but not a readable
    // object fails the whole notice.
    return item == object.end() || read_item(*item, notice.item);
}

bool read_action(const Json& object, PushAction& action) {
    return object.is_object() && read_text(object, "action", action.action) &&
           read_text(object, "label", action.label) && read_text(object, "url", action.url) &&
           read_text(object, "method", action.method) && read_text(object, "body", action.body) &&
           read_bool(object, "clear", action.clear);
}

// Appends one value per element through the given reader and stops at the first one it rejects;
// values already appended stay in `out`, but read_entry then drops the whole entry.
template <class T, class Read>
bool read_list(const Json& object, const char* key, std::vector<T>& out, Read read) {
    const auto it = object.find(key);
    if (it == object.end()) return true;
    if (!it->is_array()) return false;
    for (const auto& element : *it) {
        T value;
        if (!read(element, value)) return false;
        out.push_back(std::move(value));
    }
    return true;
}

std::optional<QueuedPush> read_entry(const Json& object) {
    if (!object.is_object()) return std::nullopt;
    QueuedPush entry;
    PushMessage& message = entry.message;
    std::string event;
    if (!read_text(object, "event", event)) return std::nullopt;
    bool known = false;
    // Compares against every event; a name matching none leaves `known` false and the message is
    // refused.
    for (const PushEvent candidate : EVENTS) {
        if (push_event_name(candidate) == event) {
            message.event = candidate;
            known = true;
        }
    }
    std::int64_t queued_at = -1;
    std::int64_t attempts = 0;
    // Stays the message's default priority when the member is missing; a stored one must lie in
    // 1..5.
    std::int64_t priority = message.priority;
    // read_integer answers true for a missing member, so "queued_at_unix" is checked with contains
    // first; otherwise such a message would come through with queued_at -1. Example:
    // {"event":"test","queued_at_unix":1779688800} alone reads as a test message with 0 attempts
    // and the default priority.
    if (!known || !object.contains("queued_at_unix") ||
        !read_integer(object, "queued_at_unix", 0, MAX_UNIX_SECONDS, queued_at) ||
        !read_integer(object, "attempts", 0, MAX_ATTEMPTS_STORED, attempts) ||
        !read_integer(object, "priority", 1, 5, priority) || !read_text(object, "title", message.title) ||
        !read_text(object, "message", message.message) || !read_text(object, "click", message.click) ||
        !read_texts(object, "tags", message.tags) || !read_text(object, "checked_at", message.checked_at) ||
        !read_list(object, "notices", message.notices, read_notice) ||
        !read_list(object, "actions", message.actions, read_action) ||
        !read_text(object, "sequence_id", message.sequence_id)) {
        return std::nullopt;
    }
    entry.queued_at = queued_at;
    entry.attempts = static_cast<int>(attempts);
    message.priority = static_cast<int>(priority);
    return entry;
}

Json entry_json(const QueuedPush& entry) {
    const PushMessage& message = entry.message;
    Json object = Json::object();
    // "queued_at" is local-time text for people; read_entry never reads it back, so the stored
    // clock reading cannot change a message's age.
    object["queued_at"] =
        format_timestamp(to_local_time(std::chrono::system_clock::time_point(std::chrono::seconds(entry.queued_at))));
    object["queued_at_unix"] = entry.queued_at;
    object["attempts"] = entry.attempts;
    object["event"] = std::string(push_event_name(message.event));
    object["title"] = message.title;
    object["message"] = message.message;
    object["click"] = message.click;
    object["tags"] = message.tags;
    object["checked_at"] = message.checked_at;
    object["priority"] = message.priority;
    Json notices = Json::array();
    for (const auto& notice : message.notices) {
        Json stored = Json::object();
        stored["kind"] = notice.kind;
        stored["item"] = to_json(notice.item);
        stored["changes"] = notice.changes;
        notices.push_back(std::move(stored));
    }
    object["notices"] = std::move(notices);
    Json actions = Json::array();
    for (const auto& action : message.actions) {
        Json stored = Json::object();
        stored["action"] = action.action;
        stored["label"] = action.label;
        stored["url"] = action.url;
        stored["method"] = action.method;
        stored["body"] = action.body;
        stored["clear"] = action.clear;
        actions.push_back(std::move(stored));
    }
    object["actions"] = std::move(actions);
    object["sequence_id"] = message.sequence_id;
    return object;
}

// Renames an unusable document beside itself, under a name no later start reads; the copy's path,
// or no value when no name could be taken.
std::optional<std::filesystem::path> set_aside(const std::filesystem::path& file) {
    // The stem is PUSH_QUEUE_FILE up to its last dot; with no dot, rfind gives npos and substr
    // keeps the whole name.
    const std::string stem = std::string(PUSH_QUEUE_FILE.substr(0, PUSH_QUEUE_FILE.rfind('.')));
    const std::string name = stem + "-defekt-" + format_file_stamp(local_now());
    // Up to nine names are tried: first the bare stamped name, then with -2 to -9 appended; a
    // failed rename moves on to the next, and after nine failures there is no copy.
    for (int n = 1; n <= 9; ++n) {
        const std::string suffix = n == 1 ? std::string() : "-" + std::to_string(n);
        const std::filesystem::path copy = file.parent_path() / path_from_utf8(name + suffix + ".json");
        if (file_ops::rename_without_replacing(file, copy)) return copy;
    }
    return std::nullopt;
}

std::optional<std::string> read_bounded(const std::filesystem::path& file) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(file, ec);
    // A size that cannot be taken, or one above PUSH_QUEUE_MAX_BYTES, gives no text, which
    // load_push_queue treats like an unreadable document and sets aside.
    if (ec || size > PUSH_QUEUE_MAX_BYTES) return std::nullopt;
    return file_ops::read_file(file);
}

}  // namespace

std::string push_queue_text(const std::vector<QueuedPush>& messages) {
    Json stored = Json::array();
    for (const auto& entry : messages) stored.push_back(entry_json(entry));
    Json document = Json::object();
    document["messages"] = std::move(stored);
    return document_json(document);
}

PushQueueReading read_push_queue(std::string_view text) {
    PushQueueReading reading;
    const std::optional<Json> document = parse_json(text);
    if (!document || !document->is_object()) {
        reading.whole = false;
        return reading;
    }
    const auto messages = document->find("messages");
    // A document without "messages" counts as a whole, empty queue.
    if (messages == document->end()) return reading;
    if (!messages->is_array()) {
        reading.whole = false;
        return reading;
    }
    // A bad element is dropped and marks the reading not whole, but later elements are still read,
    // so one damaged message does not lose the others.
    for (const auto& element : *messages) {
        std::optional<QueuedPush> entry = read_entry(element);
        if (entry) {
            reading.messages.push_back(std::move(*entry));
        } else {
            reading.whole = false;
        }
    }
    return reading;
}

LoadedPushQueue load_push_queue() {
    LoadedPushQueue loaded;
    const auto file = newest_existing_file(appdata_file(PUSH_QUEUE_FILE), legacy_file_candidates(PUSH_QUEUE_FILE));
    if (!file) return loaded;
    const std::optional<std::string> bytes = read_bounded(*file);
    PushQueueReading reading;
    if (bytes) reading = read_push_queue(*bytes);
    // An unset reading keeps its default `whole` = true, so the check on bytes is what sends a
    // file that could not be read to the set-aside path.
    if (bytes && reading.whole) {
        loaded.messages = std::move(reading.messages);
        return loaded;
    }
    const std::optional<std::filesystem::path> copy = set_aside(*file);
    // A document that could not be renamed away is still in place, so writable becomes false and
    // the caller must not save over it; whatever entries were readable are still returned below.
    loaded.writable = copy.has_value();
    append_log("PUSH_QUEUE_CORRUPT file=" + path_to_utf8(*file) + " kept=" + (copy ? path_to_utf8(*copy) : "none"));
    if (bytes) loaded.messages = std::move(reading.messages);
    return loaded;
}

bool save_push_queue(const std::vector<QueuedPush>& messages) {
    // Writes to the data folder with the legacy locations as fall-backs and flushes; success means
    // some location gave back a path.
    return write_json_with_fallback(appdata_file(PUSH_QUEUE_FILE), legacy_file_candidates(PUSH_QUEUE_FILE),
                                    push_queue_text(messages), FlushToDisk::yes)
        .has_value();
}

}  // namespace quarn
