// The push queue document as the program reads it at start: read_push_queue, and what it read
// written again and read back.

#include <optional>
#include <string>

#include "alerting/push_queue.h"
#include "checks/check.h"
#include "checks/fuzz_targets.h"
#include "checks/json_checks.h"
#include "common/json.h"
#include "common/utf8.h"

namespace quarn::fuzz {
namespace {

constexpr std::string_view T = "push_queue";

// The elements of the input's "messages" array, when the input is a JSON object with one.
std::optional<std::size_t> stored_count(std::string_view bytes) {
    const std::optional<Json> value = parse_json(bytes);
    if (!value || !value->is_object()) return std::nullopt;
    const auto messages = value->find("messages");
    if (messages == value->end()) return 0;
    if (!messages->is_array()) return std::nullopt;
    return messages->size();
}

}  // namespace

void fuzz_push_queue(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes = as_text(data, size);
    set_current_input(bytes);
    const PushQueueReading reading = read_push_queue(bytes);

    // Nothing is made up: at most the stored messages, all of them when the reading is whole, and
    // an input that is no queue document reads as unusable.
    const std::optional<std::size_t> stored = stored_count(bytes);
    if (!stored) {
        QUARN_FUZZ_CHECK(!reading.whole && reading.messages.empty(), T,
                         "what is not a JSON object with a message list reads as unusable and empty", "");
    } else {
        QUARN_FUZZ_CHECK(reading.messages.size() <= *stored, T, "no more messages than were stored",
                         std::to_string(reading.messages.size()) + " of " + std::to_string(*stored));
        QUARN_FUZZ_CHECK(!reading.whole || reading.messages.size() == *stored, T,
                         "a whole reading has every stored message",
                         std::to_string(reading.messages.size()) + " of " + std::to_string(*stored));
    }
    for (const auto& entry : reading.messages) {
        QUARN_FUZZ_CHECK(entry.message.priority >= 1 && entry.message.priority <= 5 && entry.attempts >= 0 &&
                             entry.queued_at >= 0,
                         T, "a message read has a priority 1..5 and no negative count or time",
                         std::to_string(entry.message.priority));
    }

    // What was read, written again, is a document that reads back whole as the same text.
    const std::string text = push_queue_text(reading.messages);
    QUARN_FUZZ_CHECK(is_valid_utf8(text), T, "the written document is UTF-8", printable(text));
    const PushQueueReading again = read_push_queue(text);
    QUARN_FUZZ_CHECK(again.whole && again.messages.size() == reading.messages.size(), T,
                     "the written document reads back whole", printable(text));
    const std::string twice = push_queue_text(again.messages);
    QUARN_FUZZ_CHECK(twice == text, T, "writing what was read back gives the same document", difference(text, twice));
    check_json_value(T, *parse_json(text));
}

}  // namespace quarn::fuzz
