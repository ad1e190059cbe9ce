// The delivery of push messages on virtual time with a fake poster: the retry schedule up to a
// day's age, permanent refusals, a full queue, the failing site's newest state, the end of the
// program with an attempt in flight, and a second delivery (the next start) that reads what the
// first one left in the queue document, whole or broken.

#include "alerting/push_delivery.h"

#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/error.h"
#include "common/json.h"
#include "common/time_text.h"
#include "storage/data_folder_fixture.h"
#include "storage/paths.h"
#include "support/virtual_ui_loop.h"

namespace quarn {
namespace {

using quarn::testing::files_below;
using quarn::testing::logged_events;
using quarn::testing::read_bytes;
using quarn::testing::TestFolders;
using quarn::testing::VirtualUiLoop;
using quarn::testing::write_bytes;
using namespace std::chrono_literals;

const std::string PUSH_URL = "http://127.0.0.1:9/quarn-thema?auth=tk_geheim_0815";
// The virtual clock's start on the wall clock: 2026-05-25 08:00:00 UTC.
const std::chrono::system_clock::time_point START{std::chrono::seconds(1779696000)};

// Answers from a script: a status, or 0 for a transport error. Records every request and when (on
// the virtual clock) it was made.
class ScriptedPoster : public HttpPoster {
public:
    explicit ScriptedPoster(const VirtualUiLoop& ui) : ui_(ui) {}
    HttpPostResponse post(const HttpPostRequest& request, int) override {
        const std::lock_guard lock(mutex_);
        requests.push_back(request);
        times.push_back(std::chrono::duration_cast<std::chrono::minutes>(ui_.now()).count());
        const int status = script.empty() ? fallback : script.front();
        if (!script.empty()) script.pop_front();
        if (status == 0) throw Error("ConnectionError", "Keine Verbindung");
        return {status, ""};
    }
    std::string title(std::size_t i) const {
        const std::lock_guard lock(mutex_);
        return (*parse_json(requests.at(i).body))["title"].get<std::string>();
    }
    std::vector<std::string> titles() const {
        std::vector<std::string> all;
        for (std::size_t i = 0; i < requests.size(); ++i) all.push_back(title(i));
        return all;
    }

    std::deque<int> script;
    int fallback = 200;  // once the script is used up
    std::vector<HttpPostRequest> requests;
    std::vector<long> times;  // minutes since the loop started

private:
    const VirtualUiLoop& ui_;
    mutable std::mutex mutex_;
};

PushMessage titled(std::string title, PushEvent event = PushEvent::notices) {
    PushMessage message = test_push_message("2026-05-25 08:00:00");
    message.event = event;
    message.title = std::move(title);
    message.priority = 4;
    message.actions = {PushAction{"view", "Meldung \xC3\xB6" "ffnen", "http://127.0.0.1:9/n/1", "", "", false}};
    return message;
}

std::string local_stamp(std::chrono::system_clock::time_point when) { return format_timestamp(to_local_time(when)); }

class PushDeliveryRunTest : public ::testing::Test {
protected:
    void SetUp() override { store_.reg_set("PushUrl", PUSH_URL); }

    // Threads run at once, or when the test says so (deferred), so that "in flight" can be seen.
    std::unique_ptr<PushDelivery> make(bool deferred = false) {
        return std::make_unique<PushDelivery>(
            ui_, poster_, store_,
            [this, deferred](std::string, std::function<void()> work) {
                if (deferred) {
                    threads_.push_back(std::move(work));
                } else {
                    work();
                }
            },
            [this] { return START + ui_.now() + clock_offset_; });
    }
    std::vector<QueuedPush> document() const {
        const std::filesystem::path file = appdata_file(PUSH_QUEUE_FILE);
        if (!std::filesystem::exists(file)) return {};
        const PushQueueReading reading = read_push_queue(read_bytes(file));
        EXPECT_TRUE(reading.whole);
        return reading.messages;
    }
    std::vector<std::string> titles_in_document() const {
        std::vector<std::string> titles;
        for (const auto& entry : document()) titles.push_back(entry.message.title);
        return titles;
    }

    TestFolders folders_;
    VirtualUiLoop ui_;
    std::shared_ptr<ScriptedPoster> poster_ = std::make_shared<ScriptedPoster>(ui_);
    MemorySettingsStore store_;
    std::vector<std::function<void()>> threads_;
    std::chrono::milliseconds clock_offset_{0};  // the wall clock ahead of the loop's (a restart later)
};

TEST_F(PushDeliveryRunTest, NoticesAreRetriedWithGrowingGapsUntilADayOld) {
    poster_->fallback = 0;  // the receiver stays down
    auto delivery = make();
    delivery->send(titled("eins"));
    ui_.run_pending();
    ui_.advance(100min);
    delivery->send(titled("zwei"));  // waits behind the first
    ASSERT_EQ(titles_in_document(), (std::vector<std::string>{"eins", "zwei"}));
    ui_.advance(24h - 100min - 1s);
    // 0, 1, 6, 21, 51 minutes, then every hour: the last at 23:51.
    std::vector<long> expected = {0, 1, 6, 21};
    for (long t = 51; t < 24 * 60; t += 60) expected.push_back(t);
    EXPECT_EQ(poster_->times, expected);
    EXPECT_EQ(poster_->titles(), std::vector<std::string>(expected.size(), "eins"));
    EXPECT_TRUE(logged_events("PUSH_GIVEN_UP").empty());
    EXPECT_EQ(document().front().attempts, static_cast<int>(expected.size()));

    // A day after it was queued the first is dropped, not tried once more an hour later, and the
    // second goes at once.
    ui_.advance(1s);
    EXPECT_EQ(logged_events("PUSH_EXPIRED"),
              std::vector<std::string>{"PUSH_EXPIRED event=notices attempts=" + std::to_string(expected.size()) +
                                       " queued_at=" + local_stamp(START)});
    ASSERT_EQ(poster_->times.size(), expected.size() + 1);
    EXPECT_EQ(poster_->times.back(), 24 * 60);
    EXPECT_EQ(poster_->titles().back(), "zwei");
    EXPECT_EQ(titles_in_document(), std::vector<std::string>{"zwei"});
}

TEST_F(PushDeliveryRunTest, PermanentRefusalsAreGivenUpAtOnceOthersRetried) {
    const struct {
        int status;  // 0: no answer at all
        bool retried;
    } cases[] = {{400, false}, {401, false}, {403, false}, {404, false}, {413, false}, {499, false},
                 {408, true},  {429, true},  {500, true},  {503, true},  {302, true},  {0, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        const TestFolders folders;  // a document of its own
        poster_->script = {c.status};
        poster_->requests.clear();
        auto delivery = make();
        delivery->send(titled("eins"));
        delivery->send(titled("zwei"));
        ui_.run_pending();
        EXPECT_EQ(delivery->retry_pending(), c.retried);
        const auto given_up = logged_events("PUSH_GIVEN_UP");
        if (c.retried) {
            EXPECT_TRUE(given_up.empty());
            EXPECT_EQ(poster_->requests.size(), 1u);
            EXPECT_EQ(titles_in_document(), (std::vector<std::string>{"eins", "zwei"}));
        } else {
            EXPECT_EQ(given_up, std::vector<std::string>{"PUSH_GIVEN_UP event=notices attempts=1"});
            EXPECT_EQ(poster_->titles(), (std::vector<std::string>{"eins", "zwei"}));  // the next at once
            EXPECT_TRUE(document().empty());
        }
    }
}

TEST_F(PushDeliveryRunTest, AFullQueueDropsTheOldestWaitingMessage) {
    const auto fill = [this](PushDelivery& delivery) {
        delivery.send(titled("m1"));
        ui_.run_pending();  // its answer, when there is one
        for (std::size_t i = 2; i <= PUSH_QUEUE_LIMIT + 1; ++i) delivery.send(titled("m" + std::to_string(i)));
    };
    {
        // The first in flight is not taken back: the oldest behind it goes.
        auto delivery = make(/*deferred=*/true);
        fill(*delivery);
        EXPECT_EQ(logged_events("PUSH_DROPPED"), std::vector<std::string>{"PUSH_DROPPED event=notices queued=20"});
        EXPECT_EQ(delivery->queued(), PUSH_QUEUE_LIMIT);
        const auto kept = titles_in_document();
        ASSERT_EQ(kept.size(), PUSH_QUEUE_LIMIT);
        EXPECT_EQ(kept[0], "m1");
        EXPECT_EQ(kept[1], "m3");
        EXPECT_EQ(kept.back(), "m21");
        delivery->shut_down(0ms);
    }
    {
        // Waiting for its next attempt, the first is the oldest.
        const TestFolders folders;
        poster_->script = {0};
        auto delivery = make();
        fill(*delivery);
        const auto kept = titles_in_document();
        ASSERT_EQ(kept.size(), PUSH_QUEUE_LIMIT);
        EXPECT_EQ(kept[0], "m2");
        ui_.advance(1min);
        EXPECT_EQ(poster_->titles().at(1), "m2");
    }
}

TEST_F(PushDeliveryRunTest, OnlyTheNewestSiteStateWaits) {
    poster_->script = {0};
    auto delivery = make();
    delivery->send(titled("QUARN-Seite nicht erreichbar", PushEvent::failing));
    ui_.run_pending();
    ASSERT_TRUE(delivery->retry_pending());
    delivery->send(titled("Neu", PushEvent::notices));
    delivery->send(titled("QUARN-Seite wieder erreichbar", PushEvent::recovered));
    EXPECT_EQ(logged_events("PUSH_DROPPED"), std::vector<std::string>{"PUSH_DROPPED event=failing reason=superseded"});
    EXPECT_EQ(titles_in_document(), std::vector<std::string>{"Neu"});  // the site's state is not kept
    ui_.advance(1min);
    EXPECT_EQ(poster_->titles(), (std::vector<std::string>{"QUARN-Seite nicht erreichbar", "Neu",
                                                           "QUARN-Seite wieder erreichbar"}));
}

TEST_F(PushDeliveryRunTest, RemovingTheAddressDropsWhatWaitsWithALine) {
    poster_->script = {0};
    auto delivery = make();
    delivery->send(titled("eins"));
    delivery->send(titled("zwei"));
    ui_.run_pending();
    store_.reg_delete("PushUrl");
    ui_.advance(1min);
    EXPECT_EQ(logged_events("PUSH_DROPPED"),
              std::vector<std::string>(2, "PUSH_DROPPED event=notices reason=off"));
    EXPECT_TRUE(document().empty());
    EXPECT_TRUE(std::filesystem::exists(appdata_file(PUSH_QUEUE_FILE)));  // emptied, not deleted
}

TEST_F(PushDeliveryRunTest, TheNextStartSendsWhatTheLastOneLeftInOrder) {
    poster_->script = {0};
    std::vector<std::string> first_bodies;
    {
        auto delivery = make();
        delivery->send(titled("eins"));
        delivery->send(titled("QUARN-Seite nicht erreichbar", PushEvent::failing));
        delivery->send(titled("zwei"));
        ui_.run_pending();
        ASSERT_EQ(poster_->requests.size(), 1u);
        first_bodies.push_back(poster_->requests[0].body);
        delivery->shut_down(0ms);
        EXPECT_FALSE(delivery->retry_pending());
        EXPECT_EQ(ui_.pending_timer_count(), 0u);
    }
    EXPECT_EQ(logged_events("PUSH_DROPPED"), std::vector<std::string>{"PUSH_DROPPED event=failing reason=shutdown"});
    EXPECT_EQ(logged_events("PUSH_QUEUE_KEPT"), std::vector<std::string>{"PUSH_QUEUE_KEPT messages=2"});
    const auto kept = document();
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(kept[0].attempts, 1);
    EXPECT_EQ(kept[0].queued_at, 1779696000);
    EXPECT_EQ(kept[1].attempts, 0);

    // Two hours later, the receiver back: the same messages, word for word, in their order.
    clock_offset_ = 2h;
    poster_->requests.clear();
    auto next = make();
    next->start();
    ui_.run_pending();
    EXPECT_EQ(logged_events("PUSH_QUEUE_LOADED"), std::vector<std::string>{"PUSH_QUEUE_LOADED messages=2"});
    EXPECT_EQ(poster_->titles(), (std::vector<std::string>{"eins", "zwei"}));
    EXPECT_EQ(poster_->requests[0].body, first_bodies[0]);
    EXPECT_EQ((*parse_json(poster_->requests[1].body))["title"], "zwei");
    EXPECT_EQ(logged_events("PUSH_SENT"), std::vector<std::string>(2, "PUSH_SENT event=notices status=200"));
    EXPECT_TRUE(document().empty());
    EXPECT_TRUE(logged_events("PUSH_QUEUE_CORRUPT").empty());
}

TEST_F(PushDeliveryRunTest, AMessageOlderThanADayIsDroppedAtTheStart) {
    const auto queued = [](std::string title, std::chrono::system_clock::time_point at) {
        return QueuedPush{titled(std::move(title)), 3,
                          std::chrono::duration_cast<std::chrono::seconds>(at.time_since_epoch()).count()};
    };
    ASSERT_TRUE(save_push_queue({queued("alt", START - 24h), queued("frisch", START - 23h)}));
    auto delivery = make();
    delivery->start();
    ui_.run_pending();
    EXPECT_EQ(logged_events("PUSH_EXPIRED"),
              std::vector<std::string>{"PUSH_EXPIRED event=notices attempts=3 queued_at=" + local_stamp(START - 24h)});
    EXPECT_EQ(poster_->titles(), std::vector<std::string>{"frisch"});
    EXPECT_TRUE(document().empty());
}

TEST_F(PushDeliveryRunTest, TheEndWaitsBrieflyForTheAttemptInFlight) {
    {
        // The answer comes while the end waits: delivered, nothing left.
        auto delivery = make(/*deferred=*/true);
        delivery->send(titled("eins"));
        ASSERT_EQ(threads_.size(), 1u);
        std::thread worker(threads_[0]);
        delivery->shut_down(60s);  // returns with the answer, long before
        worker.join();
        EXPECT_EQ(logged_events("PUSH_SENT"), std::vector<std::string>{"PUSH_SENT event=notices status=200"});
        EXPECT_TRUE(document().empty());
        EXPECT_TRUE(logged_events("PUSH_QUEUE_KEPT").empty());
        ui_.run_pending();  // the answer's own hand-over finds it taken
        EXPECT_EQ(logged_events("PUSH_SENT").size(), 1u);
        // Sent after the end, a notice joins the document and nothing goes out.
        delivery->send(titled("danach"));
        EXPECT_EQ(threads_.size(), 1u);
        EXPECT_EQ(titles_in_document(), std::vector<std::string>{"danach"});
    }
    {
        // No answer in time: the message stays in the document, its attempt counted.
        const TestFolders folders;
        threads_.clear();
        auto delivery = make(/*deferred=*/true);
        delivery->send(titled("zwei"));
        delivery->shut_down(0ms);
        EXPECT_EQ(logged_events("PUSH_QUEUE_KEPT"), std::vector<std::string>{"PUSH_QUEUE_KEPT messages=1"});
        ASSERT_EQ(document().size(), 1u);
        EXPECT_EQ(document()[0].attempts, 1);
        threads_[0]();  // the late answer changes nothing: the next start sends it again
        ui_.run_pending();
        EXPECT_TRUE(logged_events("PUSH_SENT").empty());
        EXPECT_EQ(titles_in_document(), std::vector<std::string>{"zwei"});
    }
}

TEST_F(PushDeliveryRunTest, ABrokenDocumentIsSetAsideAndDeliveryStartsFresh) {
    const std::string good = push_queue_text({QueuedPush{titled("eins"), 0, 1779696000}});
    const std::filesystem::path file = appdata_file(PUSH_QUEUE_FILE);
    write_bytes(file, good.substr(0, good.size() - 7));  // cut off, as by a full disk
    auto delivery = make();
    delivery->start();
    EXPECT_EQ(logged_events("PUSH_QUEUE_CORRUPT").size(), 1u);
    EXPECT_TRUE(poster_->requests.empty());
    delivery->send(titled("neu"));
    ui_.run_pending();
    EXPECT_EQ(poster_->titles(), std::vector<std::string>{"neu"});
    // The broken copy is still there for the user, beside a fresh document.
    const auto files = files_below(folders_.data_dir());
    EXPECT_EQ(std::count_if(files.begin(), files.end(),
                            [](const std::string& f) { return f.starts_with("quarn-faehre-tray-lite-push-queue-defekt-"); }),
              1);
    EXPECT_TRUE(std::filesystem::exists(file));
    EXPECT_TRUE(document().empty());
}

}  // namespace
}  // namespace quarn
