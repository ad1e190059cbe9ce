/*
 * Implements the speech engine with SAPI on Windows: SapiSpeechEngine hands out a ComApartment for
 * each speech thread and a NativeSpVoice for each voice. The apartment must exist on the thread
 * before a voice is created there, and each failing COM result is turned into an error through
 * _raise_for_hresult with the operation's name.
 */
#include "alerting/sapi_voice.h"

#include <windows.h>
#include <objbase.h>
#include <sapi.h>

#include <cstdint>
#include <string>
#include <utility>

#include "win32/wide.h"

namespace quarn {
namespace {

// The values the announcement layer is built around; the platform headers must agree.
static_assert(COINIT_APARTMENTTHREADED == 2);
static_assert(CLSCTX_ALL == 23);
static_assert(static_cast<std::int32_t>(RPC_E_CHANGED_MODE) == -2147417850);
static_assert(SPF_ASYNC == SVS_FLAGS_ASYNC);
static_assert(SPF_PURGEBEFORESPEAK == SVSFPURGE_BEFORE_SPEAK);

// HRESULT is handed on as a signed 32-bit value, the form _raise_for_hresult and _hresult_failed
// take.
std::int32_t as_signed(HRESULT hr) { return static_cast<std::int32_t>(hr); }

// Parses a braced identifier text into a GUID; a text CLSIDFromString rejects throws, naming the
// text in the error.
GUID _guid_from_string(std::string_view text) {
    GUID guid{};
    const std::wstring wide = win32::to_wide(text);
    _raise_for_hresult(as_signed(CLSIDFromString(wide.c_str(), &guid)),
                       "CLSIDFromString(" + std::string(text) + ")");
    return guid;
}

// One ISpVoice, owned by one speech thread.
class NativeSpVoice final : public SpeechVoice {
public:
    static std::unique_ptr<NativeSpVoice> create() {
        const GUID class_id = _guid_from_string(SAPI_SPVOICE_CLSID);
        const GUID interface_id = _guid_from_string(IID_ISPVOICE);
        void* out = nullptr;
        _raise_for_hresult(as_signed(CoCreateInstance(class_id, nullptr, CLSCTX_ALL, interface_id, &out)),
                           "CoCreateInstance(ISpVoice)");
        // The interface reference CoCreateInstance returned is owned from here on and given back
        // by release.
        return std::unique_ptr<NativeSpVoice>(new NativeSpVoice(static_cast<ISpVoice*>(out)));
    }

    ~NativeSpVoice() override { release(); }

    std::uint32_t speak(std::string_view text, std::uint32_t flags) override {
        const std::wstring wide = win32::to_wide(text);
        ULONG stream = 0;
        _raise_for_hresult(as_signed(ptr->Speak(wide.c_str(), static_cast<DWORD>(flags), &stream)),
                           "ISpVoice.Speak");
        return static_cast<std::uint32_t>(stream);
    }

    // A failing result raises; S_FALSE is a success code, so it passes the check and the method
    // answers false.
    bool wait_until_done(std::uint32_t milliseconds) override {
        const HRESULT hr = ptr->WaitUntilDone(static_cast<ULONG>(milliseconds));
        _raise_for_hresult(as_signed(hr), "ISpVoice.WaitUntilDone");
        return hr == S_OK;  // S_FALSE: the time ran out while still speaking
    }

    void release() noexcept override {
        if (ptr != nullptr) {
            // Clears the pointer before releasing, so a second call, such as the destructor's
            // after an explicit release, finds null and does nothing.
            std::exchange(ptr, nullptr)->Release();
        }
    }

private:
    explicit NativeSpVoice(ISpVoice* voice) : ptr(voice) {}

    ISpVoice* ptr = nullptr;
};

// COM on one speech thread. A thread already in another apartment goes on in it and is left as it
// was; otherwise every successful initialise is balanced by one CoUninitialize.
class ComApartment final : public SpeechThreadScope {
public:
    ComApartment() {
        const HRESULT hr = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        // Any success code, including the one for a thread already initialised in the same mode,
        // is balanced by CoUninitialize in the destructor.
        uninitialize_ = !_hresult_failed(as_signed(hr));
        // RPC_E_CHANGED_MODE means the thread is already in another apartment: no error and no
        // CoUninitialize. Any other failure throws, so the destructor never runs for it.
        if (_hresult_failed(as_signed(hr)) && hr != RPC_E_CHANGED_MODE) {
            _raise_for_hresult(as_signed(hr), "CoInitializeEx");
        }
    }
    ~ComApartment() override {
        if (uninitialize_) CoUninitialize();
    }

private:
    bool uninitialize_ = false;
};

class SapiSpeechEngine final : public SpeechEngine {
public:
    std::unique_ptr<SpeechThreadScope> enter_thread() override { return std::make_unique<ComApartment>(); }
    std::unique_ptr<SpeechVoice> create_voice() override { return NativeSpVoice::create(); }
};

}  // namespace

std::shared_ptr<SpeechEngine> make_sapi_speech_engine() { return std::make_shared<SapiSpeechEngine>(); }

}  // namespace quarn
