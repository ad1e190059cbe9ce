#pragma once
// The push messages not yet delivered, kept in the data folder ("quarn-faehre-tray-lite-push-
// queue.json", PUSH_QUEUE_FILE) so that a message waiting for its next attempt survives the end of
// the program and goes out after the next start.
//
// The document is UTF-8 JSON in the document form of common/json.h, written through a temporary
// copy like the state document (with the legacy locations as fall-backs) and flushed to the disk:
//
//   {"messages": [{"queued_at": "2026-05-25 08:00:00", "queued_at_unix": 1779688800,
//                  "attempts": 2, "event": "notices", "title": ..., "message": ..., "click": ...,
//                  "tags": [...], "checked_at": ..., "priority": 4,
//                  "notices": [{"kind": ..., "item": {notice fields}, "changes": [...]}],
//                  "actions": [{"action", "label", "url", "method", "body", "clear"}],
//                  "sequence_id": ...}, ...]}
//
// Each message is stored whole, oldest first, but never with a credential: the acknowledgement
// button is stored without its address, which push_request fills in with the credentials at each
// attempt. Documents written before "sequence_id" existed read as messages without one. "queued_at" (local time) is for people only; the
// age is taken from "queued_at_unix" (seconds since 1970, UTC), which no change of time zone or
// summer time moves.
//
// Threads: read_push_queue and push_queue_text anywhere (no state); load and save on the thread
// that owns the queue (the UI thread), never two at once.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "alerting/push.h"

namespace quarn {

// A document larger than this is not read: the program's own holds a few hundred KiB at most.
inline constexpr std::size_t PUSH_QUEUE_MAX_BYTES = 4 * 1024 * 1024;

struct QueuedPush {
    PushMessage message;
    int attempts = 0;              // attempts made so far
    std::int64_t queued_at = 0;    // when it was first queued: seconds since 1970, UTC
};

// The document text of `messages` (document form, "\n" line breaks).
std::string push_queue_text(const std::vector<QueuedPush>& messages);

struct PushQueueReading {
    std::vector<QueuedPush> messages;  // every message that could be read, in the stored order
    // False when the text, or any message in it, could not be read as written here (not UTF-8
    // JSON, not an object, a field of the wrong type, a priority outside 1..5, an unknown event).
    bool whole = true;
};

// Reads a document text. Members it does not know are ignored; a missing member takes its
// default, except "event" and "queued_at_unix", without which a message is unreadable. Never raises
// for any input; nests no deeper than parse_json allows.
PushQueueReading read_push_queue(std::string_view text);

struct LoadedPushQueue {
    std::vector<QueuedPush> messages;
    // False when a document could not be read whole and could not be set aside either: then it
    // must not be written over during this run, so that nothing stored in it is lost.
    bool writable = true;
};

// Reads the newest copy of the document. No copy: nothing queued. A copy that cannot be read
// whole (unreadable, larger than PUSH_QUEUE_MAX_BYTES, or read_push_queue not whole) is renamed
// beside itself to "quarn-faehre-tray-lite-push-queue-defekt-{%Y%m%d-%H%M%S}.json" for the user
// to look at, and "PUSH_QUEUE_CORRUPT file={path} kept={copy}" is logged ("kept=none" and not
// writable when the rename failed); the messages that could be read are delivered all the same.
LoadedPushQueue load_push_queue();

// Writes the whole document. False when no location took it.
bool save_push_queue(const std::vector<QueuedPush>& messages);

}  // namespace quarn
