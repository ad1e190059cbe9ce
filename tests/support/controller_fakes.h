#pragma once
// Stand-ins for the controller's seams, shared by the controller tests: a main window that records
// what it is told, message boxes that record what they were asked, a web site answered from a
// table, a speech engine that speaks at once and records what it said, and `ControllerSeams`, which
// builds the controller's AppSeams over them on the virtual UI loop.
//
// Everything here lives on the test's thread, except FakeHttp and FakeSpeech, which worker
// threads may use at the same time.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "alerting/speech_engine.h"
#include "app/main_view.h"
#include "app/quarn_tray_app.h"
#include "monitor/fetch.h"
#include "shell/fake_tray_platform.h"
#include "shell/native_tray_icon.h"
#include "storage/settings_store.h"
#include "support/virtual_ui_loop.h"

namespace quarn::testing {

// Every address setting of the program (CONFIG_DEFAULTS) set to `url` before the controller fills
// in its defaults, so that no request can leave this machine.
void point_every_address_at(SettingsStore& store, const std::string& url);

// Records every box as "kind|title|text" (kind: error, warning, info, question) and every integer
// prompt as "integer|title|prompt|initial|minimum|maximum". Questions are answered with `yes`,
// prompts with the next of `integer_answers` (Cancel when none is left).
struct RecordingDialogs : Dialogs {
    std::vector<std::string> shown;
    bool yes = false;
    std::deque<std::optional<std::int64_t>> integer_answers;

    void show_error(const std::string& title, const std::string& text) override;
    void show_warning(const std::string& title, const std::string& text) override;
    void show_info(const std::string& title, const std::string& text) override;
    bool ask_yes_no(const std::string& title, const std::string& text) override;
    std::optional<std::int64_t> ask_integer(const std::string& title, const std::string& prompt,
                                            std::int64_t initial, std::int64_t minimum,
                                            std::int64_t maximum) override;

private:
    void record(const char* kind, const std::string& title, const std::string& text);
};

// A main window that shows nothing: it keeps the controller's commands and the last of each text.
struct FakeMainView : MainView {
    MainWindowCommands commands;
    std::string interval, tray, status, notices;
    bool shown = false, destroyed = false;
    int raised = 0;

    void set_interval_text(const std::string& t) override { interval = t; }
    void set_tray_status_text(const std::string& t) override { tray = t; }
    void set_status_text(const std::string& t) override { status = t; }
    void set_notice_text(const std::string& t) override { notices = t; }
    void show_window_raised() override {
        shown = true;
        ++raised;
    }
    void hide() override { shown = false; }
    bool is_viewable() const override { return shown; }
    void destroy() override { destroyed = true; }
};

// A web site answered from a table. An address missing from it is refused as a closed port is
// ("ConnectionError", "Verbindung abgelehnt: {url}"), or answered 404 with `missing_is_not_found`.
// `down` answers every request with status 500. `fail` makes one address fail with the server's
// text; `script` queues one-off answers for an address that come before its page. An address with
// a query finds the page of the address without it (a request with `no_cache` is made unique by
// one), unless a page or failure is set for the whole address. Every request is recorded. Any
// thread.
class FakeHttp : public HttpClient {
public:
    struct Request {
        std::string url;
        int timeout_seconds = 0;
        bool no_cache = false;
    };
    // One scripted answer: the body, or with `error` set a failure of that kind with that text.
    struct Answer {
        std::string body;
        std::optional<std::string> error_kind{};
    };

    std::string fetch(const std::string& url, int timeout_seconds, bool no_cache) override;

    void set_page(const std::string& url, std::string body);
    std::optional<std::string> page(const std::string& url) const;
    void remove_page(const std::string& url);
    void clear_pages();
    // The address answers with status `kind` ("HttpStatusError") and `text` until `heal`.
    void fail(const std::string& url, std::string text, std::string kind = "HttpStatusError");
    void heal(const std::string& url);
    void clear_failures();
    void script(const std::string& url, Answer answer);
    void set_down(bool down);
    void set_missing_is_not_found(bool not_found);

    // Holds every request for `url` until `release` (to make passes overlap); waits in real time.
    void hold(const std::string& url);
    bool wait_until_held(int count, std::chrono::milliseconds real_timeout = std::chrono::seconds(30));
    void release();

    std::vector<Request> requests() const;
    // The addresses asked for, in order, without those in `except`.
    std::vector<std::string> requested_urls(const std::set<std::string>& except = {}) const;
    void forget_requests();

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::map<std::string, std::string> pages_;
    std::map<std::string, std::pair<std::string, std::string>> failures_;  // url -> (kind, text)
    std::map<std::string, std::deque<Answer>> scripts_;
    std::vector<Request> requests_;
    std::set<std::string> held_urls_;
    int held_ = 0;
    bool down_ = false;
    bool missing_is_not_found_ = false;
};

// A speech engine whose voices speak each text to the end at once. Records every text that was
// really begun (an announcement stopped before its thread got the engine is never begun), with
// the virtual time of `clock`. Any thread.
class FakeSpeech {
public:
    struct Spoken {
        std::chrono::milliseconds at;
        std::string text;
        friend bool operator==(const Spoken&, const Spoken&) = default;
    };

    explicit FakeSpeech(std::function<std::chrono::milliseconds()> clock = {});
    std::shared_ptr<SpeechEngine> engine();

    std::vector<Spoken> spoken() const;
    std::vector<std::string> texts() const;
    void forget();

private:
    struct World;
    std::shared_ptr<World> world_;
};

// The sample ferry site (tests/fixtures/site) in `http` at `base`: its list page of twelve notices
// at {base}/news-service/aktuelle-meldungen and their detail pages.
void load_sample_site(FakeHttp& http, const std::string& base);
// A new notice at the top of the sample site's list page, as the real site adds one: the last
// notice on the page moves on to page two.
void publish_on_sample_site(FakeHttp& http, const std::string& base, const std::string& slug,
                            const std::string& category, const std::string& title, const std::string& text);

// The controller with its announcements of notices recorded instead of spoken: the notices, their
// titles and the virtual time, one entry per announcement (the first of a change and each reminder).
class ListeningController : public QuarnTrayApp {
public:
    ListeningController(AppSeams seams, const VirtualUiLoop& ui);

    struct Heard {
        std::chrono::milliseconds at;
        std::vector<NoticeItem> items;
        std::vector<std::string> titles;
    };
    std::vector<Heard> spoken;

protected:
    void _announce_new_messages_async(const std::vector<NoticeItem>& to_speak) override;

private:
    const VirtualUiLoop& ui_;
};

// Builds the controller's seams over the fakes above on the virtual UI loop; keeps what the
// fakes record. Declare it before the controller it builds (the controller calls into it until it
// is gone). What is not chosen stays as AppSeams leaves it; a test may set any further seam on
// what `build` returns.
class ControllerSeams {
public:
    ControllerSeams(VirtualUiLoop& ui, HttpClient& http, SettingsStore& store);
    ControllerSeams(const ControllerSeams&) = delete;
    ControllerSeams& operator=(const ControllerSeams&) = delete;
    ~ControllerSeams();

    // Threads. By default every thread's work runs at once on the starting thread.
    // Held: threads wait (in start order) until the test runs them; the start-up statistics
    // request is dropped. Only the threads named in `names` when it is given.
    ControllerSeams& hold_threads(std::set<std::string> names = {});
    // Real threads, joined by join_threads and at the end.
    ControllerSeams& separate_threads();
    // The reminder clock follows the virtual loop (from a fixed day in 2020).
    ControllerSeams& virtual_clock();
    // The main window (`view`) and its message boxes (`dialogs`, answering questions with `yes`).
    ControllerSeams& main_view();
    ControllerSeams& dialogs(bool yes = false);
    // Speech through `speech` instead of the platform's engine.
    ControllerSeams& fake_speech();
    // Web addresses handed to the system land in `opened_urls`.
    ControllerSeams& record_opened_urls();
    // The real tray icon over `shell` (`icon`).
    ControllerSeams& tray_icon(FakeShell& shell);
    ControllerSeams& seed(std::uint64_t value);

    AppSeams build();

    // Held threads: runs those started so far, in order (not the ones they start), and returns
    // how many ran; `run_all_held_threads` runs until none is left.
    std::size_t run_held_threads();
    void run_all_held_threads();
    std::vector<std::string> held_thread_names() const;
    bool no_held_threads() const { return held_.empty(); }
    void join_threads();

    FakeMainView* view = nullptr;
    RecordingDialogs* boxes = nullptr;
    NativeTrayIcon* icon = nullptr;
    std::vector<std::string> opened_urls;
    FakeSpeech speech;

private:
    enum class Threads { at_once, held, separate };

    VirtualUiLoop& ui_;
    HttpClient& http_;
    SettingsStore& store_;
    Threads threads_ = Threads::at_once;
    std::set<std::string> held_names_;
    bool virtual_clock_ = false, main_view_ = false, dialogs_ = false, fake_speech_ = false,
         record_urls_ = false;
    bool yes_ = false;
    FakeShell* shell_ = nullptr;
    std::optional<std::uint64_t> seed_;
    std::deque<std::pair<std::string, std::function<void()>>> held_;
    std::vector<std::thread> started_;
};

// The reminder clock `virtual_clock` gives: a fixed day plus the loop's virtual time.
std::chrono::system_clock::time_point virtual_system_time(const VirtualUiLoop& ui);

}  // namespace quarn::testing
