/*
 * Queues push messages and delivers them one at a time to the receiver read from the settings.
 * send() checks the configuration and adds the message to queue_, start_next() builds the request
 * for the front entry and runs the attempt on a worker thread, and the worker hands its answer
 * back through a shared Flight to a callable posted on the UI loop. finish_attempt() then logs the
 * outcome and either drops the entry or schedules a retry timer that calls start_next() again.
 * Every change to the queue calls save(), which writes only the kept notice messages to the queue
 * document.
 */
#include "alerting/push_delivery.h"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <utility>

#include "common/error.h"
#include "common/text.h"
#include "common/time_text.h"
#include "common/utf8.h"
#include "storage/exception_log.h"
#include "storage/log.h"

namespace quarn {
namespace {

constexpr std::size_t ERROR_MAX_BYTES = 500;

// One line, valid UTF-8, cut: for an error text that goes into a log line.
std::string one_line(std::string_view text) {
    // Sanitizing comes first so the later steps see valid UTF-8; turning control characters into
    // spaces keeps a newline in a transport error from splitting the log line, and the cut to
    // ERROR_MAX_BYTES comes last.
    return fit_utf8_bytes(compact_whitespace(control_characters_to_spaces(utf8_sanitize(text))), ERROR_MAX_BYTES);
}

std::string event_of(const QueuedPush& entry) { return std::string(push_event_name(entry.message.event)); }

bool is_site_event(PushEvent event) { return event == PushEvent::failing || event == PushEvent::recovered; }

// A missing status means a transport error and counts as a failure, and so does a 3xx status.
bool delivered(const PushAnswer& answer) { return answer.status && *answer.status >= 200 && *answer.status <= 299; }

}  // namespace

bool push_event_is_kept(PushEvent event) { return event == PushEvent::notices; }

// For example, 404 is given up at once, while 408, 429, any 5xx or no status at all is tried
// again.
bool is_permanent_push_refusal(int status) { return status >= 400 && status <= 499 && status != 408 && status != 429; }

// One attempt's answer, handed from its worker to whoever takes it first: the UI loop's posted
// callable, or shut_down() waiting for it.
struct PushDelivery::Flight {
    // Guards answer and taken, which the worker thread and the UI thread both touch.
    std::mutex mutex;
    std::condition_variable answered;
    std::optional<PushAnswer> answer;
    // Set by whichever of the posted callable or shut_down() takes the answer first, so
    // finish_attempt runs only once per attempt.
    bool taken = false;

    // Runs on the worker thread; the lock is released before notifying so a waiting shut_down()
    // can take it right away.
    void complete(PushAnswer result) {
        {
            const std::lock_guard lock(mutex);
            answer = std::move(result);
        }
        answered.notify_all();
    }
};

PushDelivery::PushDelivery(UiLoop& ui, std::shared_ptr<HttpPoster> poster, const SettingsStore& store,
                           StartThread start_thread, Clock clock)
    : ui_(ui),
      poster_(std::move(poster)),
      store_(store),
      start_thread_(std::move(start_thread)),
      clock_(clock ? std::move(clock) : Clock([] { return std::chrono::system_clock::now(); })) {}

PushDelivery::~PushDelivery() {
    // Only the retry timer is cancelled here; answers still on their way are stopped by alive_
    // expiring with this object.
    if (retry_timer_) ui_.cancel(*retry_timer_);
}

std::int64_t PushDelivery::now_seconds() const {
    return std::chrono::duration_cast<std::chrono::seconds>(clock_().time_since_epoch()).count();
}

bool PushDelivery::expired(const QueuedPush& entry) const {
    // Example: queued_at 1000 and a 24-hour limit of 86400 s make the entry expired once
    // now_seconds() reaches 87400.
    return now_seconds() - entry.queued_at >= std::chrono::duration_cast<std::chrono::seconds>(PUSH_MAX_AGE).count();
}

void PushDelivery::log_expired(const QueuedPush& entry) const {
    // queued_at holds seconds since the epoch; it is converted back only to print local time.
    const auto queued = std::chrono::system_clock::time_point(std::chrono::seconds(entry.queued_at));
    append_log("PUSH_EXPIRED event=" + event_of(entry) + " attempts=" + std::to_string(entry.attempts) +
               " queued_at=" + format_timestamp(to_local_time(queued)));
}

void PushDelivery::load() {
    // With a null poster loaded_ stays false, so save() never writes a document.
    if (loaded_ || !poster_) return;
    loaded_ = true;
    LoadedPushQueue loaded = load_push_queue();
    writable_ = loaded.writable;
    // Recorded so that save() can skip writing an empty queue over a document that is already
    // empty.
    document_empty_ = loaded.messages.empty();
    bool changed = false;
    for (auto& entry : loaded.messages) {
        if (expired(entry)) {
            log_expired(entry);
            changed = true;
        } else {
            queue_.push_back(std::move(entry));
        }
    }
    // Example: 23 unexpired entries are loaded, so the three oldest are logged and dropped.
    while (queue_.size() > PUSH_QUEUE_LIMIT) {
        append_log("PUSH_DROPPED event=" + event_of(queue_.front()) + " queued=" + std::to_string(PUSH_QUEUE_LIMIT));
        queue_.pop_front();
        changed = true;
    }
    if (!queue_.empty()) append_log("PUSH_QUEUE_LOADED messages=" + std::to_string(queue_.size()));
    // Writes only when expiry or trimming changed what the document should hold.
    if (changed) save();
}

void PushDelivery::start() {
    load();
    start_next();
}

void PushDelivery::send(PushMessage message) {
    if (!poster_) return;
    const PushSetup setup = read_push_setup(store_);
    if (setup.state == PushSetup::State::off) return;
    if (setup.state == PushSetup::State::refused) {
        log_push_refused(message.event, setup.reason);
        return;
    }
    load();
    // After shut_down() a notice message still joins the queue and the document; start_next() will
    // not send it because stopped_ is set.
    if (stopped_ && !push_event_is_kept(message.event)) {
        append_log("PUSH_DROPPED event=" + std::string(push_event_name(message.event)) + " reason=shutdown");
        return;
    }
    // The first message may be in flight: it is not taken back.
    const std::size_t first_waiting = in_flight() ? 1 : 0;
    if (is_site_event(message.event)) {
        // Only waiting entries are scanned, so an in-flight site message is never erased under its
        // worker.
        for (std::size_t i = first_waiting; i < queue_.size();) {
            if (is_site_event(queue_[i].message.event)) {
                append_log("PUSH_DROPPED event=" + event_of(queue_[i]) + " reason=superseded");
                queue_.erase(queue_.begin() + static_cast<std::ptrdiff_t>(i));
            } else {
                ++i;
            }
        }
    }
    // The second condition keeps the in-flight front from being erased; with 20 entries and the
    // front in flight, index 1 goes and the queue is back at 20 after the push.
    if (queue_.size() >= PUSH_QUEUE_LIMIT && queue_.size() > first_waiting) {
        append_log("PUSH_DROPPED event=" + event_of(queue_[first_waiting]) + " queued=" + std::to_string(queue_.size()));
        queue_.erase(queue_.begin() + static_cast<std::ptrdiff_t>(first_waiting));
    }
    // New entries start with zero attempts and are dated now for the age limit.
    queue_.push_back(QueuedPush{std::move(message), 0, now_seconds()});
    save();
    start_next();
}

void PushDelivery::drop_front(const std::string& line) {
    append_log(line);
    queue_.pop_front();
    save();
}

void PushDelivery::start_next() {
    // The loop repeats only when the front entry was dropped without an attempt; starting an
    // attempt sets flight_ and ends it.
    while (!stopped_ && !in_flight() && !retry_timer_ && !queue_.empty()) {
        // Read again: the address may have been corrected (or removed) since the message was sent.
        const PushSetup setup = read_push_setup(store_);
        if (setup.state == PushSetup::State::off) {
            // Switched off: what waits is not wanted any more.
            for (const auto& entry : queue_) append_log("PUSH_DROPPED event=" + event_of(entry) + " reason=off");
            queue_.clear();
            save();
            return;
        }
        QueuedPush& entry = queue_.front();
        if (expired(entry)) {
            log_expired(entry);
            queue_.pop_front();
            save();
            continue;
        }
        if (setup.state == PushSetup::State::refused) {
            log_push_refused(entry.message.event, setup.reason);
            drop_front("PUSH_GIVEN_UP event=" + event_of(entry) + " attempts=" + std::to_string(entry.attempts));
            continue;
        }
        HttpPostRequest request = push_request(entry.message, setup.target);
        // Counted before the attempt runs, so the logs and the retry gap see this attempt's
        // number.
        ++entry.attempts;
        auto flight = std::make_shared<Flight>();
        // Set before the thread starts, so in_flight() holds and take_answer() recognizes this
        // flight even if the answer arrives at once.
        flight_ = flight;
        const std::weak_ptr<bool> alive = alive_;
        // Runs on the worker thread (or here when no thread could start); the posted callable
        // checks alive before touching this, and take_answer() ignores a stale flight or an answer
        // already taken.
        const auto hand_back = [this, alive, flight, &ui = ui_](PushAnswer answer) {
            flight->complete(std::move(answer));
            ui.post([this, alive, flight] {
                if (alive.expired()) return;
                if (const auto taken = take_answer(flight)) finish_attempt(*taken);
            });
        };
        // The worker captures only copies and the poster's shared pointer, never this, so it may
        // outlive the delivery.
        auto work = [hand_back, poster = poster_, request = std::move(request), url = setup.target.url] {
            hand_back(push_attempt(*poster, request, url));
        };
        try {
            if (start_thread_) {
                start_thread_("push", std::move(work));
            } else {
                start_worker_thread("push", std::move(work));
            }
        } catch (...) {
            // No thread: this attempt failed without reaching the network.
            hand_back(PushAnswer{std::nullopt, "Kein Thread f\xC3\xBCr den Versand: " + one_line(current_exception_message())});
        }
    }
}

std::optional<PushAnswer> PushDelivery::take_answer(const std::shared_ptr<Flight>& flight) {
    // After shut_down() abandons a flight, flight_ no longer matches it and its late answer is
    // dropped.
    if (flight != flight_) return std::nullopt;
    const std::lock_guard lock(flight->mutex);
    if (flight->taken || !flight->answer) return std::nullopt;
    flight->taken = true;
    return flight->answer;
}

void PushDelivery::finish_attempt(const PushAnswer& answer) {
    // Cleared first so that start_next() is not blocked by the finished attempt.
    flight_.reset();
    if (queue_.empty()) return;
    QueuedPush& entry = queue_.front();
    const std::string event = event_of(entry);
    if (delivered(answer)) {
        drop_front("PUSH_SENT event=" + event + " status=" + std::to_string(*answer.status));
    } else {
        append_log("PUSH_FAILED event=" + event + " attempt=" + std::to_string(entry.attempts) + " error=" + answer.error);
        // Example: 404 is given up; 503 or no status leads to a retry.
        if (answer.status && is_permanent_push_refusal(*answer.status)) {
            drop_front("PUSH_GIVEN_UP event=" + event + " attempts=" + std::to_string(entry.attempts));
        } else {
            // The entry stays at the front, so the saved document keeps its attempt count.
            save();  // the attempt count
            if (!stopped_) {
                // Example: attempt 1 waits PUSH_RETRY_DELAYS[0], one minute; attempt 7 takes
                // min(6, 4) = 4, sixty minutes.
                const std::size_t gap = std::min<std::size_t>(static_cast<std::size_t>(entry.attempts) - 1,
                                                              PUSH_RETRY_DELAYS.size() - 1);
                // Never past the message's age limit: then it expires, and the next one goes.
                const std::int64_t left_seconds =
                    entry.queued_at + std::chrono::duration_cast<std::chrono::seconds>(PUSH_MAX_AGE).count() -
                    now_seconds();
                // Example: 120 s of age left and a 15-minute gap give 120 s, after which
                // start_next() finds the entry expired; a negative remainder clamps to zero.
                const std::chrono::milliseconds wait =
                    std::clamp<std::chrono::milliseconds>(std::chrono::seconds(left_seconds), std::chrono::milliseconds(0),
                                                          PUSH_RETRY_DELAYS[gap]);
                // The callback clears retry_timer_ before start_next(), which sends nothing while
                // a timer is pending.
                retry_timer_ = ui_.schedule(wait, [this] {
                    retry_timer_.reset();
                    start_next();
                });
            }
            // Returning without start_next() keeps later messages waiting behind the failed one,
            // so the order is kept.
            return;
        }
    }
    start_next();
}

void PushDelivery::shut_down(std::chrono::milliseconds wait) {
    if (stopped_) return;
    stopped_ = true;
    if (retry_timer_) {
        ui_.cancel(*retry_timer_);
        retry_timer_.reset();
    }
    if (const std::shared_ptr<Flight> flight = flight_) {
        {
            std::unique_lock lock(flight->mutex);
            // Blocks this thread for at most `wait`; the predicate also covers an answer that
            // already arrived and spurious wakeups.
            flight->answered.wait_for(lock, wait, [&flight] { return flight->answer.has_value(); });
        }
        // Taking it here marks it as taken, so the callable already posted to the UI loop finds
        // nothing left to finish.
        if (const auto answer = take_answer(flight)) {
            finish_attempt(*answer);
        } else {
            // Still under way: the message stays in the document and goes again at the next start
            // (the receiver may then get it twice, which beats not at all).
            flight_.reset();
        }
    }
    std::deque<QueuedPush> kept;
    for (auto& entry : queue_) {
        if (push_event_is_kept(entry.message.event)) {
            kept.push_back(std::move(entry));
        } else {
            append_log("PUSH_DROPPED event=" + event_of(entry) + " reason=shutdown");
        }
    }
    queue_ = std::move(kept);
    save();
    if (!queue_.empty()) append_log("PUSH_QUEUE_KEPT messages=" + std::to_string(queue_.size()));
}

void PushDelivery::save() {
    // Nothing is written before load() has run or when the document could not be set aside.
    if (!writable_ || !loaded_) return;
    std::vector<QueuedPush> kept;
    for (const auto& entry : queue_) {
        if (push_event_is_kept(entry.message.event)) kept.push_back(entry);
    }
    if (kept.empty() && document_empty_) return;
    if (save_push_queue(kept)) {
        // On failure document_empty_ keeps its old value, so the next change tries the write
        // again.
        document_empty_ = kept.empty();
    } else {
        append_log("PUSH_QUEUE_SAVE_FAILED messages=" + std::to_string(kept.size()));
    }
}

}  // namespace quarn
