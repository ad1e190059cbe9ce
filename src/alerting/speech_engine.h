#pragma once
// The speech engine as the announcement layer sees it, and the one routine that speaks a text on
// the calling thread. The program speaks through SAPI (alerting/sapi_voice.h); tests put a fake
// engine and a virtual clock here, so that a two-minute text takes no real time.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <source_location>
#include <string>
#include <string_view>

#include "common/error.h"

namespace quarn {

// SAPI's speak flags; the values are the engine's own.
inline constexpr std::uint32_t SVS_FLAGS_ASYNC = 1;         // return at once, speak in the background
inline constexpr std::uint32_t SVSFPURGE_BEFORE_SPEAK = 2;  // drop whatever is queued or playing first

// One wait step: a stop request or a newer announcement is noticed within this time.
inline constexpr std::uint32_t SPEECH_WAIT_MS = 200;
// The longest one announcement may take before it is cut off.
inline constexpr int SPEECH_TIMEOUT_SECONDS = 120;

// A failed engine call. The message reads "[Errno {hresult}] {operation}" with the HRESULT in
// signed decimal, e.g. "[Errno -2147467263] ISpVoice.Speak".
class HResultError : public Error {
public:
    HResultError(std::int32_t hresult, std::string operation,
                 std::source_location where = std::source_location::current());

    std::int32_t hresult() const noexcept { return hresult_; }
    const std::string& operation() const noexcept { return operation_; }

private:
    std::int32_t hresult_;
    std::string operation_;
};

// True when the HRESULT, read as signed 32-bit, is negative.
constexpr bool _hresult_failed(std::int32_t hresult) noexcept { return hresult < 0; }

// Raises HResultError for a failed HRESULT; does nothing for a success code.
void _raise_for_hresult(std::int32_t hresult, std::string_view operation,
                        std::source_location where = std::source_location::current());

// One voice object. Created, used and released on one speech thread, never shared.
class SpeechVoice {
public:
    SpeechVoice() = default;
    SpeechVoice(const SpeechVoice&) = delete;
    SpeechVoice& operator=(const SpeechVoice&) = delete;
    virtual ~SpeechVoice() = default;

    // Speaks `text` (UTF-8) with SAPI's flags; returns the stream number. Raises HResultError.
    virtual std::uint32_t speak(std::string_view text, std::uint32_t flags) = 0;
    // Waits at most `milliseconds`; true only when everything has been spoken. Raises HResultError.
    virtual bool wait_until_done(std::uint32_t milliseconds) = 0;
    // Gives the engine object back; a second call does nothing.
    virtual void release() noexcept = 0;

    // Cuts off what is playing at once: the empty text, synchronously, with the purge flag.
    void purge() { speak("", SVSFPURGE_BEFORE_SPEAK); }
};

// What a speech thread holds while it may use voices (on Windows: its COM apartment). Destroying it
// undoes exactly what entering did.
class SpeechThreadScope {
public:
    SpeechThreadScope() = default;
    SpeechThreadScope(const SpeechThreadScope&) = delete;
    SpeechThreadScope& operator=(const SpeechThreadScope&) = delete;
    virtual ~SpeechThreadScope() = default;
};

// Makes voices. Shared by all speech threads, so it keeps no per-thread state of its own.
class SpeechEngine {
public:
    SpeechEngine() = default;
    SpeechEngine(const SpeechEngine&) = delete;
    SpeechEngine& operator=(const SpeechEngine&) = delete;
    virtual ~SpeechEngine() = default;

    // Readies the calling thread for voices. Raises on failure (nothing is then held).
    virtual std::unique_ptr<SpeechThreadScope> enter_thread() = 0;
    // A new voice with the user's default voice and settings. Raises on failure.
    virtual std::unique_ptr<SpeechVoice> create_voice() = 0;
};

// Measures the time limit of one announcement. The program uses the steady clock, so a change of
// the wall clock or daylight saving never cuts a text short or lets it run on.
using SpeechClock = std::function<std::chrono::steady_clock::time_point()>;

// A manual-reset event: set once by the UI thread, polled by the speech thread.
class SpeechCancelEvent {
public:
    void set() noexcept { set_.store(true, std::memory_order_release); }
    bool is_set() const noexcept { return set_.load(std::memory_order_acquire); }

private:
    std::atomic<bool> set_{false};
};

// Speaks `text` on the calling thread and returns when it has been spoken, or was stopped (the
// event is set or `is_current` turns false: "SPEECH_STOPPED"), or ran past SPEECH_TIMEOUT_SECONDS
// ("SPEECH_TIMEOUT"). Empty or white-space text returns at once without touching the engine. The
// voice is released and the thread left on every way out; errors propagate.
void speak_text_with_sapi(SpeechEngine& engine, const SpeechClock& clock, std::string_view text,
                          const SpeechCancelEvent& cancel_event, const std::function<bool()>& is_current);

}  // namespace quarn
