// Acknowledge anywhere through WinHTTP, against the ntfy-like receiver of the fixture web server on
// 127.0.0.1 (tests/fixtures/fixture_server.py), whose address comes in QUARN_FIXTURE_URL: the
// "Gelesen" button of a published message tapped as the phone's app does it, the watch's poll of the
// acknowledgement topic finding that tap (and only the taps since the last one it saw), and the clear
// request, which a current server takes and an older one refuses.

#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "alerting/phone_ack.h"
#include "alerting/push.h"
#include "common/base64.h"
#include "common/json.h"
#include "common/sha256.h"
#include "monitor/fetch.h"
#include "monitor/http_post.h"
#include "monitor/notice.h"
#include "storage/data_folder_fixture.h"
#include "storage/settings_store.h"
#include "support/fixture_site_win32.h"
#include "support/virtual_ui_loop.h"

namespace quarn {
namespace {

using namespace std::chrono_literals;
using quarn::testing::logged_events;
using quarn::testing::TestFolders;
using quarn::testing::VirtualUiLoop;

std::string lower(std::string text) {
    for (char& c : text) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return text;
}

// One request as the ntfy-like receiver saw it, with what it answered.
struct Seen {
    std::string method;
    std::string target;
    std::string authorization;  // "(none)" when the request had none
    int status = 0;
    std::string answer;
};

// Threads of the watch run at once, on the test's thread: a request is done when the call returns,
// and its answer waits in the UI loop.
void run_now(std::string, std::function<void()> work) { work(); }

class PhoneAckWin32Test : public ::testing::Test {
protected:
    void SetUp() override {
        testing::read_fixture_site_url(base_);
        // Prefixes and topics of this run alone, short enough for ntfy's 64 characters.
        run_ = std::to_string(::GetCurrentProcessId()) + "-" + std::to_string(::GetTickCount64());
    }

    // Mounts an ntfy-like receiver at `prefix` with the JSON settings `extra`, afresh.
    void mount_ntfy(const std::string& prefix, const std::string& extra) {
        HttpPostRequest request;
        request.url = base_ + "/__ntfy/config";
        request.content_type = "application/json";
        request.body = "{\"prefix\": \"" + prefix + "\"" + (extra.empty() ? "" : ", " + extra) + "}";
        ASSERT_EQ(poster_->post(request, 10).status, 200) << request.body;
        mounted_.push_back(prefix);
    }

    void TearDown() override {
        for (const std::string& prefix : mounted_) {
            HttpPostRequest request;
            request.url = base_ + "/__ntfy/config";
            request.body = "{\"prefix\": \"" + prefix + "\", \"remove\": true}";
            poster_->post(request, 10);
        }
    }

    std::vector<Seen> ntfy_log(const std::string& prefix) const {
        const std::optional<Json> json = parse_json(fetch(base_ + "/__ntfy/log?prefix=" + prefix, 10));
        std::vector<Seen> all;
        if (!json || !json->is_array()) {
            ADD_FAILURE() << "no ntfy log for " << prefix;
            return all;
        }
        for (const auto& item : *json) {
            Seen seen{json_text(item, "method"), json_text(item, "target"), "(none)", item.at("status").get<int>(),
                      json_text(item, "answer")};
            for (const auto& header : item.at("headers")) {
                if (lower(header.at(0).get<std::string>()) == "authorization") {
                    seen.authorization = header.at(1).get<std::string>();
                }
            }
            all.push_back(std::move(seen));
        }
        return all;
    }

    // The notices message about one new notice, as a check pass makes it.
    PushMessage notices_message(const std::string& slug, const std::string& title, const std::string& text) const {
        const NoticeItem notice{"15.03.2025", "06:30", "Fahrplan\xC3\xA4nderungen", title,
                                base_ + "/news-service/meldung/" + slug, text};
        std::optional<PushMessage> message = notices_push_message({notice}, {std::nullopt}, {}, "2025-03-15 06:35:00",
                                                                  base_ + "/news-service/aktuelle-meldungen");
        EXPECT_TRUE(message);
        return message.value_or(PushMessage{});
    }

    // Sends `message` as the program does to the receiver at `prefix` and returns the message as
    // that receiver kept it.
    Json publish(const std::string& prefix, const SettingsStore& store, const PushMessage& message) {
        const PushSetup setup = read_push_setup(store);
        EXPECT_EQ(setup.state, PushSetup::State::ready) << setup.reason;
        const PushAnswer answer = push_attempt(*poster_, push_request(message, setup.target), setup.target.url);
        EXPECT_EQ(answer.status, 200) << answer.error;
        const std::vector<Seen> seen = ntfy_log(prefix);
        std::optional<Json> kept = seen.empty() ? std::nullopt : parse_json(seen.back().answer);
        EXPECT_TRUE(kept && kept->is_object());
        return kept && kept->is_object() ? *kept : Json::object();
    }

    // A tap on the button labelled `label` of a message the receiver kept, as the phone's app does
    // it: the action's method to the action's address, with its headers and its body. Returns the
    // status the server answered.
    int tap(const Json& kept, const std::string& label) {
        if (!kept.contains("actions")) {
            ADD_FAILURE() << "no buttons in " << kept.dump();
            return 0;
        }
        for (const auto& action : kept.at("actions")) {
            if (json_text(action, "label") != label) continue;
            EXPECT_EQ(json_text(action, "action"), "http");
            HttpPostRequest request;
            request.method = json_text(action, "method");
            request.url = json_text(action, "url");
            request.body = json_text(action, "body");
            if (action.contains("headers")) {
                for (const auto& [name, value] : action.at("headers").items()) {
                    request.headers.emplace_back(name, value.get<std::string>());
                }
            }
            return poster_->post(request, 10).status;
        }
        ADD_FAILURE() << "no button " << label << " in " << kept.dump();
        return 0;
    }

    std::string base_;
    std::string run_;
    std::vector<std::string> mounted_;
    std::shared_ptr<HttpPoster> poster_ = make_system_http_poster();
};

TEST_F(PhoneAckWin32Test, TheTapOnGelesenReachesThePcThroughThePollWithTheCredentials) {
    const std::string port = base_.substr(base_.rfind(':') + 1);
    const std::string prefix = "/ntfy-ack-" + run_ + "/";
    const std::string topic = "faehre-" + run_;
    const std::string password = "Geh:eim %\xC3\xBC";
    const std::string token = "tk_" + run_ + "-Zugang";
    struct Case {
        const char* name;
        std::string config;  // the receiver's access control
        std::string push_url;
        std::string push_token;
        std::string authorization;  // what every request must carry ("(none)": nothing)
        std::string query;          // the address's own query, kept in every request
    };
    const Case cases[] = {
        {"open", "", base_ + prefix + topic, "", "(none)", ""},
        {"Basic from the address", "\"user\": \"quarn\", \"password\": \"Geh:eim %\xC3\xBC\"",
         "http://quarn:Geh%3Aeim%20%25%C3%BC@127.0.0.1:" + port + prefix + topic + "?up=1", "",
         "Basic " + base64_encode("quarn:" + password), "up=1&"},
        {"Bearer from PushToken", "\"token\": \"" + token + "\"", base_ + prefix + topic, token, "Bearer " + token, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        mount_ntfy(prefix, c.config);
        const TestFolders folders;  // a log of its own
        MemorySettingsStore store;
        store.reg_set("PushUrl", c.push_url);
        if (!c.push_token.empty()) store.reg_set("PushToken", c.push_token);
        VirtualUiLoop ui;
        PhoneAckWatch watch(ui, poster_, store, run_now);
        std::vector<std::string> acknowledged;
        watch.on_acknowledged = [&acknowledged](const std::string& fingerprint) { acknowledged.push_back(fingerprint); };

        // Two lists, each told in a message with its own button; the secret is made for the first.
        const std::string older = sha256_hex("Liste mit Sturmtief " + run_);
        const std::string current = sha256_hex("Liste mit Abfahrt 07:15 " + run_);
        PushMessage first = notices_message("sturmtief", "Sturmtief: Ausf\xC3\xA4lle am Nachmittag",
                                            "Ab 14 Uhr fallen alle Abfahrten aus.");
        watch.prepare(first, older);
        const std::optional<std::string> secret = read_phone_ack_secret(store);
        ASSERT_TRUE(secret);
        const std::string ack_topic = phone_ack_topic(*secret);
        PushMessage second = notices_message("abfahrt-0715", "Linie Quarnsiel \xE2\x80\x93 Harnsand: 07:15 entf\xC3\xA4llt",
                                             "Die Abfahrt um 07:15 Uhr ab Quarnsiel entf\xC3\xA4llt.");
        watch.prepare(second, current);
        const Json kept_older = publish(prefix, store, first);
        const Json kept_current = publish(prefix, store, second);
        EXPECT_EQ(json_text(kept_current, "sequence_id"), phone_ack_sequence_id(current));
        ASSERT_TRUE(kept_current.contains("actions") && kept_current.at("actions").size() == 2) << kept_current.dump();
        const Json& button = kept_current.at("actions").at(1);
        EXPECT_EQ(json_text(button, "label"), "Gelesen");
        EXPECT_EQ(json_text(button, "url"), base_ + prefix + ack_topic + (c.query.empty() ? "" : "?up=1"));
        EXPECT_EQ(button.at("clear"), true);

        // The watch asks a minute after the change; nobody has tapped yet.
        watch.watch(current);
        ui.advance(PHONE_ACK_POLL_INTERVAL);
        EXPECT_TRUE(acknowledged.empty());
        EXPECT_TRUE(watch.poll_scheduled());

        // The older message is tapped: the next poll brings that acknowledgement, which silences
        // nothing newer.
        EXPECT_EQ(tap(kept_older, "Gelesen"), 200);
        ui.advance(PHONE_ACK_POLL_INTERVAL);
        EXPECT_TRUE(acknowledged.empty());
        // Then the current one: the poll after that asks only for what came since the older tap.
        EXPECT_EQ(tap(kept_current, "Gelesen"), 200);
        ui.advance(PHONE_ACK_POLL_INTERVAL);
        EXPECT_EQ(acknowledged, std::vector<std::string>{current});
        EXPECT_FALSE(watch.watching());
        EXPECT_FALSE(watch.poll_scheduled());
        ui.advance(5 * PHONE_ACK_POLL_INTERVAL);  // no poll once acknowledged

        const std::vector<Seen> seen = ntfy_log(prefix);
        std::vector<Seen> polls, taps;
        for (const Seen& s : seen) {
            EXPECT_EQ(s.authorization, c.authorization) << s.method << " " << s.target;
            EXPECT_EQ(s.status, 200) << s.method << " " << s.target << ": " << s.answer;
            if (s.method == "GET") polls.push_back(s);
            if (s.method == "POST" && s.target.starts_with(prefix + ack_topic)) taps.push_back(s);
        }
        ASSERT_EQ(polls.size(), 3u);
        ASSERT_EQ(taps.size(), 2u);
        const std::string poll_path = prefix + ack_topic + "/json?" + c.query + "poll=1&since=";
        // The first two polls ask from a time before the change (a number), the third from the id
        // of the older tap as the server stored it.
        for (std::size_t i = 0; i < 2; ++i) {
            ASSERT_TRUE(polls[i].target.starts_with(poll_path)) << polls[i].target;
            const std::string since = polls[i].target.substr(poll_path.size());
            ASSERT_TRUE(!since.empty() && since.find_first_not_of("0123456789") == std::string::npos) << since;
            const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                                 std::chrono::system_clock::now().time_since_epoch()).count();
            EXPECT_NEAR(std::stod(since), static_cast<double>(now - 600), 60.0) << since;
        }
        const std::optional<Json> older_ack = parse_json(taps[0].answer);
        const std::optional<Json> current_ack = parse_json(taps[1].answer);
        ASSERT_TRUE(older_ack && current_ack);
        EXPECT_EQ(json_text(*older_ack, "message"), "ack " + older);
        EXPECT_EQ(polls[2].target, poll_path + json_text(*older_ack, "id"));

        // What each poll brought, read as the watch reads it.
        const PhoneAckAnswer nothing = read_phone_ack_answer(polls[0].answer);
        EXPECT_TRUE(nothing.fingerprints.empty());
        EXPECT_EQ(nothing.last_id, "");
        const PhoneAckAnswer first_tap = read_phone_ack_answer(polls[1].answer);
        EXPECT_EQ(first_tap.fingerprints, std::vector<std::string>{older});
        EXPECT_EQ(first_tap.last_id, json_text(*older_ack, "id"));
        const PhoneAckAnswer second_tap = read_phone_ack_answer(polls[2].answer);
        EXPECT_EQ(second_tap.fingerprints, std::vector<std::string>{current});
        EXPECT_EQ(second_tap.last_id, json_text(*current_ack, "id"));
        EXPECT_TRUE(logged_events("PHONE_ACK_POLL_FAILED").empty());
    }
}

TEST_F(PhoneAckWin32Test, TheClearReachesACurrentServerAndAnOlderOneRefusesItOnce) {
    const std::string prefix = "/ntfy-clear-" + run_ + "/";
    const std::string topic = "faehre-" + run_;
    const std::string token = "tk_" + run_ + "-Zugang";
    const std::string port = base_.substr(base_.rfind(':') + 1);
    struct Case {
        const char* name;
        bool old;
        int status;
        std::vector<std::string> logged;  // the clear's log lines after three acknowledgements
    };
    const Case cases[] = {
        {"ntfy 2.16 and newer", false, 200,
         {"PUSH_CLEARED status=200", "PUSH_CLEARED status=200", "PUSH_CLEARED status=200"}},
        {"an older server", true, 404, {"PUSH_CLEAR_UNSUPPORTED status=404 server=http://127.0.0.1:" + port}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        mount_ntfy(prefix, std::string("\"token\": \"") + token + "\", \"old\": " + (c.old ? "true" : "false"));
        const TestFolders folders;
        MemorySettingsStore store;
        store.reg_set("PushUrl", base_ + prefix + topic);
        store.reg_set("PushToken", token);
        VirtualUiLoop ui;
        const std::string fingerprint = sha256_hex("Liste mit Abfahrt 07:15 " + run_);
        {
            PhoneAckWatch watch(ui, poster_, store, run_now);
            PushMessage message = notices_message("abfahrt-0715", "Abfahrt 07:15 entf\xC3\xA4llt",
                                                  "Die Abfahrt um 07:15 Uhr entf\xC3\xA4llt.");
            watch.prepare(message, fingerprint);
            // An older server takes the message all the same, without the sequence id.
            const Json kept = publish(prefix, store, message);
            EXPECT_EQ(json_optional_text(kept, "sequence_id"),
                      c.old ? std::nullopt : std::optional<std::string>(phone_ack_sequence_id(fingerprint)));
        }

        // The program's clear request, sent as it is.
        const PushSetup setup = read_push_setup(store);
        const HttpPostResponse response = poster_->post(push_clear_request(setup.target, fingerprint), 10);
        EXPECT_EQ(response.status, c.status) << response.body;
        EXPECT_EQ(is_push_clear_unsupported(response.status), c.old);
        std::vector<Seen> seen = ntfy_log(prefix);
        ASSERT_EQ(seen.size(), 2u);
        const Seen& clear = seen[1];
        EXPECT_EQ(clear.method, "PUT");
        EXPECT_EQ(clear.target, prefix + topic + "/quarn-" + fingerprint.substr(0, 32) + "/clear");
        EXPECT_EQ(clear.authorization, "Bearer " + token);
        const std::optional<Json> answer = parse_json(clear.answer);
        ASSERT_TRUE(answer && answer->is_object()) << clear.answer;
        if (c.old) {
            EXPECT_EQ(answer->at("code").get<int>(), 40401);
        } else {
            EXPECT_EQ(json_text(*answer, "event"), "message_clear");
            EXPECT_EQ(json_text(*answer, "topic"), topic);
            EXPECT_EQ(json_text(*answer, "sequence_id"), phone_ack_sequence_id(fingerprint));
        }

        // The watch of a new start acknowledges three times: an older server is asked once.
        PhoneAckWatch watch(ui, poster_, store, run_now);
        watch.clear_on_phone(fingerprint);
        ui.run_pending();
        watch.clear_on_phone(sha256_hex("zweite Liste " + run_));
        watch.clear_on_phone(sha256_hex("dritte Liste " + run_));
        ui.run_pending();
        EXPECT_EQ(watch.clear_unsupported(), c.old);
        EXPECT_EQ(logged_events("PUSH_CLEAR"), c.logged);
        seen = ntfy_log(prefix);
        EXPECT_EQ(seen.size(), c.old ? 3u : 5u);
        for (std::size_t i = 2; i < seen.size(); ++i) {
            EXPECT_EQ(seen[i].method, "PUT");
            EXPECT_EQ(seen[i].status, c.status);
        }
    }
}

}  // namespace
}  // namespace quarn
