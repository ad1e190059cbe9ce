#pragma once
// The announcement layer: speaks texts on background threads so that the UI thread never waits,
// and makes sure at most one announcement is audible. Every start and every stop moves the
// generation on; a speech thread speaks only while its token is the current generation, and it
// stops within one wait step once its cancel event is set or a newer token has been issued.
//
// Threads: the UI thread calls the operations below and takes only `_speech_process_lock`, briefly.
// Each announcement runs on a speech thread of its own that holds `_speech_lock` for its whole run
// and takes `_speech_process_lock` inside it at the end (never the other way round).

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>

#include "alerting/speech_engine.h"
#include "monitor/notice.h"

namespace quarn {

// The status line after a stop that asked for it.
inline constexpr std::string_view SPEECH_STOPPED_STATUS = "Vorlesen gestoppt.";

// What the announcement layer reaches the system through. Tests pass fakes.
struct SpeechSeams {
    // Empty means the platform's engine (make_sapi_speech_engine).
    std::shared_ptr<SpeechEngine> engine;
    // Starts a detached background thread; empty means start_worker_thread.
    std::function<void(std::string name, std::function<void()> work)> start_thread;
    // Clock of the time limit; empty means std::chrono::steady_clock::now.
    SpeechClock clock;
    // The in-memory `read_full_message_enabled` setting; empty means
    // DEFAULT_READ_FULL_MESSAGE_ENABLED.
    std::function<bool()> read_full_message_enabled;
    // Sets the main window's status line (UI thread); empty means there is none.
    std::function<void(const std::string&)> set_status;
};

// The fields shared between the UI thread and the speech threads. A speech thread keeps them
// alive, so an announcement still running when the owner goes away touches nothing freed.
struct SpeechState {
    // Held by a speech thread for the whole time it owns the engine; serialises speech threads.
    std::mutex _speech_lock;
    // Guards increments of the generation and every access to the published cancel event.
    std::mutex _speech_process_lock;
    // The cancel event of the newest announcement that is still running or waiting.
    std::shared_ptr<SpeechCancelEvent> _speech_cancel_event;
    // Only grows; read without the lock.
    std::atomic<std::uint64_t> _speech_generation{0};

    bool is_current(std::uint64_t token) const noexcept { return token == _speech_generation.load(); }
};

class SpeechAnnouncer {
public:
    explicit SpeechAnnouncer(SpeechSeams seams = {});
    SpeechAnnouncer(const SpeechAnnouncer&) = delete;
    SpeechAnnouncer& operator=(const SpeechAnnouncer&) = delete;

    // UI thread: the next generation, which makes every token issued so far stale.
    std::uint64_t _next_speech_token();
    // Any thread.
    bool _is_speech_token_current(std::uint64_t token) const noexcept;

    // UI thread. Cuts off whatever is playing or waiting; logs "SPEECH_STOP_REQUEST" only when a
    // published announcement is still running. With `set_status` the status line then reads
    // "Vorlesen gestoppt.". This is the controller's `stop_speech` with `set_status` true.
    void _stop_speech_process(bool set_status);

    // UI thread; returns at once. Stops the current announcement (no status text) and speaks `text`
    // on a new speech thread once the older one has let go of the engine.
    void _announce_text_async(std::string text);

    // UI thread. Announces notices, short or in full as the setting says.
    void _announce_new_messages_async(std::span<const NoticeItem> items);

    bool _read_full_message_enabled() const;

    // For tests and diagnostics: the published cancel event (empty when none) and the generation.
    std::shared_ptr<SpeechCancelEvent> published_cancel_event() const;
    std::uint64_t speech_generation() const noexcept;

private:
    std::shared_ptr<SpeechState> state_;
    SpeechSeams seams_;
};

}  // namespace quarn
