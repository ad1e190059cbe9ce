#pragma once
// The speech engine of the program: SAPI 5's SpVoice through its ISpVoice interface, one voice per
// announcement, COM entered apartment-threaded per speech thread. Other systems have no engine: there
// every announcement fails with an error that the speech thread logs.

#include <memory>
#include <string_view>

#include "alerting/speech_engine.h"

namespace quarn {

// Published identifiers, kept as text and converted each time a voice is created.
inline constexpr std::string_view SAPI_SPVOICE_CLSID = "{96749377-3391-11D2-9EE3-00C04F797396}";
inline constexpr std::string_view IID_ISPVOICE = "{6C44DF74-72B9-4992-A1EC-EF996E0422D4}";

// The platform's engine. Errors of its calls read "[Errno {hresult}] {operation}" with the
// operations "CoInitializeEx", "CLSIDFromString({text})", "CoCreateInstance(ISpVoice)",
// "ISpVoice.Speak" and "ISpVoice.WaitUntilDone".
std::shared_ptr<SpeechEngine> make_sapi_speech_engine();

}  // namespace quarn
