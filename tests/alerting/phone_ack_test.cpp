// Acknowledge anywhere: the "Gelesen" button in the ntfy message (its JSON read back, credentials
// only as configured and never in the queue document), the acknowledgement topic named after the
// secret, the poll answers of a real ntfy server, polling on the virtual clock only while a change
// waits, the matching of an acknowledgement to the change watched, and the clear request with an
// older server that does not know it.

#include "alerting/phone_ack.h"

#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "alerting/push_delivery.h"
#include "alerting/push_queue.h"
#include "common/base64.h"
#include "common/error.h"
#include "common/json.h"
#include "common/sha256.h"
#include "storage/data_folder_fixture.h"
#include "storage/paths.h"
#include "support/virtual_ui_loop.h"

namespace quarn {
namespace {

using quarn::testing::logged_events;
using quarn::testing::read_bytes;
using quarn::testing::TestFolders;
using quarn::testing::VirtualUiLoop;
using namespace std::chrono_literals;

// A self-hosted server under a path, with a user and password and a token in the query.
const std::string PUSH_URL = "http://nutzer:geheim-pw@127.0.0.1:9/ntfy/quarn-thema?auth=tk_geheim_0815";
const std::string SERVER = "http://127.0.0.1:9/ntfy/";
const std::string QUERY = "auth=tk_geheim_0815";
const std::string BASIC = "Basic " + base64_encode("nutzer:geheim-pw");
const std::string SECRET = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
// Worked out once by hand (SHA-256 of "quarn ack topic\n" and the secret): the phones hold
// buttons with this address, so it must never change for a given secret.
const std::string ACK_TOPIC = "quarn-ack-46e823d2f44fd6bcc232e656edefa2e58fe36995";
// The virtual clock's start on the wall clock: 2026-05-25 08:00:00 UTC.
const std::chrono::system_clock::time_point START{std::chrono::seconds(1779696000)};
const std::string FIRST_SINCE = std::to_string(1779696000 - 600);

const std::string FP_A = sha256_hex("Liste A");
const std::string FP_B = sha256_hex("Liste B");
const std::string FP_C = sha256_hex("Liste C");

// One line of a poll answer as ntfy writes it.
std::string ntfy_line(const std::string& id, const std::string& message, const std::string& event = "message") {
    Json line = Json::object();
    line["id"] = id;
    line["time"] = 1779696100;
    if (event == "message") line["expires"] = 1779739300;
    line["event"] = event;
    line["topic"] = ACK_TOPIC;
    if (!message.empty()) line["message"] = message;
    return line.dump() + "\n";
}

std::string ack_line(const std::string& id, const std::string& fingerprint) {
    return ntfy_line(id, "ack " + fingerprint);
}

// Answers every request with `answer` (a status and a body; status 0 raises a transport error
// that quotes the whole address, as WinHTTP's texts may). Records the requests and when (on the
// virtual clock, in seconds) they were made.
class FakeNtfy : public HttpPoster {
public:
    explicit FakeNtfy(const VirtualUiLoop& ui) : ui_(ui) {}
    HttpPostResponse post(const HttpPostRequest& request, int) override {
        const std::lock_guard lock(mutex_);
        requests.push_back(request);
        seconds.push_back(std::chrono::duration_cast<std::chrono::seconds>(ui_.now()).count());
        HttpPostResponse response = answers.empty() ? fallback : answers.front();
        if (!answers.empty()) answers.pop_front();
        if (response.status == 0) throw Error("ConnectionError", "Keine Verbindung zu " + request.url);
        return response;
    }

    std::deque<HttpPostResponse> answers;
    HttpPostResponse fallback{200, ""};
    std::vector<HttpPostRequest> requests;
    std::vector<long long> seconds;

private:
    const VirtualUiLoop& ui_;
    std::mutex mutex_;
};

class PhoneAckTest : public ::testing::Test {
protected:
    void SetUp() override {
        store_.reg_set("PushUrl", PUSH_URL);
        store_.reg_set("PushAckSecret", SECRET);
    }

    // Threads run at once, or when the test says so (deferred).
    std::unique_ptr<PhoneAckWatch> make(bool deferred = false) {
        auto watch = std::make_unique<PhoneAckWatch>(
            ui_, ntfy_, store_,
            [this, deferred](std::string, std::function<void()> work) {
                if (deferred) {
                    threads_.push_back(std::move(work));
                } else {
                    work();
                }
            },
            [this] { return START + ui_.now(); }, [this](std::size_t n) { return random_(n); });
        watch->on_acknowledged = [this](const std::string& fingerprint) { acknowledged_.push_back(fingerprint); };
        return watch;
    }

    std::string poll_url(const std::string& since) const {
        return SERVER + ACK_TOPIC + "/json?" + QUERY + "&poll=1&since=" + since;
    }

    TestFolders folders_;
    VirtualUiLoop ui_;
    std::shared_ptr<FakeNtfy> ntfy_ = std::make_shared<FakeNtfy>(ui_);
    MemorySettingsStore store_;
    std::vector<std::function<void()>> threads_;
    std::vector<std::string> acknowledged_;
    std::function<std::string(std::size_t)> random_ = [](std::size_t n) { return std::string(n, '\x5A'); };
};

using Headers = std::vector<std::pair<std::string, std::string>>;

// --- The secret and the names derived from it --------------------------------------------------

TEST(PhoneAckNames, TheTopicDependsOnTheSecretAlone) {
    EXPECT_EQ(phone_ack_topic(SECRET), ACK_TOPIC);
    std::set<std::string> topics;
    const std::string secrets[] = {SECRET, std::string(64, '0'), std::string(64, 'f'), sha256_hex("x"), sha256_hex("y")};
    for (const auto& secret : secrets) {
        SCOPED_TRACE(secret);
        const std::string topic = phone_ack_topic(secret);
        EXPECT_EQ(topic, phone_ack_topic(secret));  // stable
        EXPECT_TRUE(is_ntfy_topic(topic));
        EXPECT_TRUE(topic.starts_with("quarn-ack-"));
        EXPECT_EQ(topic.size(), 50u);
        EXPECT_EQ(topic.find(secret.substr(0, 8)), std::string::npos);  // the secret does not show
        topics.insert(topic);
    }
    EXPECT_EQ(topics.size(), std::size(secrets));

    EXPECT_EQ(phone_ack_sequence_id(FP_A), "quarn-" + FP_A.substr(0, 32));
    EXPECT_TRUE(is_ntfy_topic(phone_ack_sequence_id(FP_A)));  // ntfy takes a sequence id like a topic
    EXPECT_EQ(phone_ack_body(FP_A), "ack " + FP_A);
}

TEST(PhoneAckNames, OnlyAWholeHexSecretIsOne) {
    const struct {
        const char* name;
        std::optional<RegistryData> data;
        std::uint32_t type;
        std::optional<std::string> expected;
    } cases[] = {
        {"missing", std::nullopt, REG_TYPE_SZ, std::nullopt},
        {"as made", RegistryData(SECRET), REG_TYPE_SZ, SECRET},
        {"upper case", RegistryData(std::string("0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF")),
         REG_TYPE_SZ, SECRET},
        {"too short", RegistryData(SECRET.substr(1)), REG_TYPE_SZ, std::nullopt},
        {"not hex", RegistryData(std::string(64, 'g')), REG_TYPE_SZ, std::nullopt},
        {"blanks around", RegistryData(" " + SECRET), REG_TYPE_SZ, std::nullopt},
        {"a number", RegistryData(std::int64_t{12345}), REG_TYPE_DWORD, std::nullopt},
        {"expandable text", RegistryData(SECRET), REG_TYPE_EXPAND_SZ, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MemorySettingsStore store;
        if (c.data) {
            ASSERT_TRUE(store.reg_set("PushAckSecret", *c.data, c.type));
        }
        EXPECT_EQ(read_phone_ack_secret(store), c.expected);
    }
}

// --- Poll answers -------------------------------------------------------------------------------

TEST(PhoneAckAnswer, RealNtfyLinesGarbageAndSeveralAcknowledgements) {
    const std::string upper = "ack " + std::string(FP_B.size(), 'A');
    const struct {
        const char* name;
        std::string text;
        std::vector<std::string> fingerprints;
        std::string last_id;
    } cases[] = {
        {"empty answer", "", {}, ""},
        {"one acknowledgement", ack_line("k3cA0mXo9Qz1", FP_A), {FP_A}, "k3cA0mXo9Qz1"},
        {"open, keepalive and poll_request are no messages",
         ntfy_line("SLiKI64DOtaa", "", "open") + ntfy_line("DGUDShMCscbb", "", "keepalive") +
             ntfy_line("PollReq00001", "ack " + FP_A, "poll_request"),
         {},
         ""},
        {"clear and delete events of newer servers",
         ntfy_line("Clear0000001", "ack " + FP_A, "message_clear") + ntfy_line("Delete000001", "", "message_delete"),
         {},
         ""},
        {"other texts move the cursor but acknowledge nothing",
         ntfy_line("Other0000001", "Hallo") + ntfy_line("Other0000002", "ack 1234") +
             ntfy_line("Other0000003", "ack " + FP_A + "x") + ntfy_line("Other0000004", "ACK " + FP_A),
         {},
         "Other0000004"},
        {"several at once, repeated, with blanks and in upper case",
         ack_line("Msg000000001", FP_A) + ntfy_line("Msg000000002", "  ack  " + FP_B + " \n") +
             ack_line("Msg000000003", FP_A) + ntfy_line("Msg000000004", upper),
         {FP_A, FP_B, std::string(64, 'a')},
         "Msg000000004"},
        {"garbage lines are skipped, CR LF too",
         "not json\n{\"id\":\"Broken\n[1,2]\n\"ack\"\n{}\r\n" + ack_line("Good00000001", FP_C) + "\xFF\xFE{}\n" +
             "{\"event\":\"message\",\"message\":7,\"id\":\"Num000000001\"}\r\n",
         {FP_C},
         "Num000000001"},
        {"an id that is no ntfy message id is never a cursor",
         ack_line("short", FP_A) + ack_line("has-a-dash-1", FP_B) + ack_line("123456789012345", FP_C),
         {FP_A, FP_B, FP_C},
         ""},
        {"an over-long line is skipped whole",
         ntfy_line("Long00000001", "ack " + FP_A + std::string(PHONE_ACK_MAX_LINE_BYTES, ' ')) + ack_line("Next00000001", FP_B),
         {FP_B},
         "Next00000001"},
        {"no line break at the end", ack_line("Last00000001", FP_A).substr(0, ack_line("Last00000001", FP_A).size() - 1),
         {FP_A},
         "Last00000001"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const PhoneAckAnswer answer = read_phone_ack_answer(c.text);
        EXPECT_EQ(answer.fingerprints, c.fingerprints);
        EXPECT_EQ(answer.last_id, c.last_id);
    }

    // A flood keeps to its bound.
    std::string flood;
    for (int i = 0; i < 200; ++i) flood += ack_line("Flood" + std::to_string(1000000 + i), sha256_hex(std::to_string(i)));
    EXPECT_EQ(read_phone_ack_answer(flood).fingerprints.size(), PHONE_ACK_MAX_FINGERPRINTS);
    EXPECT_EQ(read_phone_ack_answer(flood).last_id, "Flood1000199");
}

// --- The button ---------------------------------------------------------------------------------

TEST_F(PhoneAckTest, TheButtonReadsBackWithCredentialsOnlyWhenConfigured) {
    const struct {
        const char* name;
        std::string push_url;
        std::string token;
        std::string ack_url;
        std::optional<std::string> authorization;
    } cases[] = {
        {"open server", "https://127.0.0.1:8443/quarn-thema", "", "https://127.0.0.1:8443/" + ACK_TOPIC, std::nullopt},
        {"user and password, under a path, token in the query", PUSH_URL, "", SERVER + ACK_TOPIC + "?" + QUERY, BASIC},
        {"access token", "http://127.0.0.1:9/quarn-thema", "tk_zugang_4711", "http://127.0.0.1:9/" + ACK_TOPIC,
         "Bearer tk_zugang_4711"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        store_.reg_set("PushUrl", c.push_url);
        store_.reg_set("PushToken", c.token);
        auto watch = make();
        auto message = notices_push_message({NoticeItem{"12.03.2025", "07:15", "Fahrplan", "Sturm", "http://127.0.0.1:9/n/1", {}}},
                                            {std::nullopt}, {}, "2026-05-25 08:00:00", "http://127.0.0.1:9/liste");
        ASSERT_TRUE(message);
        watch->prepare(*message, FP_A);
        const HttpPostRequest request = push_request(*message, read_push_setup(store_).target);
        const auto body = parse_json(request.body);
        ASSERT_TRUE(body) << request.body;
        EXPECT_EQ((*body)["sequence_id"], "quarn-" + FP_A.substr(0, 32));
        ASSERT_EQ((*body)["actions"].size(), 2u);
        EXPECT_EQ((*body)["actions"][0]["action"], "view");
        EXPECT_FALSE((*body)["actions"][0].contains("headers"));  // only the button carries credentials

        Json expected = Json::object();
        expected["action"] = "http";
        expected["label"] = "Gelesen";
        expected["url"] = c.ack_url;
        expected["method"] = "POST";
        if (c.authorization) expected["headers"] = Json{{"Authorization", *c.authorization}};
        expected["body"] = "ack " + FP_A;
        expected["clear"] = true;
        EXPECT_EQ((*body)["actions"][1].dump(), expected.dump());  // the exact fields, in order
        const Headers headers = c.authorization ? Headers{{"Authorization", *c.authorization}} : Headers{};
        EXPECT_EQ(request.headers, headers);
    }
    // An "http" action with an address of its own goes as it is, and never with the credentials.
    PushMessage other = test_push_message("jetzt");
    other.actions.push_back(PushAction{"http", "Anders", "http://127.0.0.1:9/hook", "PUT", "x", false});
    const auto body = parse_json(push_request(other, read_push_setup(store_).target).body);
    ASSERT_TRUE(body);
    EXPECT_EQ((*body)["actions"][0].dump(),
              R"({"action":"http","label":"Anders","url":"http://127.0.0.1:9/hook","method":"PUT","body":"x","clear":false})");
}

TEST_F(PhoneAckTest, NoButtonWithoutSecretOrNtfyNothingAtAllWithoutNtfy) {
    auto watch = make();
    const auto fresh = [] {
        PushMessage message = test_push_message("2026-05-25 08:00:00");
        message.event = PushEvent::notices;
        return message;
    };
    // The secret cannot be made: the sequence id still goes, the button does not, logged once.
    store_.reg_delete("PushAckSecret");
    random_ = [](std::size_t) -> std::string { throw Error("RandomError", "kein Zufall"); };
    for (int i = 0; i < 2; ++i) {
        PushMessage message = fresh();
        watch->prepare(message, FP_A);
        EXPECT_EQ(message.sequence_id, "quarn-" + FP_A.substr(0, 32));
        EXPECT_TRUE(message.actions.empty());
    }
    EXPECT_EQ(logged_events("PHONE_ACK_SECRET_FAILED"),
              std::vector<std::string>{"PHONE_ACK_SECRET_FAILED error=kein Zufall"});
    EXPECT_FALSE(store_.reg_get("PushAckSecret"));

    // A stored button whose secret is gone by the time it is sent is left out.
    PushMessage queued = fresh();
    queued.actions.push_back(PushAction{"http", "Gelesen", "", "POST", "ack " + FP_A, true});
    const auto sent = parse_json(push_request(queued, read_push_setup(store_).target).body);
    ASSERT_TRUE(sent);
    EXPECT_FALSE(sent->contains("actions"));

    // The JSON form, no PushUrl, an unusable one: nothing at all.
    const struct {
        const char* name;
        std::string url;
        std::string format;
    } cases[] = {{"json", "http://127.0.0.1:9/hook", "json"}, {"no PushUrl", "", ""}, {"not http", "ftp://127.0.0.1/t", ""}};
    random_ = [](std::size_t n) { return std::string(n, '\x01'); };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        store_.reg_set("PushUrl", c.url);
        store_.reg_set("PushFormat", c.format);
        PushMessage message = fresh();
        watch->prepare(message, FP_A);
        EXPECT_TRUE(message.sequence_id.empty());
        EXPECT_TRUE(message.actions.empty());
        EXPECT_FALSE(store_.reg_get("PushAckSecret"));
        watch->watch(FP_A);
        watch->clear_on_phone(FP_A);
        EXPECT_FALSE(watch->watching());
        ui_.advance(10min);
        EXPECT_TRUE(ntfy_->requests.empty());
    }
    // The JSON form never carries buttons or a sequence id, even when the message has them.
    store_.reg_set("PushUrl", "http://127.0.0.1:9/hook");
    store_.reg_set("PushFormat", "json");
    queued.sequence_id = "quarn-" + FP_A.substr(0, 32);
    const auto json = parse_json(push_request(queued, read_push_setup(store_).target).body);
    ASSERT_TRUE(json);
    EXPECT_FALSE(json->contains("actions"));
    EXPECT_FALSE(json->contains("sequence_id"));
}

TEST_F(PhoneAckTest, TheSecretIsMadeOnceAndKeptAsHex) {
    store_.reg_delete("PushAckSecret");
    int draws = 0;
    random_ = [&draws](std::size_t n) {
        ++draws;
        return std::string(n, '\xA7');
    };
    auto watch = make();
    for (int i = 0; i < 3; ++i) {
        PushMessage message = test_push_message("jetzt");
        watch->prepare(message, FP_A);
        ASSERT_EQ(message.actions.size(), 1u);
    }
    EXPECT_EQ(draws, 1);
    const auto stored = store_.reg_query("PushAckSecret");
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->type, REG_TYPE_SZ);
    std::string hex;
    for (int i = 0; i < 32; ++i) hex += "a7";
    EXPECT_EQ(std::get<std::string>(stored->data), hex);
    EXPECT_TRUE(logged_events("PHONE_ACK_SECRET_FAILED").empty());

    // A secret that cannot be written is no secret: no button.
    store_.reg_delete("PushAckSecret");
    store_.fail_writes_to("PushAckSecret");
    auto second = make();
    PushMessage message = test_push_message("jetzt");
    second->prepare(message, FP_A);
    EXPECT_TRUE(message.actions.empty());
    EXPECT_EQ(logged_events("PHONE_ACK_SECRET_FAILED").size(), 1u);
}

TEST_F(PhoneAckTest, TheQueueDocumentNeverHoldsACredentialOrTheAcknowledgementTopic) {
    store_.reg_set("PushToken", "tk_zugang_4711");
    auto watch = make();
    PushMessage message = test_push_message("2026-05-25 08:00:00");
    message.event = PushEvent::notices;
    watch->prepare(message, FP_A);
    const std::string direct = push_request(message, read_push_setup(store_).target).body;

    ntfy_->fallback = {503, ""};  // the server is down: the message waits in the document
    PushDelivery delivery(ui_, ntfy_, store_, [](std::string, std::function<void()> work) { work(); },
                          [this] { return START + ui_.now(); });
    delivery.send(message);
    ui_.run_pending();
    const std::string document = read_bytes(appdata_file(PUSH_QUEUE_FILE));
    ASSERT_FALSE(document.empty());
    for (const std::string& secret : {std::string("tk_zugang_4711"), std::string("geheim-pw"), std::string("tk_geheim_0815"),
                                     ACK_TOPIC, SECRET, std::string("Authorization"), std::string("Bearer")}) {
        EXPECT_EQ(document.find(secret), std::string::npos) << secret;
    }
    const PushQueueReading reading = read_push_queue(document);
    ASSERT_TRUE(reading.whole);
    ASSERT_EQ(reading.messages.size(), 1u);
    EXPECT_EQ(reading.messages[0].message.sequence_id, message.sequence_id);

    // Sent from the document (after a restart), the message is the same as sent at once.
    ntfy_->fallback = {200, ""};
    ui_.advance(1min);
    ASSERT_EQ(ntfy_->requests.size(), 2u);
    EXPECT_EQ(ntfy_->requests[1].body, direct);
    EXPECT_EQ(push_request(reading.messages[0].message, read_push_setup(store_).target).body, direct);
}

// --- Polling ------------------------------------------------------------------------------------

TEST_F(PhoneAckTest, PollsOnlyWhileAChangeWaitsAboutOnceAMinute) {
    auto watch = make(/*deferred=*/true);
    watch->watch(FP_A);
    watch->watch(FP_A);  // the same change again: still one poll a minute
    ui_.advance(59s);
    EXPECT_TRUE(threads_.empty());
    ui_.advance(1s);
    ASSERT_EQ(threads_.size(), 1u);

    // A slow answer: nothing more goes out while it is under way, the next a minute after it.
    ui_.advance(5min);
    EXPECT_EQ(threads_.size(), 1u);
    threads_.back()();
    ui_.run_pending();
    ui_.advance(1min);
    ASSERT_EQ(threads_.size(), 2u);
    threads_.back()();
    ui_.run_pending();
    EXPECT_EQ(ntfy_->seconds, (std::vector<long long>{6 * 60, 7 * 60}));

    const HttpPostRequest& poll = ntfy_->requests.front();
    EXPECT_EQ(poll.method, "GET");
    EXPECT_EQ(poll.url, poll_url(FIRST_SINCE));
    EXPECT_EQ(poll.headers, (Headers{{"Authorization", BASIC}}));
    EXPECT_TRUE(poll.body.empty());

    // Acknowledged at the PC: polling ends; an answer still under way changes nothing.
    ui_.advance(1min);
    ASSERT_EQ(threads_.size(), 3u);
    watch->stop();
    ntfy_->fallback = {200, ack_line("Late00000001", FP_A)};
    threads_.back()();
    ui_.advance(30min);
    EXPECT_EQ(threads_.size(), 3u);
    EXPECT_FALSE(watch->watching());
    EXPECT_TRUE(acknowledged_.empty());
}

TEST_F(PhoneAckTest, EachPollGoesOnFromTheLastMessageSeen) {
    auto watch = make();
    // A change found five minutes before the restart asks from then, less the slack.
    watch->watch(FP_A, START - 5min);
    ntfy_->answers = {{200, ""},
                      {200, ntfy_line("First0000001", "Hallo") + ntfy_line("Second000002", "ack 00")},
                      {200, ntfy_line("not-an-id", "Hallo")},
                      {0, ""}};
    ui_.advance(5min);
    const std::string from = std::to_string(1779696000 - 300 - 600);
    std::vector<std::string> urls;
    for (const auto& request : ntfy_->requests) urls.push_back(request.url);
    EXPECT_EQ(urls, (std::vector<std::string>{poll_url(from), poll_url(from), poll_url("Second000002"),
                                              poll_url("Second000002"), poll_url("Second000002")}));

    // The cursor stays for the next change; its start time never moves the cursor back.
    watch->stop();
    watch->watch(FP_B);
    ui_.advance(1min);
    EXPECT_EQ(ntfy_->requests.back().url, poll_url("Second000002"));
}

TEST_F(PhoneAckTest, OnlyAnAcknowledgementOfTheWatchedChangeSilences) {
    const struct {
        const char* name;
        std::string answer;
        bool acknowledged;
    } cases[] = {
        {"the current change", ack_line("Ack000000001", FP_A), true},
        {"an older change", ack_line("Ack000000001", FP_B), false},
        {"garbage", "{\"event\":\"message\",\"message\":\"ack \"}\nack " + FP_A + "\n" + ntfy_line("Ack000000001", FP_A),
         false},
        {"several at once, the current among them",
         ack_line("Ack000000001", FP_B) + ack_line("Ack000000002", FP_A) + ack_line("Ack000000003", FP_C), true},
        {"several at once, none of them current", ack_line("Ack000000001", FP_B) + ack_line("Ack000000002", FP_C),
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        acknowledged_.clear();
        ntfy_->requests.clear();
        auto watch = make();
        watch->watch(FP_A);
        ntfy_->answers = {{200, c.answer}};
        ui_.advance(1min);
        if (c.acknowledged) {
            EXPECT_EQ(acknowledged_, std::vector<std::string>{FP_A});
            EXPECT_FALSE(watch->watching());
            ui_.advance(10min);
            EXPECT_EQ(ntfy_->requests.size(), 1u);  // polling has ended
        } else {
            EXPECT_TRUE(acknowledged_.empty());
            EXPECT_TRUE(watch->watching());
            ui_.advance(1min);
            EXPECT_EQ(ntfy_->requests.size(), 2u);
        }
    }
}

TEST_F(PhoneAckTest, AnAcknowledgementOfAnOlderChangeDoesNotSilenceANewerOne) {
    auto watch = make();
    watch->watch(FP_A);
    ui_.advance(1min);
    watch->watch(FP_B);  // the list changed again before anyone looked
    ntfy_->answers = {{200, ack_line("Ack000000001", FP_A)}, {200, ""}, {200, ack_line("Ack000000002", FP_B)}};
    ui_.advance(2min);
    EXPECT_TRUE(acknowledged_.empty());
    EXPECT_EQ(watch->watched(), FP_B);
    ui_.advance(1min);
    EXPECT_EQ(acknowledged_, std::vector<std::string>{FP_B});
}

TEST_F(PhoneAckTest, AFailedPollIsLoggedOncePerChangeMasked) {
    auto watch = make();
    watch->watch(FP_A);
    // The transport quotes the whole address; a server echoes the path and the header.
    ntfy_->answers = {{0, ""}, {502, "Bad Gateway: /ntfy/" + ACK_TOPIC + "/json " + BASIC}, {0, ""}};
    ui_.advance(3min);
    EXPECT_EQ(ntfy_->requests.size(), 3u);
    auto failed = logged_events("PHONE_ACK_POLL_FAILED");
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0], "PHONE_ACK_POLL_FAILED error=Keine Verbindung zu http://127.0.0.1:9");

    watch->stop();
    watch->watch(FP_B);
    ntfy_->answers = {{502, "Bad Gateway: /ntfy/" + ACK_TOPIC + "/json " + BASIC}};
    ui_.advance(2min);
    failed = logged_events("PHONE_ACK_POLL_FAILED");
    ASSERT_EQ(failed.size(), 2u);
    for (const std::string& secret : {ACK_TOPIC, std::string("geheim"), std::string("tk_"), BASIC.substr(6), std::string("quarn-thema")}) {
        EXPECT_EQ(failed[1].find(secret), std::string::npos) << failed[1];
    }
    EXPECT_TRUE(failed[1].starts_with("PHONE_ACK_POLL_FAILED error=HTTP-Status 502: Bad Gateway: ")) << failed[1];
    EXPECT_TRUE(acknowledged_.empty());
}

TEST_F(PhoneAckTest, NoPollWithoutASecretAndNoAnswerAfterTheWatchIsGone) {
    store_.reg_delete("PushAckSecret");
    auto watch = make(/*deferred=*/true);
    watch->watch(FP_A);  // nobody could have acknowledged: there is no button
    EXPECT_FALSE(watch->watching());
    ui_.advance(5min);
    EXPECT_TRUE(threads_.empty());

    store_.reg_set("PushAckSecret", SECRET);
    watch->watch(FP_A);
    ui_.advance(1min);
    ASSERT_EQ(threads_.size(), 1u);
    watch.reset();
    ntfy_->fallback = {200, ack_line("Ack000000001", FP_A)};
    threads_.back()();
    ui_.run_pending();
    EXPECT_TRUE(acknowledged_.empty());
}

// --- Clearing the phone's notification -----------------------------------------------------------

TEST_F(PhoneAckTest, ClearRefusedByAnOlderServerIsLoggedOnceAndNotTriedAgain) {
    const struct {
        int status;  // 0: no answer at all
        std::string logged;
        bool tried_again;
    } cases[] = {
        {200, "PUSH_CLEARED status=200", true},
        {404, "PUSH_CLEAR_UNSUPPORTED status=404 server=http://127.0.0.1:9", false},
        {405, "PUSH_CLEAR_UNSUPPORTED status=405 server=http://127.0.0.1:9", false},
        {400, "PUSH_CLEAR_UNSUPPORTED status=400 server=http://127.0.0.1:9", false},
        {501, "PUSH_CLEAR_UNSUPPORTED status=501 server=http://127.0.0.1:9", false},
        {403, "PUSH_CLEAR_FAILED error=HTTP-Status 403", true},
        {500, "PUSH_CLEAR_FAILED error=HTTP-Status 500", true},
        {0, "PUSH_CLEAR_FAILED error=Keine Verbindung zu http://127.0.0.1:9", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        const TestFolders folders;  // a log of its own
        ntfy_->requests.clear();
        auto watch = make();  // a new start
        ntfy_->fallback = {c.status, ""};
        watch->clear_on_phone(FP_A);
        watch->clear_on_phone(FP_B);
        ui_.run_pending();
        ASSERT_FALSE(ntfy_->requests.empty());
        const HttpPostRequest& clear = ntfy_->requests.front();
        EXPECT_EQ(clear.method, "PUT");
        EXPECT_EQ(clear.url, SERVER + "quarn-thema/quarn-" + FP_A.substr(0, 32) + "/clear?" + QUERY);
        EXPECT_EQ(clear.headers, (Headers{{"Authorization", BASIC}}));
        // Both were under way before the first answer came: both went out.
        EXPECT_EQ(ntfy_->requests.size(), 2u);
        watch->clear_on_phone(FP_C);
        ui_.run_pending();
        EXPECT_EQ(ntfy_->requests.size(), c.tried_again ? 3u : 2u);
        const auto logged = logged_events("PUSH_CLEAR");
        ASSERT_FALSE(logged.empty());
        EXPECT_EQ(logged.front(), c.logged);
        EXPECT_EQ(logged.size(), c.tried_again ? 3u : 1u);
    }
}

}  // namespace
}  // namespace quarn
