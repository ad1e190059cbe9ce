#pragma once
// The delivery of push messages (alerting/push.h) to the configured receiver, with the messages
// not yet delivered kept in the data folder (alerting/push_queue.h) across the end of the program.

#include <array>
#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "alerting/push.h"
#include "alerting/push_queue.h"
#include "common/ui_loop.h"
#include "monitor/http_post.h"
#include "storage/settings_store.h"

namespace quarn {

// The gaps between the attempts of one message: the first attempt at once, the next after 1, 5,
// 15 and 30 minutes, then every hour, until it is delivered or PUSH_MAX_AGE old.
inline constexpr std::array<std::chrono::milliseconds, 5> PUSH_RETRY_DELAYS = {
    std::chrono::minutes(1), std::chrono::minutes(5), std::chrono::minutes(15), std::chrono::minutes(30),
    std::chrono::minutes(60)};
// A message this old is dropped ("PUSH_EXPIRED"): news from yesterday is no news on the phone.
inline constexpr std::chrono::hours PUSH_MAX_AGE{24};
// Messages waiting behind one that cannot be delivered; one more drops the oldest (logged), so a
// receiver that is down for days cannot make the queue grow without end.
inline constexpr std::size_t PUSH_QUEUE_LIMIT = 20;
// How long the end of the program waits for an attempt in flight.
inline constexpr std::chrono::milliseconds PUSH_SHUTDOWN_WAIT{3000};

// Whether a message of `event` is kept in the queue document. Only notice messages are: a failing
// or recovered site is news of the moment and belongs to a failure count that a restart begins
// anew, so delivered after a restart it could tell of an outage long over with no recovery to
// follow; the test message is "--push-test"'s, which never queues.
bool push_event_is_kept(PushEvent event);

// Whether an HTTP status refuses the message for good: 4xx except 408 (Request Timeout) and 429
// (Too Many Requests). Such a message is not tried again.
bool is_permanent_push_refusal(int status);

// The delivery of messages to the configured receiver, owned by the controller. UI thread only,
// construction and destruction included.
//
// send() reads the configuration: off, nothing happens; refused, "PUSH_REFUSED event=...
// reason=..." and nothing is queued. Otherwise the message joins the queue, and the queue's
// first message is attempted on a worker thread through the poster (PUSH_TIMEOUT_SECONDS), one
// attempt in flight at a time, messages in the order they were sent. The configuration is read
// again at each attempt, so a corrected address applies to the retries. Every message ends in one
// of these log lines, or is still in the queue document:
// - "PUSH_SENT event=... status=..." for a status in 200..299;
// - "PUSH_FAILED event=... attempt=n error=..." for a transport error or any other status (a
//   redirect included: it is never followed), then another attempt after the next gap of
//   PUSH_RETRY_DELAYS; for a permanent refusal (is_permanent_push_refusal) "PUSH_GIVEN_UP
//   event=... attempts=n" at once, and the same after "PUSH_REFUSED" when the configuration
//   became unusable meanwhile;
// - "PUSH_EXPIRED event=... attempts=n queued_at=..." once it is PUSH_MAX_AGE old (checked at
//   the start, before each attempt, and a retry never waits past that age);
// - "PUSH_DROPPED event=... queued=20" for the oldest message not in flight when one more joins a
//   full queue; "PUSH_DROPPED event=... reason=superseded" for a failing or recovered message
//   still waiting when a newer one of those two comes (only the site's latest state is news);
//   "reason=off" for what waits when PushUrl was removed; "reason=shutdown" for the messages not
//   kept (push_event_is_kept) at the end of the program.
//
// The kept messages are written to the queue document at every change (queued, attempted,
// ended) and read back by start(), which sends them first, in order ("PUSH_QUEUE_LOADED
// messages=n"). A document that cannot be read whole is set aside (load_push_queue).
//
// The poster and the UI loop must outlive every attempt started; the delivery itself may go
// first (an answer arriving after it is dropped).
class PushDelivery {
public:
    using StartThread = std::function<void(std::string name, std::function<void()> work)>;
    using Clock = std::function<std::chrono::system_clock::time_point()>;

    // An empty `start_thread` means start_worker_thread; an empty `clock` the system clock, which
    // dates the messages for PUSH_MAX_AGE. A null poster sends nothing and reads no document.
    PushDelivery(UiLoop& ui, std::shared_ptr<HttpPoster> poster, const SettingsStore& store,
                 StartThread start_thread = {}, Clock clock = {});
    PushDelivery(const PushDelivery&) = delete;
    PushDelivery& operator=(const PushDelivery&) = delete;
    ~PushDelivery();

    // Reads the queue document (once; send() does it too when it comes first) and starts sending
    // what it holds.
    void start();

    void send(PushMessage message);

    // The end of the program: waits at most `wait` (blocking the calling thread) for the answer to
    // an attempt in flight, then starts no attempt any more. What is left of the kept messages
    // stays in the document ("PUSH_QUEUE_KEPT messages=n"); the others are dropped. A message sent
    // afterwards only joins the document. Only the first call does anything.
    void shut_down(std::chrono::milliseconds wait = PUSH_SHUTDOWN_WAIT);

    // Messages not yet delivered or given up, the one in flight included.
    std::size_t queued() const { return queue_.size(); }
    bool in_flight() const { return flight_ != nullptr; }
    bool retry_pending() const { return retry_timer_.has_value(); }

private:
    struct Flight;
    void load();
    void start_next();
    void finish_attempt(const PushAnswer& answer);
    // Takes the answer of `flight` when it is the attempt in flight and nobody took it yet.
    std::optional<PushAnswer> take_answer(const std::shared_ptr<Flight>& flight);
    // Writes the kept messages when they differ from what the document holds.
    void save();
    void drop_front(const std::string& line);
    std::int64_t now_seconds() const;
    bool expired(const QueuedPush& entry) const;
    void log_expired(const QueuedPush& entry) const;

    UiLoop& ui_;
    std::shared_ptr<HttpPoster> poster_;
    const SettingsStore& store_;
    StartThread start_thread_;
    Clock clock_;
    std::deque<QueuedPush> queue_;
    std::shared_ptr<Flight> flight_;  // the attempt in flight (always queue_.front()'s), or null
    std::optional<TimerId> retry_timer_;
    bool loaded_ = false;
    bool stopped_ = false;
    bool writable_ = true;      // false: an unreadable document could not be set aside
    bool document_empty_ = true;  // what the document holds, as far as this run knows
    // Answers posted back check it, on the UI thread, so none reaches a destroyed delivery.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace quarn
