// The real SAPI binding under the test system. Wine has the SpVoice class but no speech: Speak
// answers E_NOTIMPL, so reaching that answer proves that COM was entered, the identifiers converted,
// the voice created and the interface's Speak called.

#include <windows.h>
#include <objbase.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "alerting/sapi_voice.h"
#include "alerting/speech.h"
#include "storage/data_folder_fixture.h"
#include "storage/paths.h"

namespace quarn {
namespace {

constexpr std::int32_t E_NOTIMPL_VALUE = -2147467263;
const char* const SPEAK_FAILED = "SPEECH_FAILED error=[Errno -2147467263] ISpVoice.Speak";

class SapiSpeechTest : public testing::DataFolderTest {
protected:
    std::string log_text() const {
        return testing::read_bytes(folders_.data_dir() / path_from_utf8(LOG_FILE));
    }
    static std::size_t count(const std::string& text, const std::string& what) {
        std::size_t n = 0;
        for (std::size_t pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + 1)) ++n;
        return n;
    }
};

// Runs `work` on a fresh thread and waits for it.
void on_new_thread(const std::function<void()>& work) {
    std::thread thread(work);
    thread.join();
}

TEST_F(SapiSpeechTest, AnAnnouncementReachesSpeakAndTheProgramCarriesOn) {
    std::vector<std::thread> threads;
    SpeechAnnouncer announcer(SpeechSeams{
        {},  // the platform's engine
        [&threads](const std::string&, std::function<void()> work) { threads.emplace_back(std::move(work)); },
        {}, {}, {}});

    announcer._announce_text_async("Neue Meldungen zur QUARN F\xC3\xA4hre");
    for (auto& thread : threads) thread.join();
    threads.clear();
    EXPECT_EQ(count(log_text(), SPEAK_FAILED), 1u) << log_text();
    EXPECT_EQ(announcer.published_cancel_event(), nullptr);

    // Afresh: a new thread, a new COM apartment, a new voice, and the same answer.
    announcer._announce_text_async("Zweiter Versuch");
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(count(log_text(), SPEAK_FAILED), 2u) << log_text();
    EXPECT_EQ(count(log_text(), "SPEECH_"), 2u) << log_text();
}

TEST_F(SapiSpeechTest, TheVoiceReportsTheEnginesAnswerWithTheOperation) {
    on_new_thread([] {
        const auto engine = make_sapi_speech_engine();
        const auto apartment = engine->enter_thread();
        const auto voice = engine->create_voice();
        try {
            voice->speak("Hallo", SVS_FLAGS_ASYNC | SVSFPURGE_BEFORE_SPEAK);
            ADD_FAILURE() << "Speak succeeded; this test expects Wine's E_NOTIMPL";
        } catch (const HResultError& e) {
            EXPECT_EQ(e.hresult(), E_NOTIMPL_VALUE);
            EXPECT_STREQ(e.what(), "[Errno -2147467263] ISpVoice.Speak");
        }
        voice->release();
        voice->release();  // harmless
    });
}

TEST_F(SapiSpeechTest, ASpeechThreadLeavesComAsItFoundIt) {
    const auto speak_once = [] {
        const SpeechCancelEvent event;
        try {
            speak_text_with_sapi(*make_sapi_speech_engine(), [] { return std::chrono::steady_clock::now(); },
                                 "Hallo", event, [] { return true; });
            ADD_FAILURE() << "no error";
        } catch (const HResultError& e) {
            // Not "CoInitializeEx": a thread already in another apartment goes on in it.
            EXPECT_EQ(e.operation(), "ISpVoice.Speak");
        }
    };

    // A fresh thread: initialised for the call and uninitialised after it, so the thread may then
    // choose the other apartment model freely.
    on_new_thread([&] {
        speak_once();
        const HRESULT hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        EXPECT_EQ(hr, S_OK);
        if (SUCCEEDED(hr)) CoUninitialize();
    });

    // A thread already in the multithreaded apartment: RPC_E_CHANGED_MODE is tolerated, and its own
    // initialisation is not undone.
    on_new_thread([&] {
        ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
        speak_once();
        const HRESULT again = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        EXPECT_EQ(again, S_FALSE);
        if (SUCCEEDED(again)) CoUninitialize();
        CoUninitialize();
    });
}

}  // namespace
}  // namespace quarn
