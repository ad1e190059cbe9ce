/*
 * Tests the persistence of the state document and the runtime record. It covers their exact
 * on-disk text, how unusable files load, which copy among the data and legacy folders is read, and
 * which runtime files clear_runtime_state deletes. The last two tests drive StateStore, whose
 * change_and_save applies a change and writes it, both from several threads at once and when the
 * change throws.
 */
#include "storage/state.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "data_folder_fixture.h"
#include "storage/paths.h"
#include "storage/state_store.h"

namespace quarn {
namespace {

using testing::DataFolderTest;
using testing::files_below;
using testing::read_bytes;
using testing::set_age;
using testing::write_bytes;

// Helper giving the path of a file directly in the data folder, where saves are expected to land.
class StateTest : public DataFolderTest {
protected:
    std::filesystem::path in_data(std::string_view name) const {
        return folders_.data_dir() / path_from_utf8(name);
    }
};

TEST_F(StateTest, StateFileHasTheExactDocumentForm) {
    Json state = Json::object();
    state["last_checked"] = "2026-05-25 07:04:09";
    state["items"] = Json::array({Json{{"date", "25.05.2026"},
                                       {"time", "07:00"},
                                       {"category", "F\xC3\xA4hrverkehr"},
                                       {"title", "Anleger \"Harnsand\" eingeschr\xC3\xA4nkt"},
                                       {"url", "https://quarn.example/news-service/meldung/a.html"},
                                       {"detail", "Zeile 1\nZeile 2\tEnde"}}});
    state["fingerprint"] = std::string(64, 'a');
    state["count"] = 1;
    state["empty"] = Json::array();
    save_state(state);
    // Saved text uses CRLF line ends and two-space indentation, and keeps keys in insertion order.
    // UTF-8 bytes are written raw, while quotes, newline and tab are JSON-escaped. No newline
    // follows the closing brace.
    EXPECT_EQ(read_bytes(in_data(STATE_FILE)),
              "{\r\n"
              "  \"last_checked\": \"2026-05-25 07:04:09\",\r\n"
              "  \"items\": [\r\n"
              "    {\r\n"
              "      \"date\": \"25.05.2026\",\r\n"
              "      \"time\": \"07:00\",\r\n"
              "      \"category\": \"F\xC3\xA4hrverkehr\",\r\n"
              "      \"title\": \"Anleger \\\"Harnsand\\\" eingeschr\xC3\xA4nkt\",\r\n"
              "      \"url\": \"https://quarn.example/news-service/meldung/a.html\",\r\n"
              "      \"detail\": \"Zeile 1\\nZeile 2\\tEnde\"\r\n"
              "    }\r\n"
              "  ],\r\n"
              "  \"fingerprint\": \"" + std::string(64, 'a') + "\",\r\n"
              "  \"count\": 1,\r\n"
              "  \"empty\": []\r\n"
              "}");
    // Round trip: loading the written file gives back an equal document.
    EXPECT_EQ(load_state(), state);
}

TEST_F(StateTest, KeysKeepTheFileOrderAndNewKeysGoToTheEnd) {
    // The file on disk is compact with keys in a non-alphabetical order. After load and save,
    // existing keys keep that order, an updated key stays in place, and a new key is appended.
    write_bytes(in_data(STATE_FILE), "{\"last_update_checked_at\": \"x\", \"fingerprint\": \"f\"}");
    Json state = load_state();
    state["last_checked"] = "2026-05-25 07:04:09";
    state["fingerprint"] = "g";
    save_state(state);
    EXPECT_EQ(read_bytes(in_data(STATE_FILE)),
              "{\r\n  \"last_update_checked_at\": \"x\",\r\n  \"fingerprint\": \"g\",\r\n"
              "  \"last_checked\": \"2026-05-25 07:04:09\"\r\n}");
}

// Both the state file and the runtime file get each content. Anything that is not a JSON object in
// UTF-8 without a byte-order mark, an empty file included, must load as an empty object.
TEST_F(StateTest, UnusableFilesReadAsTheEmptyDocument) {
    struct Case {
        const char* name;
        std::string content;
    } cases[] = {
        {"array", "[{\"a\": 1}]"},
        {"text", "\"state\""},
        {"invalid JSON", "{\"items\": [}"},
        {"cut off mid-write", "{\r\n  \"items\": [\r\n    {\r\n      \"da"},
        {"not UTF-8", "{\"title\": \"F\xE4hre\"}"},
        {"byte-order mark", "\xEF\xBB\xBF{\"count\": 1}"},
        {"empty file", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write_bytes(in_data(STATE_FILE), c.content);
        write_bytes(in_data(RUNTIME_FILE), c.content);
        EXPECT_EQ(load_state(), Json::object());
        EXPECT_EQ(load_runtime_state(), Json::object());
    }
}

TEST_F(StateTest, OnlyTheNewestCopyIsTriedAndTheNextSaveGoesToTheDataFolder) {
    const auto legacy = folders_.program_dir() / path_from_utf8(STATE_FILE);
    write_bytes(in_data(STATE_FILE), "{\"count\": 1}");
    write_bytes(legacy, "{\"count\": 2}");
    set_age(in_data(STATE_FILE), 0);
    set_age(legacy, 60);
    // With these set_age values, load_state picks the legacy program-folder copy, as its count of
    // 2 shows.
    EXPECT_EQ(load_state(), (Json{{"count", 2}}));

    write_bytes(legacy, "{\"count\": ");  // newest copy broken: no going back to the older one
    // set_age is reapplied after each rewrite so the legacy copy stays the one chosen.
    set_age(legacy, 60);
    EXPECT_EQ(load_state(), Json::object());

    write_bytes(legacy, "{\"count\": 2}");
    set_age(legacy, 60);
    // save_state writes to the data folder even though the last load came from the legacy folder.
    // The legacy file keeps its old text, and the next load returns 3.
    save_state(Json{{"count", 3}});
    EXPECT_EQ(read_bytes(legacy), "{\"count\": 2}");  // left where it was
    EXPECT_EQ(load_state(), (Json{{"count", 3}}));
}

TEST_F(StateTest, RuntimeRecordHasItsEightKeysInOrder) {
    RuntimeStatus status;
    status.pid = 4242;
    // hwnd is stored as a decimal number, so 0x000A0B2C appears in the file as 658220.
    status.hwnd = 0x000A0B2C;
    status.started_at = "2026-05-25 07:04:09";
    status.executable = "C:\\Programme\\QUARN F\xC3\xA4hre\\QUARNDavodeTrayLite.exe";
    status.tray_icon_registered = false;  // the icon failed to register
    status.tray_icon_visible = false;
    status.tray_icon_last_error = 1008;
    status.tray_icon_checked_at = "2026-05-25 07:04:11";
    // make_runtime_document turns the status into eight keys in a fixed order. JSON escaping
    // doubles the backslashes in the executable path.
    save_runtime_state(make_runtime_document(status));
    EXPECT_EQ(read_bytes(in_data(RUNTIME_FILE)),
              "{\r\n"
              "  \"pid\": 4242,\r\n"
              "  \"hwnd\": 658220,\r\n"
              "  \"started_at\": \"2026-05-25 07:04:09\",\r\n"
              "  \"executable\": \"C:\\\\Programme\\\\QUARN F\xC3\xA4hre\\\\QUARNDavodeTrayLite.exe\",\r\n"
              "  \"tray_icon_registered\": false,\r\n"
              "  \"tray_icon_visible\": false,\r\n"
              "  \"tray_icon_last_error\": 1008,\r\n"
              "  \"tray_icon_checked_at\": \"2026-05-25 07:04:11\"\r\n"
              "}");
    EXPECT_EQ(load_runtime_state(), make_runtime_document(status));
}

TEST_F(StateTest, ClearRuntimeStateRemovesOnlyThisProcesssFiles) {
    const auto program = folders_.program_dir() / path_from_utf8(RUNTIME_FILE);
    const auto parent = folders_.parent_dir() / path_from_utf8(RUNTIME_FILE);
    const auto dist = folders_.dist_dir() / path_from_utf8(RUNTIME_FILE);
    write_bytes(in_data(RUNTIME_FILE), "{\"pid\": 4242, \"hwnd\": 1}");
    write_bytes(program, "{\r\n  \"pid\": 4242\r\n}");
    write_bytes(parent, "{\"pid\": 77}");
    write_bytes(dist, "{\"pid\": \"4242\"}");  // not a number: not ours

    // A runtime file in any searched folder is deleted only when it parses as an object whose pid
    // is that number. The data and program copies with 4242 go, pid 77 stays, and the string
    // "4242" stays.
    clear_runtime_state(4242);
    EXPECT_FALSE(std::filesystem::exists(in_data(RUNTIME_FILE)));
    EXPECT_FALSE(std::filesystem::exists(program));
    EXPECT_EQ(read_bytes(parent), "{\"pid\": 77}");
    EXPECT_EQ(read_bytes(dist), "{\"pid\": \"4242\"}");

    write_bytes(program, "[4242]");  // unusable: a document without pid
    clear_runtime_state(4242);
    EXPECT_TRUE(std::filesystem::exists(program));
    // A later call with 77 then removes the parent copy, so each call judges the files afresh.
    clear_runtime_state(77);
    EXPECT_FALSE(std::filesystem::exists(parent));
}

TEST_F(StateTest, StoreSerializesChangesAndSavesFromManyThreads) {
    StateStore store;
    store.load();
    EXPECT_EQ(store.snapshot(), Json::object());

    constexpr int THREADS = 4;
    constexpr int CHANGES = 50;
    std::vector<std::thread> threads;
    // Four threads each apply 50 increments through change_and_save. Any lost update would leave
    // count below 200 and last_checked out of step.
    for (int t = 0; t < THREADS; ++t) {
        threads.emplace_back([&store] {
            for (int i = 0; i < CHANGES; ++i) {
                store.change_and_save([](StateDocument& doc) {
                    doc["count"] = doc.value("count", 0) + 1;
                    doc["last_checked"] = std::to_string(doc["count"].get<int>());
                });
            }
        });
    }
    for (auto& thread : threads) thread.join();

    const Json expected = {{"count", THREADS * CHANGES}, {"last_checked", std::to_string(THREADS * CHANGES)}};
    EXPECT_EQ(store.snapshot(), expected);
    EXPECT_EQ(load_state(), expected);  // the last save wrote the last change
    // Only the state file remains in the data folder, so the concurrent saves leave no temporary
    // copy behind.
    EXPECT_EQ(files_below(folders_.data_dir()), std::vector<std::string>{std::string(STATE_FILE)});
}

TEST_F(StateTest, StoreChangeThatRaisesChangesAndSavesNothing) {
    StateStore store(Json{{"acknowledged_fingerprint", "abc"}});
    // change_and_save accepts a change returning bool, and that value becomes the call's result.
    // The void change above is also accepted.
    const bool changed = store.change_and_save([](StateDocument& doc) {
        doc["fingerprint"] = "abc";
        return true;
    });
    EXPECT_TRUE(changed);
    // This change assigns a value and then throws. The exception reaches the caller, and neither
    // the in-memory document nor the file keeps the half-made change.
    EXPECT_THROW(store.change_and_save([](StateDocument& doc) {
        doc["fingerprint"] = "half";
        throw std::runtime_error("check pass failed");
    }),
                 std::runtime_error);
    const Json expected = {{"acknowledged_fingerprint", "abc"}, {"fingerprint", "abc"}};
    EXPECT_EQ(store.snapshot(), expected);
    EXPECT_EQ(load_state(), expected);
    // read runs the function on the current document and returns its result; json_text fetches the
    // fingerprint as text.
    EXPECT_EQ(store.read([](const StateDocument& doc) { return json_text(doc, "fingerprint"); }), "abc");
}

}  // namespace
}  // namespace quarn
