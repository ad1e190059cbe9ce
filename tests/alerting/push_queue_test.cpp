// The queue document of the push messages: every field of a message read back as written, the
// reading rules for what others may have left in the file, and the loading with a document that
// cannot be read whole (set aside beside itself, never written over).

#include "alerting/push_queue.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/json.h"
#include "storage/data_folder_fixture.h"
#include "storage/paths.h"

namespace quarn {
namespace {

using quarn::testing::files_below;
using quarn::testing::logged_events;
using quarn::testing::read_bytes;
using quarn::testing::TestFolders;
using quarn::testing::write_bytes;

// A message with every field set, none at its default.
QueuedPush full_message() {
    QueuedPush entry;
    PushMessage& m = entry.message;
    m.event = PushEvent::notices;
    m.title = "1 neue, 1 ge\xC3\xA4nderte QUARN-Meldung";
    m.message = "Neu: Sturm\n07:15 entf\xC3\xA4llt\n\nGe\xC3\xA4ndert: Nebel";
    m.click = "http://127.0.0.1:9/news-service/aktuelle-meldungen";
    m.tags = {"ship", "warning"};
    m.checked_at = "2026-05-25 08:00:00";
    NoticeItem item{"12.03.2025", "07:15", "Fahrplan", "Sturm", "http://127.0.0.1:9/n/1", std::string("Zeile 1\nZeile 2")};
    m.notices.push_back(PushNotice{"new", item, {}});
    item.detail.reset();
    item.title = "Nebel";
    m.notices.push_back(PushNotice{"changed", item, {"Titel: Dunst -> Nebel", "+ neue Zeile"}});
    m.priority = 5;
    m.actions.push_back(PushAction{"view", "Meldung \xC3\xB6" "ffnen", "http://127.0.0.1:9/n/1", "", "", false});
    m.actions.push_back(PushAction{"http", "Gelesen", "http://127.0.0.1:9/ack", "PUT", "{\"a\":1}", true});
    m.sequence_id = "quarn-0123456789abcdef0123456789abcdef";
    entry.attempts = 7;
    entry.queued_at = 1779696000;
    return entry;
}

TEST(PushQueueDocument, EveryFieldOfAMessageReadsBackAsWritten) {
    const std::vector<QueuedPush> written = {full_message(), QueuedPush{test_push_message("jetzt"), 0, 5}};
    const std::string text = push_queue_text(written);
    const PushQueueReading reading = read_push_queue(text);
    ASSERT_TRUE(reading.whole);
    ASSERT_EQ(reading.messages.size(), 2u);
    EXPECT_EQ(push_queue_text(reading.messages), text);

    const QueuedPush& read = reading.messages[0];
    const PushMessage& m = read.message;
    EXPECT_EQ(m.event, PushEvent::notices);
    EXPECT_EQ(m.title, written[0].message.title);
    EXPECT_EQ(m.message, written[0].message.message);
    EXPECT_EQ(m.click, written[0].message.click);
    EXPECT_EQ(m.tags, written[0].message.tags);
    EXPECT_EQ(m.checked_at, "2026-05-25 08:00:00");
    EXPECT_EQ(m.priority, 5);
    ASSERT_EQ(m.notices.size(), 2u);
    EXPECT_EQ(m.notices[0].kind, "new");
    EXPECT_EQ(m.notices[0].item, written[0].message.notices[0].item);  // the detail included
    EXPECT_EQ(m.notices[1].item, written[0].message.notices[1].item);  // and its absence
    EXPECT_EQ(m.notices[1].changes, written[0].message.notices[1].changes);
    ASSERT_EQ(m.actions.size(), 2u);
    EXPECT_EQ(m.actions[1].action, "http");
    EXPECT_EQ(m.actions[1].label, "Gelesen");
    EXPECT_EQ(m.actions[1].url, "http://127.0.0.1:9/ack");
    EXPECT_EQ(m.actions[1].method, "PUT");
    EXPECT_EQ(m.actions[1].body, "{\"a\":1}");
    EXPECT_TRUE(m.actions[1].clear);
    EXPECT_FALSE(m.actions[0].clear);
    EXPECT_EQ(m.sequence_id, "quarn-0123456789abcdef0123456789abcdef");
    EXPECT_EQ(read.attempts, 7);
    EXPECT_EQ(read.queued_at, 1779696000);
    EXPECT_EQ(reading.messages[1].message.event, PushEvent::test);

    // The stored form: a person can read when it was queued; the age comes from the number.
    const Json document = *parse_json(text);
    EXPECT_TRUE(document["messages"][0]["queued_at"].is_string());
    EXPECT_EQ(document["messages"][0]["queued_at_unix"], 1779696000);
    EXPECT_EQ(document["messages"][0]["notices"][0]["item"]["detail"], "Zeile 1\nZeile 2");
}

TEST(PushQueueDocument, WhatCannotBeReadIsReportedAndTheRestKept) {
    const Json good = (*parse_json(push_queue_text({full_message()})))["messages"][0];
    const auto with = [&good](const char* key, Json value) {
        Json entry = good;
        if (value.is_discarded()) {
            entry.erase(key);
        } else {
            entry[key] = std::move(value);
        }
        return entry;
    };
    const Json gone(Json::value_t::discarded);
    const struct {
        const char* name;
        Json entry;
        bool readable;
    } cases[] = {
        {"as written", good, true},
        {"unknown member", with("kommentar", "von Hand"), true},
        {"no title", with("title", gone), true},
        {"no actions", with("actions", gone), true},
        {"no sequence id (written before there was one)", with("sequence_id", gone), true},
        {"sequence id a number", with("sequence_id", 7), false},
        {"no event", with("event", gone), false},
        {"unknown event", with("event", "withdrawn"), false},
        {"no time", with("queued_at_unix", gone), false},
        {"time as text", with("queued_at_unix", "1779696000"), false},
        {"time with a fraction", with("queued_at_unix", 1779696000.5), false},
        {"negative time", with("queued_at_unix", -1), false},
        {"time past 2200", with("queued_at_unix", 7258118401), false},
        {"priority 0", with("priority", 0), false},
        {"priority 6", with("priority", 6), false},
        {"priority as text", with("priority", "hoch"), false},
        {"negative attempts", with("attempts", -1), false},
        {"huge attempts", with("attempts", 18446744073709551615ull), false},
        {"title a number", with("title", 5), false},
        {"tags not texts", with("tags", Json::array({1})), false},
        {"notice not an object", with("notices", Json::array({"Sturm"})), false},
        {"item field a number", with("notices", Json::array({{{"kind", "new"}, {"item", {{"title", 1}}}}})), false},
        {"clear as text", with("actions", Json::array({{{"action", "view"}, {"clear", "ja"}}})), false},
        {"not an object", Json::array(), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Json document = Json::object();
        document["messages"] = Json::array({good, c.entry, good});
        const PushQueueReading reading = read_push_queue(document_json(document));
        EXPECT_EQ(reading.whole, c.readable);
        EXPECT_EQ(reading.messages.size(), c.readable ? 3u : 2u);
    }
    for (const char* text : {"", "[]", "{\"messages\": {}}", "{\"messages\": [", "\xEF\xBB\xBF{\"messages\": []}"}) {
        SCOPED_TRACE(text);
        const PushQueueReading reading = read_push_queue(text);
        EXPECT_FALSE(reading.whole);
        EXPECT_TRUE(reading.messages.empty());
    }
    EXPECT_TRUE(read_push_queue("{}").whole);
}

TEST(PushQueueDocument, AnUnreadableDocumentIsSetAsideNeverWrittenOver) {
    const std::string whole = push_queue_text({full_message(), full_message()});
    const struct {
        const char* name;
        std::string bytes;
        std::size_t readable;
    } cases[] = {
        {"cut off in the middle", whole.substr(0, whole.size() / 2), 0},
        {"not JSON", std::string("\x00\x01 kaputt", 9), 0},
        {"one message unreadable", [&] {
             Json document = *parse_json(whole);
             document["messages"][1]["priority"] = "hoch";
             return document_json(document);
         }(), 1},
        {"too large", std::string(PUSH_QUEUE_MAX_BYTES + 1, ' '), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const TestFolders folders;
        const std::filesystem::path file = appdata_file(PUSH_QUEUE_FILE);
        write_bytes(file, c.bytes);
        const LoadedPushQueue loaded = load_push_queue();
        EXPECT_TRUE(loaded.writable);
        EXPECT_EQ(loaded.messages.size(), c.readable);
        EXPECT_FALSE(std::filesystem::exists(file));
        const std::vector<std::string> files = files_below(folders.data_dir());
        ASSERT_EQ(files.size(), 2u) << ::testing::PrintToString(files);  // the copy and the log
        const std::string& copy = files[0];
        EXPECT_TRUE(copy.starts_with("quarn-faehre-tray-lite-push-queue-defekt-") && copy.ends_with(".json")) << copy;
        EXPECT_TRUE(read_bytes(folders.data_dir() / path_from_utf8(copy)) == c.bytes);
        EXPECT_EQ(logged_events("PUSH_QUEUE_CORRUPT"),
                  std::vector<std::string>{"PUSH_QUEUE_CORRUPT file=" + path_to_utf8(file) +
                                           " kept=" + path_to_utf8(folders.data_dir() / path_from_utf8(copy))});
        // The next start reads nothing: the copy is the user's now.
        EXPECT_TRUE(load_push_queue().messages.empty());
        EXPECT_EQ(logged_events("PUSH_QUEUE_CORRUPT").size(), 1u);
    }
}

TEST(PushQueueDocument, SavedWithCrLfAndReadFromTheNewestCopy) {
    const TestFolders folders;
    ASSERT_TRUE(save_push_queue({full_message()}));
    const std::string bytes = read_bytes(appdata_file(PUSH_QUEUE_FILE));
    EXPECT_NE(bytes.find("\r\n"), std::string::npos);
    EXPECT_EQ(bytes.find("\n\n"), std::string::npos);
    const LoadedPushQueue loaded = load_push_queue();
    ASSERT_EQ(loaded.messages.size(), 1u);
    EXPECT_EQ(push_queue_text(loaded.messages), push_queue_text({full_message()}));
    ASSERT_TRUE(save_push_queue({}));
    EXPECT_TRUE(load_push_queue().messages.empty());
    EXPECT_TRUE(logged_events("PUSH_QUEUE_CORRUPT").empty());
}

}  // namespace
}  // namespace quarn
