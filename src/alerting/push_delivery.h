#pragma once
// The delivery of push messages (alerting/push.h) to the configured receiver.

#include <array>
#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "alerting/push.h"
#include "common/ui_loop.h"
#include "monitor/http_post.h"
#include "storage/settings_store.h"

namespace quarn {

// Three attempts in all: the first at once, the next two after these gaps.
inline constexpr int PUSH_MAX_ATTEMPTS = 3;
inline constexpr std::array<std::chrono::milliseconds, 2> PUSH_RETRY_DELAYS = {
    std::chrono::minutes(1), std::chrono::minutes(5)};
// Messages waiting behind one that cannot be delivered; a further one is dropped (logged), so a
// receiver that is down for days cannot make the queue grow without end.
inline constexpr std::size_t PUSH_QUEUE_LIMIT = 20;

// The delivery of messages to the configured receiver, owned by the controller. UI thread only,
// construction and destruction included.
//
// send() reads the configuration: off, nothing happens; refused, "PUSH_REFUSED event=...
// reason=..." and nothing is queued. Otherwise the message joins the queue, and the queue's
// first message is attempted on a worker thread through the poster (PUSH_TIMEOUT_SECONDS),
// one attempt in flight at a time, messages in the order they were sent. The configuration is
// read again at each attempt, so a corrected address applies to the retries. A status in
// 200..299 logs "PUSH_SENT event=... status=..."; a transport error or any other status (a
// redirect included: it is never followed) logs "PUSH_FAILED event=... attempt=n error=..."
// and is tried again after PUSH_RETRY_DELAYS; after PUSH_MAX_ATTEMPTS "PUSH_GIVEN_UP event=...
// attempts=3" and the next message follows.
//
// The poster and the UI loop must outlive every attempt started; the delivery itself may go
// first (an answer arriving after it is dropped).
class PushDelivery {
public:
    using StartThread = std::function<void(std::string name, std::function<void()> work)>;

    // An empty `start_thread` means start_worker_thread. A null poster sends nothing.
    PushDelivery(UiLoop& ui, std::shared_ptr<HttpPoster> poster, const SettingsStore& store,
                 StartThread start_thread = {});
    PushDelivery(const PushDelivery&) = delete;
    PushDelivery& operator=(const PushDelivery&) = delete;
    ~PushDelivery();

    void send(PushMessage message);

    // Messages not yet delivered or given up, the one in flight included.
    std::size_t queued() const { return queue_.size(); }
    bool in_flight() const { return in_flight_; }
    bool retry_pending() const { return retry_timer_.has_value(); }

private:
    struct Entry {
        PushMessage message;
        int attempts = 0;
    };
    void start_next();
    // `status`: no value when the transport failed; `error`: one line, masked.
    void finish_attempt(std::optional<int> status, const std::string& error);

    UiLoop& ui_;
    std::shared_ptr<HttpPoster> poster_;
    const SettingsStore& store_;
    StartThread start_thread_;
    std::deque<Entry> queue_;
    bool in_flight_ = false;
    std::optional<TimerId> retry_timer_;
    // Answers posted back check it, on the UI thread, so none reaches a destroyed delivery.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace quarn
