// One whole check pass through WinHTTP against the fixture ferry site on 127.0.0.1.

#include <gtest/gtest.h>

#include <thread>

#include "app/quarn_tray_app.h"
#include "common/text.h"
#include "storage/data_folder_fixture.h"
#include "storage/exception_log.h"
#include "storage/log.h"
#include "support/fixture_site_win32.h"
#include "support/virtual_ui_loop.h"
#include "win32/ui_dispatcher.h"

namespace quarn {
namespace {

using quarn::testing::read_bytes;

// Without the site (already a failure) the test still runs, against the discard port.
std::string fixture_site() {
    std::string site;
    quarn::testing::read_fixture_site_url(site);
    return site.empty() ? "http://127.0.0.1:9" : site;
}

void point_at(MemorySettingsStore& store, const std::string& base) {
    for (const auto& [name, value] : CONFIG_DEFAULTS) store.reg_set(std::string(name), base + "/unused");
    store.reg_set("BaseUrl", base);
    store.reg_set("ListUrl", base + "/news-service/aktuelle-meldungen");
}

TEST(CheckCycleWin32, WholePassAgainstTheFixtureSite) {
    const std::string base = fixture_site();
    quarn::testing::TestFolders folders;
    quarn::testing::VirtualUiLoop ui;
    MemorySettingsStore store;
    point_at(store, base);
    auto http = make_system_http_client();
    QuarnTrayApp app(AppSeams{.ui = ui, .http = *http, .settings_store = store,
                              .start_thread = [](std::string, std::function<void()> work) { work(); }});
    app.check_now("manual");
    ui.run_pending();

    const auto notices = app.items.get();
    ASSERT_GE(notices.size(), 10u) << app.status_text.get();
    EXPECT_EQ(app.status_text.get(), "Aenderung gefunden. Letzte Pruefung: " + app.last_checked.get());
    for (const auto& notice : notices) {
        SCOPED_TRACE(notice.url);
        EXPECT_EQ(notice.url.rfind(base + "/", 0), 0u);
        ASSERT_TRUE(notice.detail);
    }

    // The state file on disk: CR LF, the notices with their details.
    const std::string state_bytes = read_bytes(appdata_file(STATE_FILE));
    EXPECT_EQ(state_bytes.rfind("{\r\n  \"last_checked\": ", 0), 0u);
    EXPECT_EQ(load_state()["items"], to_json(notices));

    // One archive line, canonical, ending in CR LF.
    const std::string archive = read_bytes(appdata_file(MESSAGE_ARCHIVE_FILE));
    ASSERT_EQ(split_lines(archive).size(), 1u);
    EXPECT_EQ(archive.substr(archive.size() - 2), "\r\n");
    const auto record = parse_json(split_lines(archive)[0]);
    ASSERT_TRUE(record);
    EXPECT_EQ((*record)["source"], base + "/news-service/aktuelle-meldungen");
    EXPECT_EQ((*record)["count"], notices.size());

    // The log lines of the pass, in order.
    const std::string log = read_bytes(appdata_file(LOG_FILE));
    const auto request = log.find(" CHECK_REQUEST reason=manual paused=False\r\n");
    const auto start = log.find(" CHECK_START reason=manual\r\n");
    const auto archived = log.find(" ARCHIVE_WRITE path=");
    const auto done = log.find(" CHECK_DONE reason=manual count=" + std::to_string(notices.size()) + " changed=True");
    const auto detected = log.find(" CHANGE_DETECTED checked_at=" + app.last_checked.get());
    ASSERT_NE(detected, std::string::npos) << log;
    EXPECT_LT(request, start);
    EXPECT_LT(start, archived);
    EXPECT_LT(archived, done);
    EXPECT_LT(done, detected);
}

// The same request on the real UI loop: the pass runs on its own thread and its outcome comes back
// through the loop's posted-callable message.
TEST(CheckCycleWin32, OutcomeArrivesThroughTheWin32Loop) {
    const std::string base = fixture_site();
    quarn::testing::TestFolders folders;
    Win32UiLoop ui([](std::exception_ptr error) { log_tk_callback_exception(std::move(error)); });
    MemorySettingsStore store;
    point_at(store, base);
    auto http = make_system_http_client();
    std::vector<std::thread> threads;
    QuarnTrayApp app(AppSeams{
        .ui = ui, .http = *http, .settings_store = store,
        .start_thread = [&](std::string, std::function<void()> work) { threads.emplace_back(std::move(work)); }});
    std::vector<std::string> statuses;
    app.status_text.subscribe([&](const std::string& status) {
        statuses.push_back(status);
        if (status.rfind("Aenderung", 0) == 0 || status.rfind("Fehler", 0) == 0) ui.quit();
    });
    ui.schedule(std::chrono::milliseconds(0), [&] { app.check_now(); });
    ui.schedule(std::chrono::seconds(60), [&] { ui.quit(); });  // only against a hang
    ui.run();
    for (auto& t : threads) t.join();
    ASSERT_EQ(statuses.size(), 3u);
    EXPECT_EQ(statuses[0], "Bereit");
    EXPECT_EQ(statuses[1], "Pruefe QUARN-Meldungen...");
    EXPECT_EQ(statuses[2], "Aenderung gefunden. Letzte Pruefung: " + app.last_checked.get());
    EXPECT_TRUE(app.blinking);
}

}  // namespace
}  // namespace quarn
