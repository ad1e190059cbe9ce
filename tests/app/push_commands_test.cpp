// The controller's push messages over real check passes against a fake site: what each pass sends
// (new, changed, withdrawn, nothing for a first pass or a reordering), the failing-site episode and
// its recovery, nothing at all without PushUrl, and the address never shown whole anywhere.

#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/error_report.h"
#include "alerting/phone_ack.h"
#include "app/quarn_tray_app.h"
#include "common/error.h"
#include "common/json.h"
#include "storage/data_folder_fixture.h"
#include "support/controller_fakes.h"
#include "support/virtual_ui_loop.h"

namespace quarn {
namespace {

using namespace quarn::testing;

#define UE "\xC3\xBC"
#define AE "\xC3\xA4"

const std::string BASE = "http://127.0.0.1:9";
const std::string LIST_URL = BASE + "/news-service/aktuelle-meldungen";
const std::string PUSH_URL = BASE + "/geheimes-thema-4711?auth=tk_geheim_0815";

bool no_secret_in(std::string_view text) {
    return text.find("geheimes-thema") == std::string_view::npos && text.find("tk_geheim") == std::string_view::npos;
}

struct SiteNotice {
    int id;
    std::string date;
    std::string title;
    std::string detail;
};

// The ferry site: a list page of `notices` and one detail page each, in the shared fake.
void set_site(FakeHttp& http, const std::vector<SiteNotice>& notices) {
    std::string list = "<html><body>";
    for (const auto& n : notices) {
        const std::string path = "/n/" + std::to_string(n.id);
        list += "<div class=\"news-item-wrap\"><div class=\"date\"><span>" + n.date +
                "</span><span class=\"d-none\">07:00</span></div><div class=\"title\">Fahrplan</div>"
                "<h2 class=\"mainline\"><a href=\"" + path + "\">" + n.title + "</a></h2></div>";
        http.set_page(BASE + path, "<p>Zur" UE "ck zum Ticker</p><p>" + n.detail + "</p><p>Zur" UE "ck zum Ticker</p>");
    }
    http.set_page(LIST_URL, list + "</body></html>");
}

// Records every push; answers with the scripted statuses (0: a transport error naming the address).
class RecordingPoster : public HttpPoster {
public:
    HttpPostResponse post(const HttpPostRequest& request, int) override {
        requests.push_back(request);
        if (request.method == "GET") return {200, poll_answer};
        const int status = script.empty() ? 200 : script.front();
        if (!script.empty()) script.pop_front();
        if (status == 0) throw Error("ConnectionError", "Zeit" UE "berschreitung bei " + request.url);
        return {status, ""};
    }
    Json body(std::size_t i) const { return *parse_json(requests.at(i).body); }

    // Of the requests, "METHOD url" each.
    std::vector<std::string> lines() const {
        std::vector<std::string> found;
        for (const auto& request : requests) found.push_back(request.method + " " + request.url);
        return found;
    }

    std::vector<HttpPostRequest> requests;
    std::deque<int> script;
    std::string poll_answer;  // what a GET (an ntfy poll) gets
};

class PushCommandsTest : public ::testing::Test {
protected:
    void SetUp() override {
        point_every_address_at(store_, BASE + "/site/");
        store_.reg_set("BaseUrl", BASE);
        store_.reg_set("ListUrl", LIST_URL);
        store_.reg_set("PushFormat", "json");
        site_.set_missing_is_not_found(true);
    }
    void start() {
        AppSeams seams = fakes_.main_view().build();
        seams.http_poster = poster_;
        app_ = std::make_unique<QuarnTrayApp>(std::move(seams));
        app_->status_text.subscribe([this](const std::string& text) { statuses_.push_back(text); });
    }
    // One check pass, its outcome handled and its push attempted.
    void pass() {
        app_->check_now("manual");
        ui_.run_pending();
    }
    std::vector<std::string> kinds(std::size_t request) const {
        std::vector<std::string> found;
        const Json body = poster_->body(request);
        for (const auto& n : body["notices"]) found.push_back(n["kind"].get<std::string>() + ":" + n["title"].get<std::string>());
        return found;
    }

    TestFolders folders_;
    VirtualUiLoop ui_;
    FakeHttp site_;
    MemorySettingsStore store_;
    ControllerSeams fakes_{ui_, site_, store_};
    std::shared_ptr<RecordingPoster> poster_ = std::make_shared<RecordingPoster>();
    std::unique_ptr<QuarnTrayApp> app_;
    std::vector<std::string> statuses_;
};

TEST_F(PushCommandsTest, EachPassSendsWhatActuallyHappened) {
    store_.reg_set("PushUrl", PUSH_URL);
    store_.reg_set("SoundEnabled", 0, REG_TYPE_DWORD);  // sent with the sound off as well
    start();
    set_site(site_, {{1, "12.03.2025", "Sturm", "Abfahrt 8 Uhr"}, {2, "12.03.2025", "Nebel", "Sicht schlecht"},
               {3, "12.03.2025", "Baustelle", "Anleger 2"}});
    pass();  // the first pass has nothing to compare with
    EXPECT_TRUE(poster_->requests.empty());

    // Sturm moved a day and changed its text, Nebel is gone from the middle, Eis is new.
    set_site(site_, {{4, "12.03.2025", "Eis", "Eisgang"}, {1, "13.03.2025", "Sturm", "Abfahrt 9 Uhr"},
               {3, "12.03.2025", "Baustelle", "Anleger 2"}});
    pass();
    ASSERT_EQ(poster_->requests.size(), 1u);
    EXPECT_EQ(poster_->requests[0].url, PUSH_URL);
    Json body = poster_->body(0);
    EXPECT_EQ(body["event"], "notices");
    EXPECT_EQ(body["title"], "1 neue, 1 ge" AE "nderte QUARN-Meldung");
    EXPECT_EQ(body["checked_at"], app_->last_checked.get());
    // The list is newest first: Sturm moved before Eis.
    EXPECT_EQ(kinds(0), (std::vector<std::string>{"changed:Sturm", "new:Eis", "withdrawn:Nebel"}));
    EXPECT_EQ(body["notices"][0]["changes"],
              Json::array({"Datum: 12.03.2025 -> 13.03.2025", "- Abfahrt 8 Uhr", "+ Abfahrt 9 Uhr"}));
    EXPECT_EQ(body["notices"][0]["url"], BASE + "/n/1");
    // The new notice tells its text.
    EXPECT_NE(body["message"].get<std::string>().find("Neu: Eis\n12.03.2025 07:00 | Fahrplan\nEisgang"), std::string::npos)
        << body["message"];

    // A mere reordering changes the list but sends nothing; neither does the unchanged pass after
    // it, which signals the still unacknowledged change again (a reminder).
    set_site(site_, {{1, "13.03.2025", "Sturm", "Abfahrt 9 Uhr"}, {3, "12.03.2025", "Baustelle", "Anleger 2"},
               {4, "12.03.2025", "Eis", "Eisgang"}});
    pass();
    pass();
    EXPECT_EQ(poster_->requests.size(), 1u);

    // A new notice at the top pushes the last one off the page: it moved on, nothing is withdrawn.
    set_site(site_, {{5, "14.03.2025", "Wind", "Sturmwarnung"}, {1, "13.03.2025", "Sturm", "Abfahrt 9 Uhr"},
               {3, "12.03.2025", "Baustelle", "Anleger 2"}});
    pass();
    ASSERT_EQ(poster_->requests.size(), 2u);
    EXPECT_EQ(poster_->body(1)["title"], "Neue QUARN-Meldung");
    EXPECT_EQ(kinds(1), (std::vector<std::string>{"new:Wind"}));

    // Gone with nothing new: withdrawn.
    set_site(site_, {{5, "14.03.2025", "Wind", "Sturmwarnung"}});
    pass();
    ASSERT_EQ(poster_->requests.size(), 3u);
    EXPECT_EQ(poster_->body(2)["title"], "2 QUARN-Meldungen zur" UE "ckgezogen");
    EXPECT_EQ(kinds(2), (std::vector<std::string>{"withdrawn:Sturm", "withdrawn:Baustelle"}));
    EXPECT_EQ(logged_events("PUSH_SENT"), std::vector<std::string>(3, "PUSH_SENT event=notices status=200"));
}

TEST_F(PushCommandsTest, FailingSiteAndRecoveryAsTheTrayTellsThem) {
    store_.reg_set("PushUrl", PUSH_URL);
    store_.reg_set("PushFormat", "ntfy");
    store_.reg_set("FailureNoticeAfter", 2, REG_TYPE_DWORD);
    start();
    set_site(site_, {{1, "12.03.2025", "Sturm", "Abfahrt 8 Uhr"}});
    pass();
    site_.set_down(true);
    pass();
    EXPECT_TRUE(poster_->requests.empty());  // a shorter run of failures is no episode
    pass();
    pass();  // the episode is told once
    ASSERT_EQ(poster_->requests.size(), 1u);
    EXPECT_EQ(poster_->requests[0].url, BASE + "/?auth=tk_geheim_0815");
    Json failing = poster_->body(0);
    EXPECT_EQ(failing["topic"], "geheimes-thema-4711");
    EXPECT_EQ(failing["title"], "QUARN-Seite nicht erreichbar");
    EXPECT_TRUE(failing["message"].get<std::string>().starts_with("Seit ")) << failing["message"];
    EXPECT_NE(failing["message"].get<std::string>().find("HTTP-Status 500"), std::string::npos);
    EXPECT_EQ(failing["click"], LIST_URL);
    EXPECT_EQ(failing["tags"], Json::array({"warning"}));

    site_.set_down(false);
    pass();
    ASSERT_EQ(poster_->requests.size(), 2u);
    EXPECT_EQ(poster_->body(1)["title"], "QUARN-Seite wieder erreichbar");
    EXPECT_EQ(poster_->body(1)["message"], "Letzte Pr" UE "fung: " + app_->last_checked.get());
    EXPECT_EQ(logged_events("PUSH_SENT"),
              (std::vector<std::string>{"PUSH_SENT event=failing status=200", "PUSH_SENT event=recovered status=200"}));
}

TEST_F(PushCommandsTest, WithoutPushUrlNothingIsSentOrLogged) {
    store_.reg_set("FailureNoticeAfter", 1, REG_TYPE_DWORD);
    start();
    set_site(site_, {{1, "12.03.2025", "Sturm", "a"}});
    pass();
    set_site(site_, {{2, "12.03.2025", "Nebel", "b"}});
    pass();
    site_.set_down(true);
    pass();
    site_.set_down(false);
    pass();
    EXPECT_TRUE(poster_->requests.empty());
    EXPECT_TRUE(logged_events("PUSH_").empty());
    // The check passes and the watch went on as always.
    EXPECT_EQ(logged_events("CHECK_FAILING").size(), 1u);
    EXPECT_EQ(logged_events("CHECK_RECOVERED").size(), 1u);
}

TEST_F(PushCommandsTest, TheAddressIsNeverShownWhole) {
    store_.reg_set("PushUrl", PUSH_URL);
    store_.reg_set("PushToken", "tk_geheim_4242");
    store_.reg_set("PushAckSecret", std::string(64, 'b'));
    poster_->script = {0, 0, 0};
    start();
    set_site(site_, {{1, "12.03.2025", "Sturm", "a"}});
    pass();
    set_site(site_, {{2, "12.03.2025", "Nebel", "b"}});
    pass();
    ui_.advance(std::chrono::minutes(6));
    ASSERT_EQ(poster_->requests.size(), 3u);
    for (const auto& request : poster_->requests) {
        EXPECT_EQ(request.headers, (std::vector<std::pair<std::string, std::string>>{{"Authorization", "Bearer tk_geheim_4242"}}));
    }

    // The log: every line, the failures' errors included.
    const auto failed = logged_events("PUSH_FAILED");
    ASSERT_EQ(failed.size(), 3u);
    EXPECT_EQ(failed[0], "PUSH_FAILED event=notices attempt=1 error=Zeit" UE "berschreitung bei " + BASE);
    EXPECT_TRUE(logged_events("PUSH_GIVEN_UP").empty());  // retried until delivered or a day old
    for (const auto& line : logged_events()) EXPECT_TRUE(no_secret_in(line)) << line;
    // The status line.
    for (const auto& status : statuses_) EXPECT_TRUE(no_secret_in(status)) << status;
    // The box of the test message.
    RecordingPoster refusing;
    refusing.script = {0};
    const PushTestResult box = run_push_test(store_, refusing);
    EXPECT_EQ(box.text, "Testnachricht konnte nicht gesendet werden: Zeit" UE "berschreitung bei " + BASE +
                            "\n\nHinweis: Die Adresse beginnt mit http://, die Verbindung ist unverschl" UE
                            "sselt: die Adresse, die Zugangsdaten und die Nachrichten sind unterwegs lesbar.");
    // The error report's registry report.
    ErrorReportInputs inputs;
    inputs.settings = &store_;
    inputs.autostart_diagnostics = Json::object();
    const Json report = *parse_json(registry_report_text(inputs, "2026-12-15 08:00:00"));
    EXPECT_EQ(report["values"]["PushUrl"], BASE);
    EXPECT_EQ(report["values"]["PushFormat"], "json");
    EXPECT_EQ(report["values"]["PushToken"], "(verborgen)");
    EXPECT_EQ(report["values"]["PushAckSecret"], "(verborgen)");
    const struct {
        RegistryData data;
        std::uint32_t type;
        const char* shown;
    } stored[] = {
        {std::string("ftp://127.0.0.1/geheimes-thema"), REG_TYPE_SZ, "(keine http- oder https-Adresse)"},
        {std::string(""), REG_TYPE_SZ, ""},
        {RegistryBytes{'t', 'k', '_', 'g', 'e', 'h', 'e', 'i', 'm'}, REG_TYPE_BINARY, "(keine http- oder https-Adresse)"},
    };
    for (const auto& s : stored) {
        SCOPED_TRACE(s.shown);
        store_.reg_set("PushUrl", s.data, s.type);
        const Json again = *parse_json(registry_report_text(inputs, "2026-12-15 08:00:00"));
        EXPECT_EQ(again["values"]["PushUrl"], s.shown);
    }
}


TEST_F(PushCommandsTest, GelesenOnThePhoneSilencesThePcAndThePcTakesTheNotificationBack) {
    const std::string server = BASE + "/ntfy/";
    store_.reg_set("PushUrl", server + "alerts");
    store_.reg_set("PushFormat", "ntfy");
    start();  // no secret yet: the first message that needs one makes it
    const auto fingerprint = [this] {
        return app_->state.read([](const StateDocument& document) { return json_text(document, "fingerprint"); });
    };
    const auto ack_line = [](const std::string& id, const std::string& fp) {
        return R"({"id":")" + id + R"(","time":1766000000,"event":"message","topic":"t","message":"ack )" + fp + "\"}\n";
    };
    set_site(site_, {{1, "12.03.2025", "Sturm", "Abfahrt 8 Uhr"}});
    pass();
    const std::string first = fingerprint();
    app_->show_window();  // the first list acknowledged at the PC
    poster_->requests.clear();

    set_site(site_, {{2, "13.03.2025", "Nebel", "Die 07:15-Fahrt entf" AE "llt."}, {1, "12.03.2025", "Sturm", "Abfahrt 8 Uhr"}});
    pass();
    const std::string second = fingerprint();
    const auto stored = store_.reg_get("PushAckSecret");
    ASSERT_TRUE(stored && std::holds_alternative<std::string>(*stored));
    const std::string secret = std::get<std::string>(*stored);
    EXPECT_EQ(secret.size(), 64u);
    ASSERT_EQ(poster_->lines(), std::vector<std::string>{"POST " + server});
    const Json body = poster_->body(0);
    EXPECT_EQ(body["sequence_id"], phone_ack_sequence_id(second));
    ASSERT_EQ(body["actions"].size(), 2u);
    EXPECT_EQ(body["actions"][1], (Json{{"action", "http"}, {"label", "Gelesen"},
                                        {"url", server + phone_ack_topic(secret)}, {"method", "POST"},
                                        {"body", "ack " + second}, {"clear", true}}));
    EXPECT_TRUE(app_->blinking);

    // A minute later the acknowledgement topic is asked; a tap on the older message silences nothing.
    poster_->poll_answer = ack_line("aaaaaaaaaaa1", first);
    ui_.advance(std::chrono::seconds(61));
    ASSERT_EQ(poster_->requests.size(), 2u);
    EXPECT_EQ(poster_->requests[1].method, "GET");
    EXPECT_TRUE(poster_->requests[1].url.starts_with(server + phone_ack_topic(secret) + "/json?poll=1&since="))
        << poster_->requests[1].url;
    EXPECT_TRUE(app_->blinking);
    EXPECT_TRUE(logged_events("PHONE_ACKNOWLEDGED").empty());

    // The tap on this change: acknowledged as the main window would, without any window.
    poster_->poll_answer = ack_line("aaaaaaaaaaa1", first) + ack_line("aaaaaaaaaaa2", second);
    ui_.advance(std::chrono::seconds(61));
    EXPECT_EQ(logged_events("PHONE_ACKNOWLEDGED"), std::vector<std::string>{"PHONE_ACKNOWLEDGED fingerprint=" + second});
    EXPECT_FALSE(app_->blinking);
    EXPECT_EQ(app_->state.read([](const StateDocument& d) { return json_text(d, "acknowledged_fingerprint"); }), second);
    // No more polls, no reminder, and no clear (the tap cleared the phone already).
    const std::size_t asked = poster_->requests.size();
    const std::size_t ticks = logged_events("SOUND_REMINDER_TICK").size();
    ui_.advance(std::chrono::minutes(30));
    EXPECT_EQ(poster_->requests.size(), asked);
    EXPECT_EQ(logged_events("SOUND_REMINDER_TICK").size(), ticks);

    // The next change, acknowledged at the PC: the phone's notification of it is taken back, once.
    set_site(site_, {{3, "14.03.2025", "Wind", "Sturmwarnung"}, {2, "13.03.2025", "Nebel", "Die 07:15-Fahrt entf" AE "llt."}});
    pass();
    const std::string third = fingerprint();
    poster_->requests.clear();
    app_->show_window();
    app_->show_window();
    ASSERT_EQ(poster_->lines(), std::vector<std::string>{"PUT " + server + "alerts/" + phone_ack_sequence_id(third) + "/clear"});
}

}  // namespace
}  // namespace quarn
