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
#include "support/controller_fakes.h"
#include "support/virtual_ui_loop.h"

namespace quarn {
namespace {

using namespace quarn::testing;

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

// The ferry site in the shared fake: a list page of `titles` (the first is the oldest) and a detail
// page for each. Pages of an earlier site stay.
void set_site(FakeHttp& http, const std::vector<std::string>& titles) {
    std::string list = "<html><body>";
    for (std::size_t i = 0; i < titles.size(); ++i) {
        const int n = static_cast<int>(i) + 1;
        list += notice_block(n, titles[i]);
        http.set_page(BASE + "/n/" + std::to_string(n), detail_page("Text zu " + titles[i]));
    }
    http.set_page(LIST_URL, list + "</body></html>");
}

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
    void SetUp() override {
        point_at_loopback(store_);
        http_.set_missing_is_not_found(true);
        http_.set_page(STATS_URL, "1");
    }

    AppSeams seams(bool inline_threads = true) {
        if (!inline_threads) fakes_.separate_threads();
        return fakes_.seed(42).build();
    }
    void TearDown() override {
        fakes_.join_threads();
        // The start-up statistics request waits 5 s; every page of a pass 30 s, from any cache.
        for (const auto& request : http_.requests()) {
            SCOPED_TRACE(request.url);
            EXPECT_EQ(request.timeout_seconds, request.url == STATS_URL ? 5 : 30);
            EXPECT_FALSE(request.no_cache);
        }
    }
    // The pages asked for by check passes.
    std::vector<std::string> pass_requests() const { return http_.requested_urls({STATS_URL}); }

    TestFolders folders_;
    VirtualUiLoop ui_;
    FakeHttp http_;
    MemorySettingsStore store_;
    ControllerSeams fakes_{ui_, http_, store_};
};

TEST(RandomizedInterval, StaysWithinAnEighthAndNeverBelowTenMinutes) {
    // The interval in seconds (never below 600) and its spread of an eighth either way; below
    // 600 s the floor cuts the delay.
    struct Case {
        std::int64_t minutes, base, low, high;
    } cases[] = {
        {231, 13860, 12128, 15592}, {10, 600, 600, 675}, {3, 600, 600, 675}, {0, 600, 600, 675}, {-5, 600, 600, 675},
        {4294967295, 257698037700, 225485782988, 289910292412},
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
            // The jitter is reported as drawn, also where the floor cut the delay.
            ASSERT_EQ(delay, std::max<std::int64_t>(600, c.base + jitter));
            ASSERT_LE(std::abs(jitter), c.base / 8);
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
    set_site(http_, {"A"});
    ui_.run_pending();
    EXPECT_EQ(events_starting("CHECK_REQUEST reason=scheduled paused=False").size(), 3u);
}

TEST_F(CheckCycleTest, PausedRequestIsRefused) {
    store_.reg_set("Paused", 1, REG_TYPE_DWORD);
    QuarnTrayApp app(seams());
    app.check_now();
    EXPECT_EQ(app.status_text.get(), "Pausiert. Keine Pruefung ausgefuehrt.");
    EXPECT_EQ(log_events(), std::vector<std::string>{"CHECK_REQUEST reason=manual paused=True"});
    EXPECT_TRUE(pass_requests().empty());
}

TEST_F(CheckCycleTest, FirstPassIsAChangeWithNothingToAnnounce) {
    set_site(http_, {"Sturm", "F\xC3\xA4hre f\xC3\xA4llt aus"});
    ListeningController app(seams(), ui_);
    app.check_now("startup");
    EXPECT_EQ(app.status_text.get(), "Pruefe QUARN-Meldungen...");
    ui_.run_pending();

    const std::string checked_at = app.last_checked.get();
    EXPECT_EQ(app.status_text.get(), "Aenderung gefunden. Letzte Pruefung: " + checked_at);
    EXPECT_TRUE(app.blinking);
    ASSERT_EQ(app._new_message_items.size(), 1u);  // no new notices: the first current one stands in
    EXPECT_EQ(app._new_message_items[0].title, app.items.get()[0].title);
    EXPECT_TRUE(app.spoken.empty());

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
    set_site(http_, {"Sturm"});
    ListeningController app(seams(), ui_);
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
    set_site(http_, {"Sturm"});
    ListeningController app(seams(), ui_);
    app.check_now();
    ui_.run_pending();
    set_site(http_, {"Sturm", "Nebel"});  // Sturm unchanged, Nebel new
    app.check_now();
    ui_.run_pending();
    ASSERT_EQ(app.spoken.size(), 1u);
    ASSERT_EQ(app.spoken[0].items.size(), 1u);
    EXPECT_EQ(app.spoken[0].items[0].title, "Nebel");
    EXPECT_EQ(app._new_message_items, app.spoken[0].items);

    store_.reg_set("SoundEnabled", 0, REG_TYPE_DWORD);
    app.settings.set(Settings{231, false, false, false});
    set_site(http_, {"Eis"});
    app.check_now();
    ui_.run_pending();
    EXPECT_EQ(app.spoken.size(), 1u);  // sound off: the change is signalled, nothing announced
    EXPECT_TRUE(app.blinking);
}

TEST_F(CheckCycleTest, AnUnchangedPassSignalsTheWaitingChangeAgainWithItsOwnNotices) {
    set_site(http_, {"Sturm"});
    ListeningController app(seams(), ui_);
    app.check_now();
    ui_.run_pending();
    set_site(http_, {"Sturm", "Nebel"});
    app.check_now();
    ui_.run_pending();
    ASSERT_EQ(app.spoken.size(), 1u);
    ui_.advance(std::chrono::seconds(30));  // the first reminder; the next would come 45 s later
    ASSERT_EQ(app.spoken.size(), 2u);
    ui_.advance(std::chrono::seconds(20));

    // The same list, still unacknowledged: the alert's own notice is announced at once, and the
    // series starts again from 30 s.
    app.check_now();
    ui_.run_pending();
    ASSERT_EQ(app.spoken.size(), 3u);
    ASSERT_EQ(app.spoken[2].items.size(), 1u);
    EXPECT_EQ(app.spoken[2].items[0].title, "Nebel");
    EXPECT_TRUE(app.blinking);
    ui_.advance(std::chrono::seconds(29));
    EXPECT_EQ(app.spoken.size(), 3u);
    ui_.advance(std::chrono::seconds(1));
    ASSERT_EQ(app.spoken.size(), 4u);
    EXPECT_EQ(app.spoken[3].items, app.spoken[2].items);
}

TEST_F(CheckCycleTest, FailedPassesStoreNothing) {
    struct Case {
        const char* name;
        std::function<void(FakeHttp&)> site;
        std::string error_start;
    } cases[] = {
        {"empty list page", [](FakeHttp& h) { h.set_page(LIST_URL, "<html><div class=\"ajax-navigation\"></div></html>"); },
         "Keine sichtbaren Meldungen gefunden."},
        {"list page missing", [](FakeHttp&) {}, "HTTP-Status 404 (Not Found)"},
        {"third of five detail pages fails",
         [](FakeHttp& h) {
             set_site(h, {"A", "B", "C", "D", "E"});
             h.remove_page(BASE + "/n/3");
         },
         "HTTP-Status 404 (Not Found) bei " + BASE + "/n/3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestFolders folders;  // a fresh data folder per case
        http_.clear_pages();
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

// A pass that fails after good ones changes nothing of what they left: the notices and their text,
// the blinking with its reminder, the state document and the archive; nothing is announced.
TEST_F(CheckCycleTest, AFailedPassAfterAGoodOneLeavesEverythingAsItWas) {
    struct Case {
        const char* name;
        std::string url;
        FakeHttp::Answer answer;
        std::string status;
    } cases[] = {
        {"list page answers 500", LIST_URL,
         {"HTTP-Status 500 (Internal Server Error) bei " + LIST_URL, "HttpStatusError"},
         "Fehler: HTTP-Status 500 (Internal Server Error) bei " + LIST_URL},
        {"list page refused", LIST_URL, {"Verbindung abgelehnt: " + LIST_URL, "ConnectionError"},
         "Fehler: Verbindung abgelehnt: " + LIST_URL},
        {"list page without notices", LIST_URL, {"<html><div class=\"ajax-navigation\"></div></html>"},
         "Fehler: Keine sichtbaren Meldungen gefunden."},
        {"a detail page missing", BASE + "/n/2",
         {"HTTP-Status 404 (Not Found) bei " + BASE + "/n/2", "HttpStatusError"},
         "Fehler: HTTP-Status 404 (Not Found) bei " + BASE + "/n/2"},
    };
    for (const bool acknowledged : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (acknowledged ? ", acknowledged" : ", waiting"));
            TestFolders folders;
            VirtualUiLoop ui;
            ControllerSeams fakes(ui, http_, store_);
            set_site(http_, {"Sturm"});
            ListeningController app(fakes.virtual_clock().build(), ui);
            app.check_now();
            ui.run_pending();
            set_site(http_, {"Sturm", "Nebel"});
            app.check_now();
            ui.run_pending();
            ASSERT_EQ(app.spoken.size(), 1u);
            if (acknowledged) app.show_window();
            ui.advance(std::chrono::seconds(10));

            const auto items = app.items.get();
            const auto text = app.text.get();
            const auto last_checked = app.last_checked.get();
            const auto state = read_bytes(appdata_file(STATE_FILE));
            const auto archive = archive_lines();
            const auto reminder_due = ui.next_timer_due();
            ASSERT_EQ(reminder_due.has_value(), !acknowledged);

            http_.script(c.url, c.answer);
            app.check_now();
            ui.run_pending();
            EXPECT_EQ(app.status_text.get(), c.status);
            EXPECT_EQ(app.items.get(), items);
            EXPECT_EQ(app.text.get(), text);
            EXPECT_EQ(app.last_checked.get(), last_checked);
            EXPECT_EQ(app.blinking, !acknowledged);
            EXPECT_EQ(read_bytes(appdata_file(STATE_FILE)), state);
            EXPECT_EQ(archive_lines(), archive);
            EXPECT_EQ(ui.next_timer_due(), reminder_due);
            EXPECT_EQ(app.spoken.size(), 1u);
            EXPECT_EQ(logged_events("CHANGE_DETECTED").size(), 2u);
        }
    }
}

TEST_F(CheckCycleTest, OverlappingPassesCompareAgainstEachOthersResults) {
    set_site(http_, {"Sturm", "Nebel"});
    http_.hold(LIST_URL);
    ListeningController app(seams(/*inline_threads=*/false), ui_);
    for (int i = 0; i < 3; ++i) app.check_now();
    ASSERT_TRUE(http_.wait_until_held(3));  // all three passes are in flight at once
    http_.release();
    ASSERT_TRUE(ui_.wait_for_posts(3, std::chrono::seconds(30)));
    // A pass posts its outcome while it still holds the controller's commit lock: the threads end
    // before the controller does, which would otherwise take the lock from under the last one.
    fakes_.join_threads();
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
    set_site(http_, {"Sturm"});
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
    EXPECT_EQ(site.timeouts, std::vector<int>(13, 30));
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
    EXPECT_EQ(kept.notices.size(), 100u);
    ASSERT_EQ(kept.page_order.size(), 100u);  // the page's first hundred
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
