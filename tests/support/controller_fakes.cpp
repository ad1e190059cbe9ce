/*
 * Test doubles that let the tray controller run without real dialogs, network, speech or threads.
 * FakeHttp serves pages, scripted answers and failures from maps guarded by one mutex. It can also
 * hold requests for chosen URLs until release, so tests can observe work in flight. FakeSpeech
 * records spoken text with a timestamp through a shared World that outlives the engines it hands
 * out. ControllerSeams is configured by chained calls, and build() turns those choices into an
 * AppSeams whose factories create fakes and store pointers to them. Held thread work runs only
 * when a test calls run_held_threads.
 */
#include "support/controller_fakes.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string_view>

#include "common/error.h"
#include "storage/config.h"

namespace quarn::testing {

void point_every_address_at(SettingsStore& store, const std::string& url) {
    // Sets every key listed in CONFIG_DEFAULTS to the same URL; the default values themselves are
    // ignored.
    for (const auto& [name, value] : CONFIG_DEFAULTS) store.reg_set(std::string(name), url);
}

// --- RecordingDialogs -----------------------------------------------------------------------------

void RecordingDialogs::show_error(const std::string& title, const std::string& text) { record("error", title, text); }
void RecordingDialogs::show_warning(const std::string& title, const std::string& text) {
    record("warning", title, text);
}
void RecordingDialogs::show_info(const std::string& title, const std::string& text) { record("info", title, text); }
// Records the question and returns the preset yes flag, so tests choose the answer in advance.
bool RecordingDialogs::ask_yes_no(const std::string& title, const std::string& text) {
    record("question", title, text);
    return yes;
}
std::optional<std::int64_t> RecordingDialogs::ask_integer(const std::string& title, const std::string& prompt,
                                                          std::int64_t initial, std::int64_t minimum,
                                                          std::int64_t maximum) {
    // The prompt and the three numbers are joined with a bar. For example, prompt n with 5, 1 and
    // 10 records integer|title|n|5|1|10.
    record("integer", title,
           prompt + "|" + std::to_string(initial) + "|" + std::to_string(minimum) + "|" + std::to_string(maximum));
    // Answers are consumed in queue order; once the queue is empty, the dialog returns nullopt as
    // if cancelled.
    if (integer_answers.empty()) return std::nullopt;
    const auto answer = integer_answers.front();
    integer_answers.pop_front();
    return answer;
}
// Every dialog is recorded as kind|title|text in the order it was shown.
void RecordingDialogs::record(const char* kind, const std::string& title, const std::string& text) {
    shown.push_back(std::string(kind) + "|" + title + "|" + text);
}

// --- FakeHttp -------------------------------------------------------------------------------------

std::string FakeHttp::fetch(const std::string& url, int timeout_seconds, bool no_cache) {
    // One unique_lock covers the whole call because the hold wait below needs a lock it can
    // release.
    std::unique_lock lock(mutex_);
    requests_.push_back({url, timeout_seconds, no_cache});
    // An entry registered for the full URL wins; otherwise lookup uses the URL without its query.
    // So x/a?t=1 matches an entry for x/a unless x/a?t=1 itself is registered.
    const std::string bare = url.substr(0, url.find('?'));
    const bool whole = pages_.contains(url) || failures_.contains(url) || scripts_.contains(url);
    const std::string key = whole ? url : bare;
    // A held request raises held_, wakes wait_until_held, and blocks until release clears the set.
    // It was already logged, so requests() shows it while it is held.
    if (held_urls_.contains(key)) {
        ++held_;
        changed_.notify_all();
        changed_.wait(lock, [&] { return !held_urls_.contains(key); });
    }
    // set_down outranks every script, failure and page.
    if (down_) throw Error("HttpStatusError", "HTTP-Status 500 (Internal Server Error) bei " + url);
    // Scripted answers are used one per request ahead of failures and pages; an emptied script
    // falls through to them.
    if (const auto script = scripts_.find(key); script != scripts_.end() && !script->second.empty()) {
        Answer answer = std::move(script->second.front());
        script->second.pop_front();
        // An answer with an error kind throws that kind, using the body as its message.
        if (answer.error_kind) throw Error(*answer.error_kind, answer.body);
        return answer.body;
    }
    if (const auto failure = failures_.find(key); failure != failures_.end()) {
        throw Error(failure->second.first, failure->second.second);
    }
    if (const auto page = pages_.find(key); page != pages_.end()) return page->second;
    // An unknown URL becomes a 404 when set_missing_is_not_found is on, otherwise a connection
    // error. That error's message drops the query only for no_cache requests.
    if (missing_is_not_found_) throw Error("HttpStatusError", "HTTP-Status 404 (Not Found) bei " + url);
    throw Error("ConnectionError", "Verbindung abgelehnt: " + (no_cache ? bare : url));
}

void FakeHttp::set_page(const std::string& url, std::string body) {
    const std::lock_guard lock(mutex_);
    pages_[url] = std::move(body);
}
std::optional<std::string> FakeHttp::page(const std::string& url) const {
    const std::lock_guard lock(mutex_);
    const auto found = pages_.find(url);
    if (found == pages_.end()) return std::nullopt;
    return found->second;
}
void FakeHttp::remove_page(const std::string& url) {
    const std::lock_guard lock(mutex_);
    pages_.erase(url);
}
void FakeHttp::clear_pages() {
    const std::lock_guard lock(mutex_);
    pages_.clear();
}
// Keyed on the exact URL given; it stays until heal or clear_failures.
void FakeHttp::fail(const std::string& url, std::string text, std::string kind) {
    const std::lock_guard lock(mutex_);
    failures_[url] = {std::move(kind), std::move(text)};
}
void FakeHttp::heal(const std::string& url) {
    const std::lock_guard lock(mutex_);
    failures_.erase(url);
}
void FakeHttp::clear_failures() {
    const std::lock_guard lock(mutex_);
    failures_.clear();
}
void FakeHttp::script(const std::string& url, Answer answer) {
    const std::lock_guard lock(mutex_);
    scripts_[url].push_back(std::move(answer));
}
void FakeHttp::set_down(bool down) {
    const std::lock_guard lock(mutex_);
    down_ = down;
}
void FakeHttp::set_missing_is_not_found(bool not_found) {
    const std::lock_guard lock(mutex_);
    missing_is_not_found_ = not_found;
}

void FakeHttp::hold(const std::string& url) {
    const std::lock_guard lock(mutex_);
    held_urls_.insert(url);
}
// Waits on the real clock until at least count requests have been held. release does not reset the
// count, so it adds up across holds.
bool FakeHttp::wait_until_held(int count, std::chrono::milliseconds real_timeout) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, real_timeout, [&] { return held_ >= count; });
}
void FakeHttp::release() {
    {
        const std::lock_guard lock(mutex_);
        held_urls_.clear();
    }
    changed_.notify_all();
}

std::vector<FakeHttp::Request> FakeHttp::requests() const {
    const std::lock_guard lock(mutex_);
    return requests_;
}
// Filters by exact URL, so an excepted URL with another query string is still listed.
std::vector<std::string> FakeHttp::requested_urls(const std::set<std::string>& except) const {
    const std::lock_guard lock(mutex_);
    std::vector<std::string> urls;
    for (const auto& request : requests_) {
        if (!except.contains(request.url)) urls.push_back(request.url);
    }
    return urls;
}
void FakeHttp::forget_requests() {
    const std::lock_guard lock(mutex_);
    requests_.clear();
}

// --- The sample site -----------------------------------------------------------------------------

namespace {

std::string read_file(const std::filesystem::path& file) {
    // Binary mode keeps line ends as stored; a file that cannot be opened yields an empty string.
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

const std::filesystem::path& sample_site_folder() {
    // Built once, on first use, from the fixtures directory compiled in as QUARN_FIXTURES_DIR.
    static const std::filesystem::path folder = std::filesystem::path(QUARN_FIXTURES_DIR) / "site" / "news-service";
    return folder;
}

}  // namespace

// Registers the list page and one page per .html file in meldung, served at the file's stem; other
// files are skipped.
void load_sample_site(FakeHttp& http, const std::string& base) {
    http.set_page(base + "/news-service/aktuelle-meldungen", read_file(sample_site_folder() / "aktuelle-meldungen.html"));
    for (const auto& entry : std::filesystem::directory_iterator(sample_site_folder() / "meldung")) {
        if (entry.path().extension() != ".html") continue;
        // The stem is taken as UTF-8 bytes so non-ASCII file names reach the URL as the same
        // bytes.
        const std::u8string slug = entry.path().stem().u8string();
        http.set_page(base + "/news-service/meldung/" + std::string(slug.begin(), slug.end()), read_file(entry.path()));
    }
}

void publish_on_sample_site(FakeHttp& http, const std::string& base, const std::string& slug,
                            const std::string& category, const std::string& title, const std::string& text) {
    const std::string list_url = base + "/news-service/aktuelle-meldungen";
    // Starts from the list page already registered, or from an empty string when there is none.
    std::string list = http.page(list_url).value_or("");
    const std::string item = "<div class=\"news-item-wrap col-12 col-md-6\">";
    // The page must contain both an item and the navigation block, since both searches rely on
    // them. The erase drops the text from the last item's start up to the last closing div before
    // the navigation.
    const std::size_t navigation = list.find("<div class=\"ajax-navigation");
    const std::size_t last = list.rfind(item, navigation);
    list.erase(last, list.rfind("</div>", navigation) - last);
    // The new item, with a fixed date and time, goes before the first existing item, at the top of
    // the list.
    list.insert(list.find(item), item + "<div class=\"news-item\"><div class=\"date\"><span>15.03.2025</span>"
                                        "<span class=\"d-none\">08:00</span></div><div class=\"title\">" +
                                     category + "</div><h2 class=\"mainline\"><a href=\"news-service/meldung/" +
                                     slug + "\">" + title + "</a></h2></div></div>\n");
    http.set_page(list_url, std::move(list));
    http.set_page(base + "/news-service/meldung/" + slug,
                  "<html><body><main><a href=\"/news-service/aktuelle-meldungen\">Zur\xC3\xBC" "ck zum Ticker</a><h1>" +
                      title + "</h1><div class=\"news-text\"><p>" + text +
                      "</p></div><a href=\"/news-service/aktuelle-meldungen\">Zur\xC3\xBC" "ck zum Ticker</a></main></body></html>");
}

// --- FakeSpeech -----------------------------------------------------------------------------------

struct FakeSpeech::World : std::enable_shared_from_this<FakeSpeech::World> {
    // Optional clock; when it is empty, every entry is stamped zero.
    std::function<std::chrono::milliseconds()> clock;
    mutable std::mutex mutex;
    std::vector<Spoken> spoken;

    void record(std::string_view text) {
        // The clock is read before locking, so the clock call runs outside the mutex.
        const auto at = clock ? clock() : std::chrono::milliseconds(0);
        const std::lock_guard lock(mutex);
        spoken.push_back({at, std::string(text)});
    }
};

namespace {

// A voice that finishes at once: speak records immediately and returns 1, and every wait succeeds.
class InstantVoice final : public SpeechVoice {
public:
    explicit InstantVoice(std::function<void(std::string_view)> record) : record_(std::move(record)) {}
    std::uint32_t speak(std::string_view text, std::uint32_t) override {
        if (!text.empty()) record_(text);  // the empty text is the purge
        return 1;
    }
    bool wait_until_done(std::uint32_t) override { return true; }
    void release() noexcept override {}

private:
    std::function<void(std::string_view)> record_;
};

class InstantEngine final : public SpeechEngine {
public:
    explicit InstantEngine(std::function<void(std::string_view)> record) : record_(std::move(record)) {}
    std::unique_ptr<SpeechThreadScope> enter_thread() override { return std::make_unique<SpeechThreadScope>(); }
    std::unique_ptr<SpeechVoice> create_voice() override { return std::make_unique<InstantVoice>(record_); }

private:
    std::function<void(std::string_view)> record_;
};

}  // namespace

// World is shared so engines made by engine() keep recording into it even if they outlive this
// object.
FakeSpeech::FakeSpeech(std::function<std::chrono::milliseconds()> clock) : world_(std::make_shared<World>()) {
    world_->clock = std::move(clock);
}

std::shared_ptr<SpeechEngine> FakeSpeech::engine() {
    // Each call makes a new engine, but all of them record into the same World through the
    // captured shared_ptr.
    return std::make_shared<InstantEngine>([world = world_](std::string_view text) { world->record(text); });
}

// Returns a copy taken under the lock, so callers can read while speech threads keep recording.
std::vector<FakeSpeech::Spoken> FakeSpeech::spoken() const {
    const std::lock_guard lock(world_->mutex);
    return world_->spoken;
}

std::vector<std::string> FakeSpeech::texts() const {
    std::vector<std::string> found;
    for (const auto& s : spoken()) found.push_back(s.text);
    return found;
}

void FakeSpeech::forget() {
    const std::lock_guard lock(world_->mutex);
    world_->spoken.clear();
}

// --- ListeningController -------------------------------------------------------------------------

ListeningController::ListeningController(AppSeams seams, const VirtualUiLoop& ui)
    : QuarnTrayApp(std::move(seams)), ui_(ui) {}

// Replaces the announcement so nothing is spoken. Each call is stored with the loop's current
// time, the items, and their titles in the same order.
void ListeningController::_announce_new_messages_async(const std::vector<NoticeItem>& to_speak) {
    Heard heard{ui_.now(), to_speak, {}};
    for (const auto& notice : to_speak) heard.titles.push_back(notice.title);
    spoken.push_back(std::move(heard));
}

// --- ControllerSeams ------------------------------------------------------------------------------

std::chrono::system_clock::time_point virtual_system_time(const VirtualUiLoop& ui) {
    // A fixed offset of 24*365*50 hours after the system clock epoch plus ui.now(), so the virtual
    // time advances with the loop.
    return std::chrono::system_clock::time_point(std::chrono::hours(24 * 365 * 50)) + ui.now();
}

ControllerSeams::ControllerSeams(VirtualUiLoop& ui, HttpClient& http, SettingsStore& store)
    : speech([&ui] { return ui.now(); }), ui_(ui), http_(http), store_(store) {}

// Joins any threads started in separate mode so that none outlive the members their work may
// touch.
ControllerSeams::~ControllerSeams() { join_threads(); }

// The chained setters only record choices; build() applies them.
ControllerSeams& ControllerSeams::hold_threads(std::set<std::string> names) {
    threads_ = Threads::held;
    held_names_ = std::move(names);
    return *this;
}
ControllerSeams& ControllerSeams::separate_threads() {
    threads_ = Threads::separate;
    return *this;
}
ControllerSeams& ControllerSeams::virtual_clock() {
    virtual_clock_ = true;
    return *this;
}
ControllerSeams& ControllerSeams::main_view() {
    main_view_ = true;
    return *this;
}
ControllerSeams& ControllerSeams::dialogs(bool yes) {
    dialogs_ = true;
    yes_ = yes;
    return *this;
}
ControllerSeams& ControllerSeams::fake_speech() {
    fake_speech_ = true;
    return *this;
}
ControllerSeams& ControllerSeams::record_opened_urls() {
    record_urls_ = true;
    return *this;
}
ControllerSeams& ControllerSeams::tray_icon(FakeShell& shell) {
    shell_ = &shell;
    return *this;
}
ControllerSeams& ControllerSeams::seed(std::uint64_t value) {
    seed_ = value;
    return *this;
}

// Each hook captures this, so the seams object must stay alive and in place while the app runs.
// Pointers such as view, boxes and icon are set when the app calls the factories.
AppSeams ControllerSeams::build() {
    AppSeams seams{.ui = ui_, .http = http_, .settings_store = store_};
    switch (threads_) {
    case Threads::at_once:
        // The default mode runs each piece of work inline on the caller's thread.
        seams.start_thread = [](std::string, std::function<void()> work) { work(); };
        break;
    case Threads::held:
        seams.start_thread = [this](std::string name, std::function<void()> work) {
            // With no names given, statistics work is dropped and never run, while all other work
            // is held.
            if (held_names_.empty() && name == "statistics") return;  // the start-up request
            // With names given, listed work is held and everything else runs inline.
            if (held_names_.empty() || held_names_.contains(name)) {
                held_.emplace_back(std::move(name), std::move(work));
            } else {
                work();
            }
        };
        break;
    case Threads::separate:
        // Each piece of work gets its own std::thread, joined only by join_threads or the
        // destructor.
        seams.start_thread = [this](std::string, std::function<void()> work) { started_.emplace_back(std::move(work)); };
        break;
    }
    if (virtual_clock_) seams.clock = [this] { return virtual_system_time(ui_); };
    // seed_ is optional, so a seed of zero still counts as set.
    if (seed_) seams.random_seed = [value = *seed_] { return value; };
    if (fake_speech_) seams.speech_engine = speech.engine();
    // make_dialogs receives the main view, so asking for dialogs also installs the fake view.
    if (main_view_ || dialogs_) {
        seams.make_main_view = [this](MainWindowCommands commands) -> std::unique_ptr<MainView> {
            auto made = std::make_unique<FakeMainView>();
            made->commands = std::move(commands);
            view = made.get();
            return made;
        };
    }
    if (dialogs_) {
        seams.make_dialogs = [this](MainView&) -> std::unique_ptr<Dialogs> {
            auto made = std::make_unique<RecordingDialogs>();
            made->yes = yes_;
            boxes = made.get();
            return made;
        };
    }
    if (record_urls_) seams.open_url = [this](const std::string& url) { opened_urls.push_back(url); };
    if (shell_) {
        seams.make_tray_icon = [this](TrayCommands commands) -> std::unique_ptr<TrayIcon> {
            // The real NativeTrayIcon runs over a fake platform bound to the given shell.
            auto made = std::make_unique<NativeTrayIcon>(std::move(commands), std::make_unique<FakeTrayPlatform>(*shell_));
            icon = made.get();
            return made;
        };
    }
    return seams;
}

std::size_t ControllerSeams::run_held_threads() {
    // The held list is moved out first, so work that holds new threads while it runs adds to a
    // fresh held_ for a later round. clear() keeps held_ empty whatever state the move left it in.
    auto started = std::move(held_);
    held_.clear();
    for (auto& [name, work] : started) work();
    return started.size();
}

void ControllerSeams::run_all_held_threads() {
    while (!held_.empty()) run_held_threads();
}

std::vector<std::string> ControllerSeams::held_thread_names() const {
    std::vector<std::string> names;
    for (const auto& [name, work] : held_) names.push_back(name);
    return names;
}

// Joins every started thread and forgets them, so the call can be repeated.
void ControllerSeams::join_threads() {
    for (auto& thread : started_) {
        if (thread.joinable()) thread.join();
    }
    started_.clear();
}

}  // namespace quarn::testing
