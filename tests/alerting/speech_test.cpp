/*
 * Tests the speech layer, `speak_text_with_sapi` and `SpeechAnnouncer`, against a fake engine that
 * speaks in virtual time and a thread seam that decides when each worker runs. `FakeSpeech` keeps
 * a journal of engine calls, can fail any chosen step and can hold wait steps at a gate. `Threads`
 * runs a worker at once, later on demand, or on the caller. The fixture plugs both into the
 * announcer through `SpeechSeams`, along with the virtual clock, a read-full flag and a status
 * sink. Each test then checks the journal, the log file's messages, the status text and the
 * published cancel event.
 */
#include "alerting/speech.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "alerting/announcement_texts.h"
#include "storage/data_folder_fixture.h"
#include "storage/paths.h"

namespace quarn {
namespace {

using std::chrono::milliseconds;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// An engine that speaks in virtual time. Each text takes the time set for it (one second unless
// told otherwise); only wait steps move the clock, by the step's length. The journal records what
// the engine was asked, in order. A gate can hold wait steps until the test lets them go, which is
// how a test keeps an announcement "playing" while it starts or stops another.
class FakeSpeech : public std::enable_shared_from_this<FakeSpeech> {
public:
    // Any of these steps can be made to throw through `fail`. `purge` is the speak call made with
    // empty text.
    enum class Step { enter, create, speak, wait, purge };

    // Relies on `shared_from_this`, so a `FakeSpeech` must be owned by a `shared_ptr` before
    // `engine` or `clock` is called.
    std::shared_ptr<SpeechEngine> engine() { return std::make_shared<Engine>(shared_from_this()); }
    // The clock reads `now_` under the mutex, and only wait steps move it. The time point is that
    // offset from the steady clock's epoch.
    SpeechClock clock() {
        return [self = shared_from_this()] {
            const std::lock_guard lock(self->mutex_);
            return std::chrono::steady_clock::time_point(self->now_);
        };
    }

    void set_duration(const std::string& text, milliseconds duration) {
        const std::lock_guard lock(mutex_);
        durations_[text] = duration;
    }
    // The failure stays in place until `clear`. `check_failure` throws before the step records
    // anything, so a failed step never shows up in the journal.
    void fail(Step step, std::int32_t hresult, std::string operation) {
        const std::lock_guard lock(mutex_);
        failures_[step] = {hresult, std::move(operation)};
    }
    // Called at every start of a non-empty text, on the speech thread.
    void on_speak(std::function<void(const std::string&)> observer) {
        const std::lock_guard lock(mutex_);
        on_speak_ = std::move(observer);
    }

    // From now on wait steps block until allowed.
    void hold_waits() {
        const std::lock_guard lock(mutex_);
        budget_ = 0;
    }
    void allow_waits(int count) {
        const std::lock_guard lock(mutex_);
        // Only adds to a budget that is already holding. After `allow_all` it has no effect.
        if (budget_) *budget_ += count;
        changed_.notify_all();
    }
    void allow_all() {
        const std::lock_guard lock(mutex_);
        // Dropping the budget releases every held wait step and every later one.
        budget_.reset();
        changed_.notify_all();
    }
    // True once a voice speaking `text` is held at a wait step.
    bool wait_until_held(const std::string& text) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(20), [&] { return held_text_ == text; });
    }

    // Forgets the journal and the injected failures.
    void clear() {
        const std::lock_guard lock(mutex_);
        journal_.clear();
        failures_.clear();
    }

    std::vector<std::string> journal() const {
        const std::lock_guard lock(mutex_);
        return journal_;
    }
    milliseconds now() const {
        const std::lock_guard lock(mutex_);
        return now_;
    }
    int wait_steps() const {
        const std::lock_guard lock(mutex_);
        return wait_steps_;
    }

private:
    class Scope final : public SpeechThreadScope {
    public:
        explicit Scope(std::shared_ptr<FakeSpeech> world) : world_(std::move(world)) {}
        // Recording "leave" on destruction shows in the journal whether the voice was released
        // before the thread scope ended.
        ~Scope() override { world_->record("leave"); }

    private:
        std::shared_ptr<FakeSpeech> world_;
    };

    class Voice final : public SpeechVoice {
    public:
        explicit Voice(std::shared_ptr<FakeSpeech> world) : world_(std::move(world)) {}
        ~Voice() override { release(); }

        // Empty text counts as a purge: an injected purge failure throws here, and "purge" is
        // recorded only with `SVSFPURGE_BEFORE_SPEAK`. For real text, flags 3 are recorded without
        // a suffix, so any other flags stand out in the journal. The observer is called after the
        // entry is recorded.
        std::uint32_t speak(std::string_view text, std::uint32_t flags) override {
            if (released_) world_->record("speak after release");
            if (text.empty()) {
                world_->check_failure(Step::purge);
                world_->record(flags == SVSFPURGE_BEFORE_SPEAK ? "purge"
                                                               : "purge flags=" + std::to_string(flags));
                return 2;
            }
            world_->check_failure(Step::speak);
            text_ = std::string(text);
            world_->record("speak " + text_ + (flags == 3 ? "" : " flags=" + std::to_string(flags)));
            world_->notify_speak(text_);
            return 1;
        }

        // A "wait" entry appears only for a length other than `SPEECH_WAIT_MS`. Done becomes true
        // once the summed steps reach the text's duration. Example: a 1000 ms text in 200 ms steps
        // finishes on the fifth step.
        bool wait_until_done(std::uint32_t milliseconds_to_wait) override {
            world_->check_failure(Step::wait);
            if (milliseconds_to_wait != SPEECH_WAIT_MS) {
                world_->record("wait " + std::to_string(milliseconds_to_wait));
            }
            spoken_ += world_->pass_wait_step(text_, milliseconds(milliseconds_to_wait));
            return spoken_ >= world_->duration_of(text_);
        }

        // Idempotent, so an explicit release followed by the destructor records "release" once.
        void release() noexcept override {
            if (!released_) {
                released_ = true;
                world_->record("release");
            }
        }

    private:
        std::shared_ptr<FakeSpeech> world_;
        std::string text_;
        milliseconds spoken_{0};
        bool released_ = false;
    };

    class Engine final : public SpeechEngine {
    public:
        explicit Engine(std::shared_ptr<FakeSpeech> world) : world_(std::move(world)) {}
        std::unique_ptr<SpeechThreadScope> enter_thread() override {
            world_->check_failure(Step::enter);
            world_->record("enter");
            return std::make_unique<Scope>(world_);
        }
        std::unique_ptr<SpeechVoice> create_voice() override {
            world_->check_failure(Step::create);
            world_->record("create");
            return std::make_unique<Voice>(world_);
        }

    private:
        std::shared_ptr<FakeSpeech> world_;
    };

    void record(std::string entry) {
        const std::lock_guard lock(mutex_);
        journal_.push_back(std::move(entry));
    }
    void check_failure(Step step) {
        const std::lock_guard lock(mutex_);
        if (const auto it = failures_.find(step); it != failures_.end()) {
            throw HResultError(it->second.first, it->second.second);
        }
    }
    // The observer is copied under the lock and called outside it. The callback then runs without
    // `mutex_` held and may call the fake's locking methods.
    void notify_speak(const std::string& text) {
        std::function<void(const std::string&)> observer;
        {
            const std::lock_guard lock(mutex_);
            observer = on_speak_;
        }
        if (observer) observer(text);
    }
    milliseconds duration_of(const std::string& text) const {
        const std::lock_guard lock(mutex_);
        const auto it = durations_.find(text);
        // A text with no duration set takes one second.
        return it == durations_.end() ? milliseconds(1000) : it->second;
    }
    // The gate. With a zero budget it publishes the held text and wakes `wait_until_held`, then
    // blocks until the budget is positive or gone. Each step that passes uses one unit, is
    // counted, and moves the virtual clock by the step length. So `allow_waits(1)` lets exactly
    // one step through, and the next step blocks again.
    milliseconds pass_wait_step(const std::string& text, milliseconds step) {
        std::unique_lock lock(mutex_);
        if (budget_ && *budget_ == 0) {
            held_text_ = text;
            changed_.notify_all();
            changed_.wait(lock, [&] { return !budget_ || *budget_ > 0; });
            held_text_.reset();
        }
        if (budget_) --*budget_;
        ++wait_steps_;
        now_ += step;
        return step;
    }

    // Guards every field below and is `mutable` for the const getters. `changed_` signals both
    // budget changes and changes to the held text.
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> journal_;
    std::map<std::string, milliseconds> durations_;
    std::map<Step, std::pair<std::int32_t, std::string>> failures_;
    std::function<void(const std::string&)> on_speak_;
    std::optional<int> budget_;
    std::optional<std::string> held_text_;
    milliseconds now_{0};
    int wait_steps_ = 0;
};

// The thread seam: runs a speech thread at once, on demand later, or right on the calling thread.
class Threads {
public:
    enum class Mode { immediate, deferred, on_caller };

    Threads() = default;
    Threads(const Threads&) = delete;
    Threads& operator=(const Threads&) = delete;
    // Joins so that no joinable `std::thread` is ever destroyed, which would terminate the
    // process.
    ~Threads() { join(); }

    void set_mode(Mode mode) { mode_ = mode; }
    void set_start_failure(bool fail) { fail_ = fail; }

    void start(const std::string& name, std::function<void()> work) {
        // The failure is thrown before the name is recorded or any work is queued or run.
        if (fail_) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
        names_.push_back(name);
        switch (mode_) {
        case Mode::immediate: threads_.emplace_back(std::move(work)); break;
        case Mode::deferred: deferred_.push_back(std::move(work)); break;
        // In this mode the worker runs to completion inside `start`, so an announcement has ended
        // by the time the announce call returns.
        case Mode::on_caller: work(); break;
        }
    }
    // Starts the deferred speech threads together, each on a thread of its own.
    void release_deferred() {
        for (auto& work : deferred_) threads_.emplace_back(std::move(work));
        deferred_.clear();
    }
    // `at` throws for an index out of range. The work stays queued after it runs here.
    void run_deferred_here(std::size_t index) { deferred_.at(index)(); }
    std::size_t deferred_count() const { return deferred_.size(); }
    void join() {
        for (auto& thread : threads_) {
            if (thread.joinable()) thread.join();
        }
        // Clearing the list lets both `TearDown` and the destructor call `join` safely.
        threads_.clear();
    }
    const std::vector<std::string>& names() const { return names_; }

private:
    Mode mode_ = Mode::immediate;
    bool fail_ = false;
    std::vector<std::thread> threads_;
    std::vector<std::function<void()>> deferred_;
    std::vector<std::string> names_;
};

// The entries of `all` from index `start` on.
std::vector<std::string> since(const std::vector<std::string>& all, std::size_t start) {
    // `start` must not exceed `all.size()`.
    return std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(start), all.end());
}

class SpeechTest : public ::testing::Test {
protected:
    // `announcer_` is declared last, so `speech_` and `threads_` already exist when its seams are
    // built. The read-full lambda reads `read_full_` at each call, so a test can switch modes
    // between announcements.
    SpeechTest()
        : announcer_(SpeechSeams{
              speech_->engine(),
              [this](std::string name, std::function<void()> work) { threads_.start(name, std::move(work)); },
              speech_->clock(),
              [this] { return read_full_; },
              [this](const std::string& status) { status_ = status; },
          }) {}

    void TearDown() override {
        // Nothing may stay blocked at the gate after a failed expectation.
        speech_->allow_all();
        // `allow_all` has to come first, or a worker held at the gate would make this join hang.
        threads_.join();
    }

    // The log's messages, without their time stamps.
    std::vector<std::string> log_messages() const {
        const std::string text = testing::read_bytes(folders_.data_dir() / path_from_utf8(LOG_FILE));
        std::vector<std::string> messages;
        std::size_t start = 0;
        while (start < text.size()) {
            std::size_t end = text.find('\n', start);
            if (end == std::string::npos) end = text.size();
            std::string line = text.substr(start, end - start);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            // Twenty characters: the width of a date, a time and the space after them. Shorter
            // lines are kept whole.
            constexpr std::size_t stamp = sizeof("2026-05-25 12:00:00 ") - 1;
            messages.push_back(line.size() >= stamp ? line.substr(stamp) : line);
            // A last line without a newline is still taken. A trailing newline adds no empty
            // message, because the loop ends when `start` reaches the size.
            start = end + 1;
        }
        return messages;
    }

    testing::TestFolders folders_;
    std::shared_ptr<FakeSpeech> speech_ = std::make_shared<FakeSpeech>();
    Threads threads_;
    bool read_full_ = false;
    std::string status_ = "Bereit";
    SpeechAnnouncer announcer_;
};

// --- the engine layer on its own ---

TEST_F(SpeechTest, EndsSpokenSilentlyOrCutOffAtTheTimeLimit) {
    struct Case {
        const char* name;
        milliseconds duration;
        std::vector<std::string> log;
        int wait_steps;
    };
    // With 200 ms wait steps: 150 ms ends within one step and 1000 ms within five. 120 s is
    // reached exactly on step 600, so it ends without a timeout. 120001 ms is still unfinished
    // after 600 steps, so it is purged and logged as SPEECH_TIMEOUT.
    const Case cases[] = {
        {"done within the first wait step", milliseconds(150), {}, 1},
        {"a few steps", milliseconds(1000), {}, 5},
        {"exactly at the limit", std::chrono::seconds(120), {}, 600},
        {"just past the limit", milliseconds(120001), {"SPEECH_TIMEOUT"}, 600},
        {"121 seconds", std::chrono::seconds(121), {"SPEECH_TIMEOUT"}, 600},
    };
    // The fake and the log keep their state across cases, so each case compares only what it
    // added.
    int steps_before = 0;
    std::size_t log_before = 0;
    std::size_t journal_before = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        speech_->set_duration(c.name, c.duration);
        const SpeechCancelEvent event;
        // The token check always says current, so only the duration decides how the case ends.
        speak_text_with_sapi(*speech_->engine(), speech_->clock(), c.name, event, [] { return true; });

        EXPECT_EQ(speech_->wait_steps() - steps_before, c.wait_steps);
        steps_before = speech_->wait_steps();
        const auto log = log_messages();
        EXPECT_EQ(since(log, log_before), c.log);
        log_before = log.size();

        const auto journal = speech_->journal();
        std::vector<std::string> expected = {"enter", "create", "speak " + std::string(c.name)};
        // Only a timed-out text is purged before release.
        if (!c.log.empty()) expected.push_back("purge");
        expected.insert(expected.end(), {"release", "leave"});
        EXPECT_EQ(since(journal, journal_before), expected);
        journal_before = journal.size();
    }
}

TEST_F(SpeechTest, StopsBeforeTheFirstWaitWhenCancelledOrStale) {
    // One run has the event set while the token is current; the other has the event clear but a
    // stale token. Both must stop right after speaking, before any wait step.
    for (const bool by_event : {true, false}) {
        SCOPED_TRACE(by_event ? "event set" : "token stale");
        SpeechCancelEvent event;
        if (by_event) event.set();
        speak_text_with_sapi(*speech_->engine(), speech_->clock(), "Hallo", event,
                             [by_event] { return by_event; });
    }
    EXPECT_EQ(speech_->wait_steps(), 0);
    EXPECT_THAT(log_messages(), ElementsAre("SPEECH_STOPPED", "SPEECH_STOPPED"));
    const std::vector<std::string> once = {"enter", "create", "speak Hallo", "purge", "release", "leave"};
    std::vector<std::string> expected = once;
    expected.insert(expected.end(), once.begin(), once.end());
    EXPECT_EQ(speech_->journal(), expected);
}

TEST_F(SpeechTest, WhiteSpaceTextTouchesNoEngineAndLogsNothing) {
    threads_.set_mode(Threads::Mode::on_caller);
    // Run on the caller, so both calls have finished before the checks.
    announcer_._announce_text_async(" \t\n\xC2\xA0\xE2\x80\xA8 ");
    announcer_._announce_text_async("");
    threads_.join();
    EXPECT_THAT(speech_->journal(), IsEmpty());
    EXPECT_THAT(log_messages(), IsEmpty());
    // Nothing was published for text that is never spoken.
    EXPECT_EQ(announcer_.published_cancel_event(), nullptr);
}

// --- failures: logged, cleaned up, and the next announcement starts afresh ---

TEST_F(SpeechTest, EngineFailuresAreLoggedAfterTheCleanUpAndTheNextAnnouncementStartsAfresh) {
    struct Case {
        const char* name;
        FakeSpeech::Step step;
        std::int32_t hresult;
        const char* operation;
        std::vector<std::string> journal;
    };
    // Each row lists what the journal holds before the failure. A failed enter records nothing at
    // all. A failed speak leaves no "speak" entry but is still released.
    const Case cases[] = {
        {"thread cannot enter COM", FakeSpeech::Step::enter, -2147417842, "CoInitializeEx", {}},
        {"no voice class", FakeSpeech::Step::create, -2147221164, "CoCreateInstance(ISpVoice)",
         {"enter", "leave"}},
        {"speaking fails", FakeSpeech::Step::speak, -2147467263, "ISpVoice.Speak",
         {"enter", "create", "release", "leave"}},
        {"waiting fails", FakeSpeech::Step::wait, -2147467259, "ISpVoice.WaitUntilDone",
         {"enter", "create", "speak lang", "release", "leave"}},
        // The failed purge replaces the SPEECH_TIMEOUT line.
        {"the purge at the time limit fails", FakeSpeech::Step::purge, -2147467259, "ISpVoice.Speak",
         {"enter", "create", "speak lang", "release", "leave"}},
    };
    threads_.set_mode(Threads::Mode::on_caller);
    // 121 s lets the purge case reach the time limit. Every other case fails before its first wait
    // ends.
    speech_->set_duration("lang", std::chrono::seconds(121));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Failures and the journal are reset for each case. The clock and the durations are not.
        speech_->clear();
        speech_->fail(c.step, c.hresult, c.operation);
        const std::size_t log_before = log_messages().size();

        announcer_._announce_text_async("lang");

        const auto log = log_messages();
        // Each failure adds exactly one log line, in the form "[Errno hresult] operation".
        ASSERT_EQ(log.size(), log_before + 1);
        EXPECT_EQ(log.back(), "SPEECH_FAILED error=[Errno " + std::to_string(c.hresult) + "] " + c.operation);
        EXPECT_EQ(speech_->journal(), c.journal);
        EXPECT_EQ(announcer_.published_cancel_event(), nullptr);
        // After a failure the status is unchanged and no event stays published.
        EXPECT_EQ(status_, "Bereit");
    }

    speech_->clear();
    const std::size_t log_before = log_messages().size();
    // This text has the default one-second duration and ends normally with no log line, so no
    // trace of the earlier failures remains.
    announcer_._announce_text_async("wieder da");
    EXPECT_THAT(speech_->journal(), ElementsAre("enter", "create", "speak wieder da", "release", "leave"));
    EXPECT_EQ(log_messages().size(), log_before);
}

TEST_F(SpeechTest, AThreadThatCannotStartLeavesNothingPublished) {
    threads_.set_start_failure(true);
    // The thread start's `system_error` propagates out of the announce call.
    EXPECT_THROW(announcer_._announce_text_async("Hallo"), std::system_error);
    EXPECT_EQ(announcer_.published_cancel_event(), nullptr);
    // With nothing published, a stop logs nothing.
    announcer_._stop_speech_process(false);
    EXPECT_THAT(log_messages(), IsEmpty());
}

// --- the announcement layer ---

TEST_F(SpeechTest, AStopWithNothingPublishedLogsNothingButSetsTheStatus) {
    // A stop with true sets the status even when nothing is playing.
    announcer_._stop_speech_process(true);
    EXPECT_EQ(status_, "Vorlesen gestoppt.");

    // Also after an announcement that has ended: its worker took its event back.
    threads_.set_mode(Threads::Mode::on_caller);
    announcer_._announce_text_async("Kurz");
    status_ = "Bereit";
    // A stop with false leaves the status as it is.
    announcer_._stop_speech_process(false);
    EXPECT_EQ(status_, "Bereit");
    announcer_._stop_speech_process(true);
    EXPECT_EQ(status_, "Vorlesen gestoppt.");

    EXPECT_THAT(log_messages(), IsEmpty());
    EXPECT_THAT(speech_->journal(), ElementsAre("enter", "create", "speak Kurz", "release", "leave"));
}

TEST_F(SpeechTest, ABurstOfStartsIsHeardOnlyAsTheLastOne) {
    threads_.set_mode(Threads::Mode::deferred);
    // Deferred workers do not run yet. Each start supersedes the one before it.
    announcer_._announce_text_async("erste");
    announcer_._announce_text_async("zweite");
    announcer_._announce_text_async("dritte");
    EXPECT_EQ(threads_.names(), (std::vector<std::string>{"speech", "speech", "speech"}));

    // The three workers race for the engine in any order; the two stale ones never touch it.
    threads_.release_deferred();
    threads_.join();

    EXPECT_THAT(speech_->journal(), ElementsAre("enter", "create", "speak dritte", "release", "leave"));
    // The two stop requests come from the second and third starts, each stopping the event the
    // previous start published.
    EXPECT_THAT(log_messages(), ElementsAre("SPEECH_STOP_REQUEST", "SPEECH_STOP_REQUEST"));
    EXPECT_EQ(announcer_.published_cancel_event(), nullptr);
}

TEST_F(SpeechTest, AWorkerStoppedBeforeItGetsTheEngineSpeaksNothing) {
    threads_.set_mode(Threads::Mode::deferred);
    announcer_._announce_text_async("verpasst");
    // The event is published at start, before the worker has run.
    const auto event = announcer_.published_cancel_event();
    ASSERT_NE(event, nullptr);

    announcer_._stop_speech_process(true);
    EXPECT_TRUE(event->is_set());
    EXPECT_EQ(announcer_.published_cancel_event(), nullptr);
    EXPECT_EQ(status_, "Vorlesen gestoppt.");

    // The worker runs on the test thread after the stop. It finds its event set and never enters
    // the engine.
    threads_.run_deferred_here(0);
    EXPECT_THAT(speech_->journal(), IsEmpty());
    EXPECT_THAT(log_messages(), ElementsAre("SPEECH_STOP_REQUEST"));
}

TEST_F(SpeechTest, EveryStartAndStopMakesEarlierTokensStale) {
    // Each call makes a newer token current.
    const std::uint64_t first = announcer_._next_speech_token();
    EXPECT_TRUE(announcer_._is_speech_token_current(first));
    const std::uint64_t second = announcer_._next_speech_token();
    EXPECT_FALSE(announcer_._is_speech_token_current(first));
    EXPECT_TRUE(announcer_._is_speech_token_current(second));
    announcer_._stop_speech_process(false);
    EXPECT_FALSE(announcer_._is_speech_token_current(second));
    // The stop advanced the generation by exactly one past the second token.
    EXPECT_EQ(announcer_.speech_generation(), second + 1);
}

// Starts "alt" and holds it at its first wait step, then starts "neu" while "alt" is playing. "neu"
// is held at its own first wait step once it has the engine.
class SpeechSupersedeTest : public SpeechTest {
protected:
    void start_new_while_old_speaks() {
        // Snapshots the log at each speak start. This runs on a speech thread, hence the lock.
        speech_->on_speak([this](const std::string& text) {
            const std::lock_guard lock(mutex_);
            log_at_speak_[text] = log_messages();
        });
        // Thirty seconds, so "alt" cannot finish within the single step allowed below.
        speech_->set_duration("alt", std::chrono::seconds(30));
        speech_->hold_waits();

        announcer_._announce_text_async("alt");
        ASSERT_TRUE(speech_->wait_until_held("alt"));
        old_event_ = announcer_.published_cancel_event();
        ASSERT_NE(old_event_, nullptr);

        // The UI thread does not wait: the old worker still holds the engine.
        announcer_._announce_text_async("neu");
        new_event_ = announcer_.published_cancel_event();
        EXPECT_TRUE(old_event_->is_set());
        ASSERT_NE(new_event_, nullptr);
        EXPECT_NE(new_event_, old_event_);
        EXPECT_FALSE(new_event_->is_set());

        // After this one step, "alt" sees its event set, purges and releases. "neu" then gets the
        // engine and blocks at its first step, because the budget is back to zero.
        speech_->allow_waits(1);  // the old worker's step ends; it notices the stop
        ASSERT_TRUE(speech_->wait_until_held("neu"));
    }

    std::vector<std::string> log_at_speak(const std::string& text) {
        const std::lock_guard lock(mutex_);
        return log_at_speak_[text];
    }

    std::shared_ptr<SpeechCancelEvent> old_event_;
    std::shared_ptr<SpeechCancelEvent> new_event_;

private:
    // Guards `log_at_speak_` between the speech threads and the test thread.
    std::mutex mutex_;
    std::map<std::string, std::vector<std::string>> log_at_speak_;
};

TEST_F(SpeechSupersedeTest, TheOldTextIsStoppedBeforeTheNewOneStarts) {
    start_new_while_old_speaks();
    speech_->allow_all();
    threads_.join();

    // The old text's stop was fully logged before "neu" began to speak.
    EXPECT_THAT(log_at_speak("neu"), ElementsAre("SPEECH_STOP_REQUEST", "SPEECH_STOPPED"));
    EXPECT_THAT(log_messages(), ElementsAre("SPEECH_STOP_REQUEST", "SPEECH_STOPPED"));
    EXPECT_THAT(speech_->journal(), ElementsAre("enter", "create", "speak alt", "purge", "release", "leave",
                                                "enter", "create", "speak neu", "release", "leave"));
    // One 200 ms step of "alt", plus five steps for the one second of "neu".
    EXPECT_EQ(speech_->now(), milliseconds(200 + 1000));
    EXPECT_EQ(announcer_.published_cancel_event(), nullptr);
}

TEST_F(SpeechSupersedeTest, AWorkerThatEndsLateLeavesTheNewerEventPublished) {
    start_new_while_old_speaks();
    // The old worker has ended completely: the new one has the engine.
    EXPECT_EQ(announcer_.published_cancel_event(), new_event_);
    EXPECT_FALSE(new_event_->is_set());

    // So a stop still reaches the new announcement.
    announcer_._stop_speech_process(true);
    EXPECT_TRUE(new_event_->is_set());
    speech_->allow_all();
    threads_.join();

    EXPECT_THAT(log_messages(), ElementsAre("SPEECH_STOP_REQUEST", "SPEECH_STOPPED",  // the old one
                                            "SPEECH_STOP_REQUEST", "SPEECH_STOPPED"));  // the new one
    EXPECT_EQ(status_, "Vorlesen gestoppt.");
    EXPECT_EQ(announcer_.published_cancel_event(), nullptr);
}

TEST_F(SpeechTest, AStopCutsOffWhatIsPlayingWithinOneWaitStep) {
    speech_->set_duration("lang", std::chrono::seconds(60));
    speech_->hold_waits();
    announcer_._announce_text_async("lang");
    ASSERT_TRUE(speech_->wait_until_held("lang"));

    announcer_._stop_speech_process(true);
    speech_->allow_all();
    threads_.join();

    // One held step passes, and the stop is seen at its end.
    EXPECT_EQ(speech_->now(), milliseconds(200));
    EXPECT_THAT(log_messages(), ElementsAre("SPEECH_STOP_REQUEST", "SPEECH_STOPPED"));
    EXPECT_THAT(speech_->journal(),
                ElementsAre("enter", "create", "speak lang", "purge", "release", "leave"));
}

TEST_F(SpeechTest, ATextOfTwoMinutesAndASecondEndsWithTheTimeOut) {
    speech_->set_duration("lang", std::chrono::seconds(121));
    announcer_._announce_text_async("lang");
    threads_.join();

    // 600 steps of 200 ms reach the 120 s limit, one second short of the text's end.
    EXPECT_EQ(speech_->now(), std::chrono::seconds(120));
    EXPECT_THAT(log_messages(), ElementsAre("SPEECH_TIMEOUT"));
    EXPECT_THAT(speech_->journal(),
                ElementsAre("enter", "create", "speak lang", "purge", "release", "leave"));
    EXPECT_EQ(announcer_.published_cancel_event(), nullptr);
}

TEST_F(SpeechTest, NoticesAreAnnouncedInTheModeOfTheSetting) {
    NoticeItem item;
    item.title = "Sturmtief";
    item.category = "Fahrplan";
    item.detail = "Alle Fahrten\nfallen aus.";
    const std::vector<NoticeItem> items = {item};

    threads_.set_mode(Threads::Mode::on_caller);
    // Short mode speaks the heading and the title.
    announcer_._announce_new_messages_async(items);
    // Full mode speaks a numbered item with title, category and detail, the detail's newline
    // turned into a space. An empty list speaks the heading alone.
    read_full_ = true;
    announcer_._announce_new_messages_async(items);
    announcer_._announce_new_messages_async({});

    const auto journal = speech_->journal();
    std::vector<std::string> spoken;
    for (const auto& entry : journal) {
        // 6 is the length of "speak ".
        if (entry.starts_with("speak ")) spoken.push_back(entry.substr(6));
    }
    EXPECT_THAT(spoken, ElementsAre("Neue Meldungen zur QUARN F\xC3\xA4hre: Sturmtief",
                                    "Meldung 1: Sturmtief. Fahrplan. Alle Fahrten fallen aus.",
                                    "Neue Meldungen zur QUARN F\xC3\xA4hre"));
    EXPECT_THAT(log_messages(), IsEmpty());
}

TEST(SpeechAnnouncerDefaults, ShortModeWhenNoSettingIsGiven) {
    // Only the engine is given. With no read-full function the announcer falls back to short mode.
    const SpeechAnnouncer announcer(SpeechSeams{std::make_shared<FakeSpeech>()->engine(), {}, {}, {}, {}});
    EXPECT_FALSE(announcer._read_full_message_enabled());
}

TEST(SpeechHResultText, CarriesTheSignedHResultAndTheOperation) {
    // Read as a signed 32-bit value, this is negative, which counts as a failure. Zero and 1 do
    // not count as failures.
    EXPECT_TRUE(_hresult_failed(static_cast<std::int32_t>(0x80004001u)));
    EXPECT_FALSE(_hresult_failed(0));
    EXPECT_FALSE(_hresult_failed(1));  // S_FALSE is no failure
    EXPECT_NO_THROW(_raise_for_hresult(1, "ISpVoice.WaitUntilDone"));
    try {
        _raise_for_hresult(static_cast<std::int32_t>(0x80004001u), "ISpVoice.Speak");
        FAIL() << "no error raised";
    } catch (const HResultError& e) {
        EXPECT_STREQ(e.what(), "[Errno -2147467263] ISpVoice.Speak");
        // -2147467263 is the same 32 bits, 0x80004001, read as a signed value.
        EXPECT_EQ(e.hresult(), -2147467263);
        EXPECT_EQ(e.operation(), "ISpVoice.Speak");
    }
}

}  // namespace
}  // namespace quarn
