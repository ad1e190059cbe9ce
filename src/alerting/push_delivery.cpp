#include "alerting/push_delivery.h"

#include <algorithm>
#include <exception>
#include <utility>

#include "common/error.h"
#include "common/text.h"
#include "common/utf8.h"
#include "storage/exception_log.h"
#include "storage/log.h"

namespace quarn {
namespace {

constexpr std::size_t ERROR_MAX_BYTES = 500;

// One line, valid UTF-8, cut: for an error text that goes into a log line.
std::string one_line(std::string_view text) {
    return fit_utf8_bytes(compact_whitespace(control_characters_to_spaces(utf8_sanitize(text))), ERROR_MAX_BYTES);
}

}  // namespace

PushDelivery::PushDelivery(UiLoop& ui, std::shared_ptr<HttpPoster> poster, const SettingsStore& store,
                           StartThread start_thread)
    : ui_(ui), poster_(std::move(poster)), store_(store), start_thread_(std::move(start_thread)) {}

PushDelivery::~PushDelivery() {
    if (retry_timer_) ui_.cancel(*retry_timer_);
}

void PushDelivery::send(PushMessage message) {
    if (!poster_) return;
    const PushSetup setup = read_push_setup(store_);
    if (setup.state == PushSetup::State::off) return;
    if (setup.state == PushSetup::State::refused) {
        log_push_refused(message.event, setup.reason);
        return;
    }
    if (queue_.size() >= PUSH_QUEUE_LIMIT) {
        append_log("PUSH_DROPPED event=" + std::string(push_event_name(message.event)) +
                   " queued=" + std::to_string(queue_.size()));
        return;
    }
    queue_.push_back(Entry{std::move(message), 0});
    start_next();
}

void PushDelivery::start_next() {
    while (!in_flight_ && !retry_timer_ && !queue_.empty()) {
        // Read again: the address may have been corrected (or removed) since the message was sent.
        const PushSetup setup = read_push_setup(store_);
        if (setup.state == PushSetup::State::off) {
            // Switched off: what waits is not wanted any more.
            queue_.clear();
            return;
        }
        Entry& entry = queue_.front();
        if (setup.state == PushSetup::State::refused) {
            log_push_refused(entry.message.event, setup.reason);
            queue_.pop_front();
            continue;
        }
        HttpPostRequest request = push_request(entry.message, setup.target);
        ++entry.attempts;
        in_flight_ = true;
        const std::weak_ptr<bool> alive = alive_;
        auto work = [this, alive, poster = poster_, request = std::move(request), url = setup.target.url, &ui = ui_] {
            const PushAnswer answer = push_attempt(*poster, request, url);
            ui.post([this, alive, answer] {
                if (!alive.expired()) finish_attempt(answer.status, answer.error);
            });
        };
        try {
            if (start_thread_) {
                start_thread_("push", std::move(work));
            } else {
                start_worker_thread("push", std::move(work));
            }
        } catch (...) {
            // No thread: this attempt failed without reaching the network.
            const std::string error = one_line(current_exception_message());
            ui_.post([this, alive, error] {
                if (!alive.expired()) finish_attempt(std::nullopt, "Kein Thread f\xC3\xBCr den Versand: " + error);
            });
        }
    }
}

void PushDelivery::finish_attempt(std::optional<int> status, const std::string& error) {
    in_flight_ = false;
    if (queue_.empty()) return;
    const Entry& entry = queue_.front();
    const std::string event(push_event_name(entry.message.event));
    if (status && *status >= 200 && *status <= 299) {
        append_log("PUSH_SENT event=" + event + " status=" + std::to_string(*status));
        queue_.pop_front();
    } else {
        append_log("PUSH_FAILED event=" + event + " attempt=" + std::to_string(entry.attempts) +
                   " error=" + error);
        if (entry.attempts >= PUSH_MAX_ATTEMPTS) {
            append_log("PUSH_GIVEN_UP event=" + event + " attempts=" + std::to_string(entry.attempts));
            queue_.pop_front();
        } else {
            const std::size_t gap = std::min<std::size_t>(static_cast<std::size_t>(entry.attempts) - 1,
                                                          PUSH_RETRY_DELAYS.size() - 1);
            retry_timer_ = ui_.schedule(PUSH_RETRY_DELAYS[gap], [this] {
                retry_timer_.reset();
                start_next();
            });
            return;
        }
    }
    start_next();
}

}  // namespace quarn
