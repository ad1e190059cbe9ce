#include "alerting/speech_engine.h"

#include <utility>

#include "common/text.h"
#include "storage/log.h"

namespace quarn {

HResultError::HResultError(std::int32_t hresult, std::string operation, std::source_location where)
    : Error("HResultError", "[Errno " + std::to_string(hresult) + "] " + operation, where),
      hresult_(hresult),
      operation_(std::move(operation)) {}

void _raise_for_hresult(std::int32_t hresult, std::string_view operation, std::source_location where) {
    if (_hresult_failed(hresult)) throw HResultError(hresult, std::string(operation), where);
}

namespace {

// Gives the voice back however the speaking ends, before the thread leaves the engine.
class VoiceRelease {
public:
    explicit VoiceRelease(SpeechVoice& voice) : voice_(voice) {}
    VoiceRelease(const VoiceRelease&) = delete;
    VoiceRelease& operator=(const VoiceRelease&) = delete;
    ~VoiceRelease() { voice_.release(); }

private:
    SpeechVoice& voice_;
};

}  // namespace

void speak_text_with_sapi(SpeechEngine& engine, const SpeechClock& clock, std::string_view text,
                          const SpeechCancelEvent& cancel_event, const std::function<bool()>& is_current) {
    if (trim(text).empty()) return;

    // Declared before the voice: the voice is released first, then the thread leaves the engine.
    const std::unique_ptr<SpeechThreadScope> thread_scope = engine.enter_thread();
    const auto started = clock();
    const std::unique_ptr<SpeechVoice> voice = engine.create_voice();
    if (!voice) throw Error("SpeechError", "the speech engine made no voice");
    const VoiceRelease release(*voice);

    voice->speak(text, SVS_FLAGS_ASYNC | SVSFPURGE_BEFORE_SPEAK);
    for (;;) {
        // Tested before every wait step, so a stop is honoured within one step plus the purge.
        if (cancel_event.is_set() || !is_current()) {
            voice->purge();
            append_log("SPEECH_STOPPED");
            return;
        }
        if (voice->wait_until_done(SPEECH_WAIT_MS)) return;
        if (clock() - started >= std::chrono::seconds(SPEECH_TIMEOUT_SECONDS)) {
            voice->purge();
            append_log("SPEECH_TIMEOUT");
            return;
        }
    }
}

}  // namespace quarn
