#include "app/quarn_tray_app.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "common/error.h"
#include "common/text.h"
#include "monitor/change.h"
#include "storage/data_folder_fixture.h"
#include "storage/log.h"
#include "support/virtual_ui_loop.h"

namespace quarn {
namespace {

using quarn::testing::read_bytes;
using quarn::testing::TestFolders;
using quarn::testing::VirtualUiLoop;

const std::string BASE = "http://127.0.0.1:9";
const std::string LIST_URL = BASE + "/news-service/aktuelle-meldungen";
const std::string STATS_URL = BASE + "/site/QUARNDavode.txt";

std::string notice_block(int n, const std::string& title) {
    return "<div class=\"news-item-wrap\"><div class=\"date\"><span>1" + std::to_string(n) +
           ".05.2026</span><span class=\"d-none\">07:0" + std::to_string(n) +
           "</span></div><div class=\"title\">Fahrplan</div><h2 class=\"mainline\"><a href=\"/n/" +
           std::to_string(n) + "\">" + title + "</a></h2></div>";
}

std::string detail_page(const std::string& text) {
    return "<p>Zur\xC3\xBC" "ck zum Ticker</p><p>" + text + "</p><p>Zur\xC3\xBC" "ck zum Ticker</p>";
}

// Answers from a table; a URL missing from it fails like a 404. Optionally holds every list-page
// request until released, so that passes can be made to overlap.
class FakeHttp : public HttpClient {
public:
    std::string fetch(const std::string& url, int timeout_seconds, bool no_cache) override {
        if (url == STATS_URL) {  // the start-up statistics request: answered, not recorded
            EXPECT_EQ(timeout_seconds, 5);
            return "1";
        }
        EXPECT_EQ(timeout_seconds, 30);
        EXPECT_FALSE(no_cache);
        std::unique_lock lock(mutex_);
        requests.push_back(url);
        if (url == LIST_URL && hold_list_) {
            ++held_;
            changed_.notify_all();
            changed_.wait(lock, [this] { return !hold_list_; });
        }
        const auto it = pages.find(url);
        if (it == pages.end()) throw Error("HttpStatusError", "HTTP-Status 404 (Not Found) bei " + url);
        return it->second;
    }

    void set_site(const std::vector<std::string>& titles) {
        const std::lock_guard lock(mutex_);
        std::string list = "<html><body>";
        for (std::size_t i = 0; i < titles.size(); ++i) {
            const int n = static_cast<int>(i) + 1;
            list += notice_block(n, titles[i]);
            pages[BASE + "/n/" + std::to_string(n)] = detail_page("Text zu " + titles[i]);
        }
        pages[LIST_URL] = list + "</body></html>";
    }
    void hold_list_requests() {
        const std::lock_guard lock(mutex_);
        hold_list_ = true;
    }
    void wait_until_held(int count) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return held_ >= count; });
    }
    void release() {
        {
            const std::lock_guard lock(mutex_);
            hold_list_ = false;
        }
        changed_.notify_all();
    }

    std::map<std::string, std::string> pages;
    std::vector<std::string> requests;

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool hold_list_ = false;
    int held_ = 0;
};

// Records the announcements that the alerting part would make.
class RecordingApp : public QuarnTrayApp {
public:
    using QuarnTrayApp::QuarnTrayApp;
    std::vector<std::vector<NoticeItem>> announced;

protected:
    void _announce_new_messages_async(const std::vector<NoticeItem>& changed_items) override {
        announced.push_back(changed_items);
    }
};

void point_at_loopback(MemorySettingsStore& store) {
    // Every address points at this machine before the controller fills in its defaults.
    for (const auto& [name, value] : CONFIG_DEFAULTS) {
        store.reg_set(std::string(name), name == std::string_view("BaseUrl")   ? BASE
                                         : name == std::string_view("ListUrl") ? LIST_URL
                                         : name == std::string_view("SupportEmail")
                                             ? std::string("support@127.0.0.1")
                                             : BASE + "/site/");
    }
    store.reg_set("StatsUrl", STATS_URL);
}

std::vector<std::string> log_events() { return quarn::testing::logged_events(); }

std::vector<std::string> events_starting(const std::string& prefix) {
    std::vector<std::string> found;
    for (const auto& e : log_events()) {
        if (e.rfind(prefix, 0) == 0) found.push_back(e);
    }
    return found;
}

std::vector<std::string> archive_lines() {
    const auto file = appdata_file(MESSAGE_ARCHIVE_FILE);
    if (!std::filesystem::exists(file)) return {};
    std::vector<std::string> lines;
    const std::string text = read_bytes(file);
    for (const auto line : split_lines(text)) lines.emplace_back(line);
    return lines;
}

class CheckCycleTest : public ::testing::Test {
protected:
    void SetUp() override { point_at_loopback(store_); }

    AppSeams seams(bool inline_threads = true) {
        AppSeams s{.ui = ui_, .http = http_, .settings_store = store_,
                   .random_seed = [] { return std::uint64_t{42}; }};
        if (inline_threads) {
            s.start_thread = [](std::string, std::function<void()> work) { work(); };
        } else {
            s.start_thread = [this](std::string, std::function<void()> work) {
                threads_.emplace_back(std::move(work));
            };
        }
        return s;
    }
    void TearDown() override {
        for (auto& t : threads_) t.join();
    }

    TestFolders folders_;
    VirtualUiLoop ui_;
    FakeHttp http_;
    MemorySettingsStore store_;
    std::vector<std::thread> threads_;
};

TEST(RandomizedInterval, StaysWithinAnEighthAndNeverBelowTenMinutes) {
    struct Case {
        std::int64_t minutes, low, high;
    } cases[] = {
        {231, 12128, 15592}, {10, 600, 675}, {3, 600, 675}, {0, 600, 675}, {-5, 600, 675},
        {4294967295, 4294967295LL * 60 - 4294967295LL * 60 / 8, 4294967295LL * 60 + 4294967295LL * 60 / 8},
    };
    std::mt19937_64 random(7);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.minutes);
        std::int64_t seen_low = c.high, seen_high = c.low;
        for (int i = 0; i < 20000; ++i) {
            const auto [delay, jitter] = randomized_interval_seconds(c.minutes, random);
            ASSERT_GE(delay, c.low);
            ASSERT_LE(delay, c.high);
            seen_low = std::min(seen_low, delay);
            seen_high = std::max(seen_high, delay);
            if (c.low == 600) {
                // The jitter is reported as drawn, also where the floor cut the delay.
                ASSERT_EQ(delay, jitter < 0 ? 600 : 600 + jitter);
            } else {
                ASSERT_EQ(delay, c.low + (c.high - c.low) / 2 + jitter);
            }
        }
        EXPECT_LT(seen_low, c.low + (c.high - c.low) / 10);  // the spread is really used
        EXPECT_GT(seen_high, c.high - (c.high - c.low) / 10);
    }
    // Far beyond the registry's range: no overflow.
    const auto [delay, jitter] = randomized_interval_seconds(std::numeric_limits<std::int64_t>::max(), random);
    EXPECT_GT(delay, 0);
    (void)jitter;
}

TEST(StopEventTest, EndsAnyWaitAtOnce) {
    StopEvent event;
    EXPECT_FALSE(event.wait_for(std::chrono::seconds(0)));
    std::atomic<bool> result{false};
    std::thread waiter([&] { result = event.wait_for(std::chrono::seconds::max()); });
    event.set();
    waiter.join();
    EXPECT_TRUE(result);
    EXPECT_TRUE(event.wait_for(std::chrono::hours(1)));  // stays set
}

TEST_F(CheckCycleTest, SchedulerLogsEveryDelayAndPostsOnlyWhenNotPaused) {
    auto s = seams();
    std::vector<std::int64_t> waits;
    int cycles = 0;
    QuarnTrayApp* app_ptr = nullptr;
    s.wait_for_stop = [&](std::chrono::seconds delay) {
        waits.push_back(delay.count());
        ++cycles;
        if (cycles == 2) app_ptr->settings.set(Settings{231, true, true, false});   // pause
        if (cycles == 4) app_ptr->settings.set(Settings{3, false, true, false});    // resume, interval 3
        return cycles == 6;  // the stop event is set during the sixth wait
    };
    QuarnTrayApp app(s);
    app_ptr = &app;
    app._worker_loop();

    const auto delays = events_starting("NEXT_CHECK_DELAY");
    ASSERT_EQ(delays.size(), 6u);
    EXPECT_EQ(delays[0].rfind("NEXT_CHECK_DELAY interval_minutes=231 delay_seconds=", 0), 0u);
    EXPECT_EQ(delays[4].rfind("NEXT_CHECK_DELAY interval_minutes=10 delay_seconds=", 0), 0u);
    EXPECT_EQ(delays[0], "NEXT_CHECK_DELAY interval_minutes=231 delay_seconds=" + std::to_string(waits[0]) +
                             " jitter_seconds=" + std::to_string(waits[0] - 13860));
    // Cycle 1 posted; cycles 2 and 3 ended while paused; 4 and 5 posted; 6 was stopped.
    EXPECT_EQ(ui_.pending_post_count(), 3u);
    app.settings.set(Settings{231, false, true, false});
    http_.set_site({"A"});
    ui_.run_pending();
    EXPECT_EQ(events_starting("CHECK_REQUEST reason=scheduled paused=False").size(), 3u);
}

TEST_F(CheckCycleTest, PausedRequestIsRefused) {
    store_.reg_set("Paused", 1, REG_TYPE_DWORD);
    QuarnTrayApp app(seams());
    app.check_now();
    EXPECT_EQ(app.status_text.get(), "Pausiert. Keine Pruefung ausgefuehrt.");
    EXPECT_EQ(log_events(), std::vector<std::string>{"CHECK_REQUEST reason=manual paused=True"});
    EXPECT_TRUE(http_.requests.empty());
}

TEST_F(CheckCycleTest, FirstPassIsAChangeWithNothingToAnnounce) {
    http_.set_site({"Sturm", "F\xC3\xA4hre f\xC3\xA4llt aus"});
    RecordingApp app(seams());
    app.check_now("startup");
    EXPECT_EQ(app.status_text.get(), "Pruefe QUARN-Meldungen...");
    ui_.run_pending();

    const std::string checked_at = app.last_checked.get();
    EXPECT_EQ(app.status_text.get(), "Aenderung gefunden. Letzte Pruefung: " + checked_at);
    EXPECT_TRUE(app.blinking);
    ASSERT_EQ(app._new_message_items.size(), 1u);  // no new notices: the first current one stands in
    EXPECT_EQ(app._new_message_items[0].title, app.items.get()[0].title);
    EXPECT_TRUE(app.announced.empty());

    const auto events = log_events();
    ASSERT_EQ(events.size(), 5u);
    EXPECT_EQ(events[0], "CHECK_REQUEST reason=startup paused=False");
    EXPECT_EQ(events[1], "CHECK_START reason=startup");
    EXPECT_EQ(events[2].rfind("ARCHIVE_WRITE path=", 0), 0u);
    const std::string fp = fingerprint(app.items.get());
    EXPECT_EQ(events[3], "CHECK_DONE reason=startup count=2 changed=True fingerprint=" + fp);
    EXPECT_EQ(events[4], "CHANGE_DETECTED checked_at=" + checked_at + " count=2");

    const Json state = load_state();
    std::vector<std::string> keys;
    for (const auto& [key, value] : state.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"last_checked", "items", "fingerprint", "last_changed", "count", "page_order"}));
    EXPECT_EQ(state["items"], to_json(app.items.get()));
    // Newest first: the second notice on the page is the newer one.
    EXPECT_EQ(state["items"][0]["detail"], "Text zu F\xC3\xA4hre f\xC3\xA4llt aus");
    // Beside them, the page's own order (the older one first there).
    EXPECT_EQ(state["page_order"], Json::array({BASE + "/n/1", BASE + "/n/2"}));
    EXPECT_EQ(archive_lines().size(), 1u);
    EXPECT_NE(app.text.get().find("\n2. Sturm\n   Meldung: 11.05.2026 07:01 | Fahrplan\n"), std::string::npos);
}

TEST_F(CheckCycleTest, SecondPassIsUnchangedAndStillArchived) {
    http_.set_site({"Sturm"});
    RecordingApp app(seams());
    app.check_now();
    ui_.run_pending();
    const std::string first_text = app.text.get();

    // Still blinking and unacknowledged: the unchanged pass signals the change again.
    app.check_now();
    ui_.run_pending();
    EXPECT_EQ(events_starting("CHANGE_DETECTED").size(), 2u);

    // Once acknowledged (no longer blinking), an unchanged pass only reports.
    app.blinking = false;
    app.check_now();
    ui_.run_pending();
    EXPECT_EQ(app.status_text.get(), "Keine Aenderung. Letzte Pruefung: " + app.last_checked.get());
    EXPECT_EQ(events_starting("CHANGE_DETECTED").size(), 2u);
    EXPECT_EQ(events_starting("CHECK_DONE reason=manual count=1 changed=False").size(), 2u);
    const auto lines = archive_lines();
    ASSERT_EQ(lines.size(), 3u);
    const auto first = parse_json(lines[0]), last = parse_json(lines[2]);
    ASSERT_TRUE(first && last);
    EXPECT_EQ((*first)["fingerprint"], (*last)["fingerprint"]);
    EXPECT_EQ(load_state()["last_checked"], app.last_checked.get());
}

TEST_F(CheckCycleTest, NewNoticeIsAnnouncedWhenSoundIsOn) {
    http_.set_site({"Sturm"});
    RecordingApp app(seams());
    app.check_now();
    ui_.run_pending();
    http_.set_site({"Sturm", "Nebel"});  // Sturm unchanged, Nebel new
    app.check_now();
    ui_.run_pending();
    ASSERT_EQ(app.announced.size(), 1u);
    ASSERT_EQ(app.announced[0].size(), 1u);
    EXPECT_EQ(app.announced[0][0].title, "Nebel");
    EXPECT_EQ(app._new_message_items, app.announced[0]);

    store_.reg_set("SoundEnabled", 0, REG_TYPE_DWORD);
    app.settings.set(Settings{231, false, false, false});
    http_.set_site({"Eis"});
    app.check_now();
    ui_.run_pending();
    EXPECT_EQ(app.announced.size(), 1u);  // sound off: the change is signalled, nothing announced
    EXPECT_TRUE(app.blinking);
}

TEST_F(CheckCycleTest, AnUnchangedPassSignalsTheWaitingChangeAgainWithItsOwnNotices) {
    http_.set_site({"Sturm"});
    RecordingApp app(seams());
    app.check_now();
    ui_.run_pending();
    http_.set_site({"Sturm", "Nebel"});
    app.check_now();
    ui_.run_pending();
    ASSERT_EQ(app.announced.size(), 1u);
    ui_.advance(std::chrono::seconds(30));  // the first reminder; the next would come 45 s later
    ASSERT_EQ(app.announced.size(), 2u);
    ui_.advance(std::chrono::seconds(20));

    // The same list, still unacknowledged: the alert's own notice is announced at once, and the
    // series starts again from 30 s.
    app.check_now();
    ui_.run_pending();
    ASSERT_EQ(app.announced.size(), 3u);
    ASSERT_EQ(app.announced[2].size(), 1u);
    EXPECT_EQ(app.announced[2][0].title, "Nebel");
    EXPECT_TRUE(app.blinking);
    ui_.advance(std::chrono::seconds(29));
    EXPECT_EQ(app.announced.size(), 3u);
    ui_.advance(std::chrono::seconds(1));
    ASSERT_EQ(app.announced.size(), 4u);
    EXPECT_EQ(app.announced[3], app.announced[2]);
}

TEST_F(CheckCycleTest, FailedPassesStoreNothing) {
    struct Case {
        const char* name;
        std::function<void(FakeHttp&)> site;
        std::string error_start;
    } cases[] = {
        {"empty list page", [](FakeHttp& h) { h.pages[LIST_URL] = "<html><div class=\"ajax-navigation\"></div></html>"; },
         "Keine sichtbaren Meldungen gefunden."},
        {"list page missing", [](FakeHttp& h) { h.pages.clear(); }, "HTTP-Status 404 (Not Found)"},
        {"third of five detail pages fails",
         [](FakeHttp& h) {
             h.set_site({"A", "B", "C", "D", "E"});
             h.pages.erase(BASE + "/n/3");
         },
         "HTTP-Status 404 (Not Found) bei " + BASE + "/n/3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestFolders folders;  // a fresh data folder per case
        http_.pages.clear();
        c.site(http_);
        QuarnTrayApp app(seams());
        app.check_now();
        ui_.run_pending();
        EXPECT_EQ(app.status_text.get().rfind("Fehler: " + c.error_start, 0), 0u) << app.status_text.get();
        EXPECT_FALSE(std::filesystem::exists(appdata_file(STATE_FILE)));
        EXPECT_TRUE(archive_lines().empty());
        EXPECT_TRUE(app.items.get().empty());
        const auto failed = events_starting("CHECK_FAILED reason=manual error=");
        ASSERT_EQ(failed.size(), 1u);
        EXPECT_EQ(failed[0], "CHECK_FAILED reason=manual error=" + app.status_text.get().substr(8));
        // The report follows on the next line of the same entry.
        EXPECT_NE(read_bytes(appdata_file(LOG_FILE)).find(failed[0] + "\r\n"), std::string::npos);
    }
}

TEST_F(CheckCycleTest, OverlappingPassesCompareAgainstEachOthersResults) {
    http_.set_site({"Sturm", "Nebel"});
    http_.hold_list_requests();
    RecordingApp app(seams(/*inline_threads=*/false));
    for (int i = 0; i < 3; ++i) app.check_now();
    http_.wait_until_held(3);  // all three passes are in flight at once
    http_.release();
    ASSERT_TRUE(ui_.wait_for_posts(3, std::chrono::seconds(30)));
    ui_.run_pending();

    // Exactly one pass saw the list as changed; the others compared against what it stored.
    EXPECT_EQ(events_starting("CHECK_DONE reason=manual count=2 changed=True").size(), 1u);
    EXPECT_EQ(events_starting("CHECK_DONE reason=manual count=2 changed=False").size(), 2u);
    EXPECT_EQ(archive_lines().size(), 3u);
    const Json state = load_state();
    EXPECT_EQ(state["fingerprint"], fingerprint(app.items.get()));
    EXPECT_EQ(state["last_checked"], app.last_checked.get());
}

TEST_F(CheckCycleTest, StartsFromTheStoredState) {
    http_.set_site({"Sturm"});
    {
        QuarnTrayApp first(seams());
        first.check_now();
        ui_.run_pending();
    }
    QuarnTrayApp second(seams());
    ASSERT_EQ(second.items.get().size(), 1u);
    EXPECT_EQ(second.items.get()[0].title, "Sturm");
    EXPECT_FALSE(second.last_checked.get().empty());
    // Same list again: nothing changed against the stored fingerprint.
    second.check_now();
    ui_.run_pending();
    EXPECT_EQ(second.status_text.get(), "Keine Aenderung. Letzte Pruefung: " + second.last_checked.get());
}


// --- The bounds of a whole pass -------------------------------------------------------------------

// A site of `count` notices on a virtual clock: every fetch takes `per_fetch`, and is recorded with
// the per-wait limit it was given.
class TimedSite : public HttpClient {
public:
    TimedSite(int count, std::chrono::seconds per_fetch, std::string detail = "Text")
        : per_fetch_(per_fetch) {
        std::string list = "<html><body>";
        for (int i = 1; i <= count; ++i) {
            list += "<div class=\"news-item-wrap\"><div class=\"date\"><span>12.03.2025</span><span class=\"d-none\">"
                    "07:00</span></div><div class=\"title\">Fahrplan</div><h2 class=\"mainline\"><a href=\"/n/" +
                    std::to_string(i) + "\">Meldung " + std::to_string(i) + "</a></h2></div>";
            pages_[BASE + "/n/" + std::to_string(i)] = detail_page(detail);
        }
        pages_[LIST_URL] = list + "</body></html>";
    }
    std::string fetch(const std::string& url, int timeout_seconds, bool) override {
        timeouts.push_back(timeout_seconds);
        now += per_fetch_;
        const auto it = pages_.find(url);
        if (it == pages_.end()) throw Error("HttpStatusError", "HTTP-Status 404 bei " + url);
        return it->second;
    }
    std::chrono::steady_clock::time_point now{};
    std::vector<int> timeouts;

private:
    std::chrono::seconds per_fetch_;
    std::map<std::string, std::string> pages_;
};

std::string pass_error(TimedSite& site, const CheckPassLimits& limits) {
    try {
        fetch_pass_notices(site, LIST_URL, BASE, limits, [&site] { return site.now; });
    } catch (const Error& e) {
        return e.kind() + ": " + e.what();
    }
    return "";
}

TEST(CheckPassBounds, AFullPageReadsWithinTheBounds) {
    TestFolders folders;
    TimedSite site(12, std::chrono::seconds(2), "Die F\xC3\xA4hre um 07:15 entf\xC3\xA4llt.");
    const auto notices = fetch_pass_notices(site, LIST_URL, BASE, {}, [&site] { return site.now; }).notices;
    ASSERT_EQ(notices.size(), 12u);
    EXPECT_EQ(notices.back().detail, "Die F\xC3\xA4hre um 07:15 entf\xC3\xA4llt.");
    EXPECT_EQ(site.timeouts, std::vector<int>(13, CHECK_PAGE_TIMEOUT_SECONDS));
    EXPECT_TRUE(quarn::testing::logged_events("CHECK_NOTICES_CUT").empty());
}

TEST(CheckPassBounds, ASlowSiteCannotHoldThePassPastItsDeadline) {
    // 110 s a page: the list and four details fit into 600 s, the fifth ends past it. Near the
    // end a fetch gets only a quarter of the time left as its per-wait limit.
    TimedSite site(12, std::chrono::seconds(110));
    EXPECT_EQ(pass_error(site, {}),
              "TimeoutError: Zeitlimit von 600 s fuer die ganze Pruefung ueberschritten (6 Seiten gelesen).");
    EXPECT_EQ(site.timeouts, (std::vector<int>{30, 30, 30, 30, 30, 12}));
    // A page that was asked for after the deadline is never fetched.
    TimedSite late(12, std::chrono::seconds(120));
    EXPECT_EQ(pass_error(late, {}),
              "TimeoutError: Zeitlimit von 600 s fuer die ganze Pruefung ueberschritten (5 Seiten gelesen).");
    EXPECT_EQ(late.timeouts.size(), 5u);
}

TEST(CheckPassBounds, AllPagesTogetherStayWithinTheByteBudget) {
    TimedSite site(12, std::chrono::seconds(1), std::string(4000, 'x'));
    CheckPassLimits limits;
    limits.max_bytes = 20000;  // the list page and four details fit, the fifth does not
    EXPECT_TRUE(pass_error(site, limits).starts_with("FetchError: Die Seiten dieser Pruefung sind zusammen groesser als "))
        << pass_error(site, limits);
    EXPECT_EQ(site.timeouts.size(), 6u);
}

TEST(CheckPassBounds, NoticesAndTheirTextsAreCapped) {
    TestFolders folders;
    // Far more notices than a page shows: the first ones are kept, and the cut is logged.
    TimedSite many(150, std::chrono::seconds(0));
    CheckPassLimits limits;
    const PassNotices kept = fetch_pass_notices(many, LIST_URL, BASE, {}, [&many] { return many.now; });
    EXPECT_EQ(kept.notices.size(), CHECK_PASS_MAX_NOTICES);
    ASSERT_EQ(kept.page_order.size(), CHECK_PASS_MAX_NOTICES);  // the page's first hundred
    EXPECT_EQ(kept.page_order.back(), BASE + "/n/100");
    EXPECT_EQ(quarn::testing::logged_events("CHECK_NOTICES_CUT"),
              std::vector<std::string>{"CHECK_NOTICES_CUT found=150 kept=100"});
    EXPECT_EQ(many.timeouts.size(), 101u);  // no detail page of a notice left out is fetched
    // A text longer than the cap is cut on a character boundary, the mark after it.
    std::string umlauts;
    for (int i = 0; i < 30; ++i) umlauts += "\xC3\xA4";
    TimedSite longer(1, std::chrono::seconds(0), umlauts);
    limits.max_detail_bytes = 41;  // the 20-byte mark and ten whole characters; the 21st byte would split one
    const auto cut = fetch_pass_notices(longer, LIST_URL, BASE, limits, [&longer] { return longer.now; }).notices;
    ASSERT_EQ(cut.size(), 1u);
    EXPECT_EQ(*cut[0].detail, umlauts.substr(0, 20) + std::string(CHECK_DETAIL_CUT_MARK));
    EXPECT_EQ(CHECK_DETAIL_CUT_MARK.size(), 20u);
    // A text at the cap is kept whole.
    limits.max_detail_bytes = umlauts.size();
    TimedSite exact(1, std::chrono::seconds(0), umlauts);
    EXPECT_EQ(fetch_pass_notices(exact, LIST_URL, BASE, limits, [&exact] { return exact.now; }).notices[0].detail, umlauts);
}

}  // namespace
}  // namespace quarn
