/*
 * Runs spoken announcements on worker threads, with a shared generation counter and cancel event
 * deciding which announcement is current. Each new announcement first stops the previous one by
 * bumping the generation and setting its event, then takes a fresh token, publishes its own event
 * and starts a worker. Workers queue on the speech lock, so only one speaks at a time.
 */
#include "alerting/speech.h"

#include <chrono>
#include <exception>
#include <utility>

#include "alerting/announcement_texts.h"
#include "alerting/sapi_voice.h"
#include "common/error.h"
#include "storage/config.h"
#include "storage/exception_log.h"
#include "storage/log.h"

namespace quarn {
namespace {

// One announcement's speech thread. Ends in one of five ways: spoken to the end, stopped, timed
// out, failed (logged here), or skipped because it was already stale when it got the engine.
void run_speech_worker(const std::shared_ptr<SpeechState>& state, SpeechEngine& engine,
                       const SpeechClock& clock, std::uint64_t token,
                       const std::shared_ptr<SpeechCancelEvent>& event, const std::string& text) {
    // An older worker still holding this lock is purging, releasing its voice and leaving COM.
    const std::lock_guard speaking(state->_speech_lock);
    // A worker whose announcement was superseded or cancelled while it waited for the lock skips
    // speaking altogether.
    if (state->is_current(token) && !event->is_set()) {
        try {
            speak_text_with_sapi(engine, clock, text, *event,
                                 [&state, token] { return state->is_current(token); });
        } catch (...) {
            append_log("SPEECH_FAILED error=" + current_exception_message());
        }
    }
    // A newer announcement's event stays published.
    const std::lock_guard process(state->_speech_process_lock);
    if (state->_speech_cancel_event == event) state->_speech_cancel_event.reset();
}

}  // namespace

SpeechAnnouncer::SpeechAnnouncer(SpeechSeams seams)
    : state_(std::make_shared<SpeechState>()), seams_(std::move(seams)) {
    // Seams left empty fall back to the platform engine, a named worker thread and the steady
    // clock.
    if (!seams_.engine) seams_.engine = make_sapi_speech_engine();
    if (!seams_.start_thread) {
        seams_.start_thread = [](std::string name, std::function<void()> work) {
            start_worker_thread(std::move(name), std::move(work));
        };
    }
    if (!seams_.clock) seams_.clock = [] { return std::chrono::steady_clock::now(); };
}

std::uint64_t SpeechAnnouncer::_next_speech_token() {
    const std::lock_guard process(state_->_speech_process_lock);
    // fetch_add returns the old value, so the token is the new one: with the counter at 4 this
    // returns 5 and leaves it at 5.
    return state_->_speech_generation.fetch_add(1) + 1;
}

bool SpeechAnnouncer::_is_speech_token_current(std::uint64_t token) const noexcept {
    return state_->is_current(token);
}

void SpeechAnnouncer::_stop_speech_process(bool set_status) {
    std::shared_ptr<SpeechCancelEvent> event;
    {
        const std::lock_guard process(state_->_speech_process_lock);
        // Bumping the generation makes the running worker's token stop being current; the event is
        // taken out under the lock but set outside it.
        state_->_speech_generation.fetch_add(1);
        event = std::exchange(state_->_speech_cancel_event, nullptr);
    }
    // An event that is already set is neither logged nor set again.
    if (event && !event->is_set()) {
        append_log("SPEECH_STOP_REQUEST");
        event->set();
    }
    if (set_status && seams_.set_status) seams_.set_status(std::string(SPEECH_STOPPED_STATUS));
}

void SpeechAnnouncer::_announce_text_async(std::string text) {
    _stop_speech_process(false);
    // The stop runs first, so any previous worker has already been told to end before this token
    // is taken.
    const std::uint64_t token = _next_speech_token();
    auto event = std::make_shared<SpeechCancelEvent>();
    {
        const std::lock_guard process(state_->_speech_process_lock);
        // Another start or stop came in between: that one wins.
        if (!state_->is_current(token)) return;
        state_->_speech_cancel_event = event;
    }
    try {
        seams_.start_thread("speech", [state = state_, engine = seams_.engine, clock = seams_.clock,
                                       token, event, text = std::move(text)] {
            run_speech_worker(state, *engine, clock, token, event, text);
        });
    } catch (...) {
        // No thread will ever end this announcement, so it must not stay published.
        {
            const std::lock_guard process(state_->_speech_process_lock);
            if (state_->_speech_cancel_event == event) state_->_speech_cancel_event.reset();
        }
        throw;
    }
}

void SpeechAnnouncer::_announce_new_messages_async(std::span<const NoticeItem> items) {
    // Whether the full message is read is asked again at each announcement.
    _announce_text_async(speech_text_for_items(items, _read_full_message_enabled()));
}

bool SpeechAnnouncer::_read_full_message_enabled() const {
    return seams_.read_full_message_enabled ? seams_.read_full_message_enabled()
                                            : DEFAULT_READ_FULL_MESSAGE_ENABLED;
}

std::shared_ptr<SpeechCancelEvent> SpeechAnnouncer::published_cancel_event() const {
    const std::lock_guard process(state_->_speech_process_lock);
    return state_->_speech_cancel_event;
}

std::uint64_t SpeechAnnouncer::speech_generation() const noexcept {
    return state_->_speech_generation.load();
}

}  // namespace quarn
