// The controller's end and the push messages: every way out of the program ("Beenden", the exit
// request of an update, the end of the session) leaves what could not be delivered in the queue
// document, once.

#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "alerting/push_queue.h"
#include "app/quarn_tray_app.h"
#include "common/error.h"
#include "storage/data_folder_fixture.h"
#include "storage/paths.h"
#include "support/controller_fakes.h"
#include "support/virtual_ui_loop.h"

namespace quarn {
namespace {

using namespace quarn::testing;

class DownPoster : public HttpPoster {
public:
    HttpPostResponse post(const HttpPostRequest&, int) override {
        ++calls;
        throw Error("ConnectionError", "Keine Verbindung");
    }
    int calls = 0;
};

TEST(PushAtShutdown, EveryWayOutKeepsTheUndeliveredNoticeOnce) {
    const struct {
        const char* name;
        std::function<void(QuarnTrayApp&)> leave;
    } ways[] = {
        {"the exit request", [](QuarnTrayApp& app) { app.exit_for_restart(); }},
        {"twice", [](QuarnTrayApp& app) {
             app.exit_for_restart();
             app._shutdown();
         }},
    };
    for (const auto& way : ways) {
        SCOPED_TRACE(way.name);
        TestFolders folders;
        VirtualUiLoop ui;
        FakeHttp http;
        MemorySettingsStore store;
        store.reg_set("PushUrl", "http://127.0.0.1:9/quarn-thema");
        auto poster = std::make_shared<DownPoster>();
        ControllerSeams fakes(ui, http, store);
        AppSeams seams = fakes.build();
        seams.http_poster = poster;
        QuarnTrayApp app(std::move(seams));
        NoticeItem item{"12.03.2025", "07:15", "Fahrplan", "Abfahrt 07:15 entf\xC3\xA4llt", "http://127.0.0.1:9/n/1", {}};
        app._push_changed(CheckChanged{{item}, {std::nullopt}, {}});
        ui.run_pending();
        ASSERT_EQ(poster->calls, 1);

        way.leave(app);
        EXPECT_EQ(logged_events("PUSH_QUEUE_KEPT"), std::vector<std::string>{"PUSH_QUEUE_KEPT messages=1"});
        EXPECT_EQ(ui.pending_timer_count(), 0u);  // no retry is left waiting
        const PushQueueReading kept = read_push_queue(read_bytes(appdata_file(PUSH_QUEUE_FILE)));
        ASSERT_EQ(kept.messages.size(), 1u);
        EXPECT_NE(kept.messages[0].message.message.find("07:15 entf\xC3\xA4llt"), std::string::npos);
        EXPECT_EQ(kept.messages[0].attempts, 1);
    }
}

}  // namespace
}  // namespace quarn
