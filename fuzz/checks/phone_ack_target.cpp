// A poll answer of the acknowledgement topic as ntfy sends it (one JSON object a line):
// read_phone_ack_answer makes nothing up, keeps to its bounds, and reads line by line, so that
// the answer read in two pieces gives what it gives whole.

#include <algorithm>
#include <string>
#include <vector>

#include "alerting/phone_ack.h"
#include "checks/check.h"
#include "checks/fuzz_targets.h"
#include "common/text.h"

namespace quarn::fuzz {
namespace {

constexpr std::string_view T = "phone_ack";

bool is_message_id(std::string_view id) {
    return id.size() == 12 && std::all_of(id.begin(), id.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
           });
}

// What reading `first`, then `second` as a later part of the same answer, gives.
PhoneAckAnswer joined(const PhoneAckAnswer& first, const PhoneAckAnswer& second) {
    PhoneAckAnswer out = first;
    for (const auto& fingerprint : second.fingerprints) {
        if (out.fingerprints.size() < PHONE_ACK_MAX_FINGERPRINTS &&
            std::find(out.fingerprints.begin(), out.fingerprints.end(), fingerprint) == out.fingerprints.end()) {
            out.fingerprints.push_back(fingerprint);
        }
    }
    if (!second.last_id.empty()) out.last_id = second.last_id;
    return out;
}

}  // namespace

void fuzz_phone_ack(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes = as_text(data, size);
    set_current_input(bytes);
    const PhoneAckAnswer answer = read_phone_ack_answer(bytes);

    // Nothing made up: each fingerprint is one, named in the input, and each only once; the
    // cursor is an ntfy message id that the input holds (both literally, unless the input spells
    // characters as JSON escapes).
    const std::string lower = ascii_lowercase(bytes);
    const bool escapes = bytes.find("\\u") != std::string_view::npos;
    QUARN_FUZZ_CHECK(answer.fingerprints.size() <= PHONE_ACK_MAX_FINGERPRINTS, T, "at most the bound of fingerprints",
                     std::to_string(answer.fingerprints.size()));
    for (std::size_t i = 0; i < answer.fingerprints.size(); ++i) {
        const std::string& fingerprint = answer.fingerprints[i];
        QUARN_FUZZ_CHECK(is_list_fingerprint(fingerprint), T, "a fingerprint is 64 lower-case hex digits", fingerprint);
        QUARN_FUZZ_CHECK(escapes || lower.find(fingerprint) != std::string::npos, T, "a fingerprint is named in the input",
                         fingerprint);
        QUARN_FUZZ_CHECK(std::find(answer.fingerprints.begin(), answer.fingerprints.begin() + static_cast<std::ptrdiff_t>(i),
                                   fingerprint) == answer.fingerprints.begin() + static_cast<std::ptrdiff_t>(i),
                         T, "each fingerprint once", fingerprint);
    }
    QUARN_FUZZ_CHECK(answer.last_id.empty() || (is_message_id(answer.last_id) && (escapes || bytes.find(answer.last_id) != std::string_view::npos)),
                     T, "the cursor is a message id from the input", answer.last_id);

    // Line by line: split at any line break, the two parts read one after the other give the same.
    const std::size_t cut = bytes.find('\n', bytes.size() / 2);
    if (cut != std::string_view::npos) {
        const PhoneAckAnswer first = read_phone_ack_answer(bytes.substr(0, cut));
        const PhoneAckAnswer second = read_phone_ack_answer(bytes.substr(cut + 1));
        const PhoneAckAnswer both = joined(first, second);
        QUARN_FUZZ_CHECK(both.fingerprints == answer.fingerprints && both.last_id == answer.last_id, T,
                         "the answer read in two pieces gives what it gives whole", answer.last_id + " / " + both.last_id);
    }
}

}  // namespace quarn::fuzz
