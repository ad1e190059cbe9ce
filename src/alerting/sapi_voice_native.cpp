#include "alerting/sapi_voice.h"

#include "common/error.h"

namespace quarn {
namespace {

// Only Windows has SAPI. Whatever asks for a voice here gets an error, which the speech thread logs
// like any other engine failure; the program carries on silently.
class UnavailableSpeechEngine final : public SpeechEngine {
public:
    std::unique_ptr<SpeechThreadScope> enter_thread() override { throw unavailable(); }
    std::unique_ptr<SpeechVoice> create_voice() override { throw unavailable(); }

private:
    static Error unavailable() {
        return Error("SpeechUnavailable", "no speech engine on this system (SAPI needs Windows)");
    }
};

}  // namespace

std::shared_ptr<SpeechEngine> make_sapi_speech_engine() {
    return std::make_shared<UnavailableSpeechEngine>();
}

}  // namespace quarn
