// The push messages: the configuration and its refusals, the masked address, the texts of every
// event, both body forms read back as JSON, the byte limits, and the delivery on virtual time with
// a fake poster (order, one attempt in flight, the first retries); alerting/push_delivery_test.cpp
// has the rest of the delivery.

#include "alerting/push.h"
#include "alerting/push_delivery.h"

#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/error.h"
#include "common/json.h"
#include "common/utf8.h"
#include "storage/data_folder_fixture.h"
#include "support/virtual_ui_loop.h"

namespace quarn {
namespace {

using quarn::testing::logged_events;
using quarn::testing::TestFolders;
using quarn::testing::VirtualUiLoop;
using namespace std::chrono_literals;

#define AE "\xC3\xA4"
#define UE "\xC3\xBC"
#define ELLIPSIS "\xE2\x80\xA6"

// The address every test posts to: a topic and a token that must never show anywhere.
const std::string PUSH_URL = "http://127.0.0.1:9/geheimes-thema-4711?auth=tk_geheim_0815";
const std::string MASKED = "http://127.0.0.1:9";
const std::string LIST_URL = "http://127.0.0.1:9/news-service/aktuelle-meldungen";
// What "--push-test" adds for a plain http address.
const std::string PLAIN_HTTP_NOTE =
    "\n\nHinweis: Die Adresse beginnt mit http://, die Verbindung ist unverschl\xC3\xBCsselt: das ntfy-Thema und "
    "die Nachrichten sind unterwegs lesbar.";
const std::string BAD_TOPIC_REASON =
    "Das ntfy-Thema in PushUrl ist ung\xC3\xBCltig: ntfy nimmt 1 bis 64 Zeichen aus Buchstaben (A-Z, a-z), "
    "Ziffern, \"-\" und \"_\".";

NoticeItem notice(std::string title, std::string url, std::string detail = "Text") {
    NoticeItem item;
    item.date = "12.03.2025";
    item.time = "07:30";
    item.category = "Fahrplan";
    item.title = std::move(title);
    item.url = std::move(url);
    item.detail = std::move(detail);
    return item;
}

std::vector<std::string> keys_of(const Json& object) {
    std::vector<std::string> keys;
    for (const auto& [key, value] : object.items()) keys.push_back(key);
    return keys;
}

bool no_secret_in(std::string_view text) {
    return text.find("geheimes-thema") == std::string_view::npos && text.find("tk_geheim") == std::string_view::npos;
}

TEST(PushAddress, MaskedToSchemeAndHost) {
    const struct {
        const char* url;
        const char* masked;
    } cases[] = {
        {"https://ntfy.example/geheim?auth=x#frag", "https://ntfy.example"},
        {"HTTPS://NTFY.Example:8443/Thema", "https://ntfy.example:8443"},
        {"http://user:pass@127.0.0.1:9/t", "http://127.0.0.1:9"},
        {"  http://127.0.0.1  ", "http://127.0.0.1"},
        {"http://[::1]:8080/t", "http://[::1]:8080"},
        {"https://xn--fhre-gra.example/t", "https://xn--fhre-gra.example"},
        {"ftp://127.0.0.1/t", ""},
        {"https:/127.0.0.1/t", ""},
        {"https:///t", ""},
        {"127.0.0.1/t", ""},
        {"https://127.0.0.1:http/t", ""},
        {"https://bad host/t", ""},
        {"https://[::1/t", ""},
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(masked_url(c.url), c.masked);
    }
}

TEST(PushAddress, SecretsInErrorTextsAreHidden) {
    const std::string error = "Zeit" UE "berschreitung bei " + PUSH_URL + " (auth=tk_geheim_0815, Pfad /geheimes-thema-4711)";
    const std::string masked = mask_push_secrets(error, PUSH_URL, "http://127.0.0.1:9/?auth=tk_geheim_0815");
    EXPECT_TRUE(no_secret_in(masked)) << masked;
    EXPECT_NE(masked.find("bei " + MASKED + " "), std::string::npos) << masked;
    // The posted ntfy root address, with the query kept, is hidden as well.
    const std::string root = mask_push_secrets("POST http://127.0.0.1:9/?auth=tk_geheim_0815 fehlgeschlagen", PUSH_URL,
                                               "http://127.0.0.1:9/?auth=tk_geheim_0815");
    EXPECT_EQ(root, "POST " + MASKED + " fehlgeschlagen");
}

TEST(PushConfiguration, ReadAtEachUseWithClearRefusals) {
    using State = PushSetup::State;
    const struct {
        const char* name;
        std::optional<RegistryData> url;
        std::optional<RegistryData> format;
        State state;
        PushFormat expected_format;
        const char* topic;
        const char* reason_part;
    } cases[] = {
        {"missing", std::nullopt, std::nullopt, State::off, PushFormat::ntfy, "", ""},
        {"empty", RegistryData(std::string("  ")), RegistryData(std::string("json")), State::off, PushFormat::ntfy, "", ""},
        {"ntfy by default", RegistryData(PUSH_URL), std::nullopt, State::ready, PushFormat::ntfy, "geheimes-thema-4711", ""},
        {"ntfy named", RegistryData(PUSH_URL), RegistryData(std::string(" NTFY ")), State::ready, PushFormat::ntfy,
         "geheimes-thema-4711", ""},
        {"json", RegistryData(std::string("http://127.0.0.1:9/hook")), RegistryData(std::string("Json")), State::ready,
         PushFormat::json, "", ""},
        {"json needs no path", RegistryData(std::string("http://127.0.0.1:9")), RegistryData(std::string("json")),
         State::ready, PushFormat::json, "", ""},
        {"ntfy without topic", RegistryData(std::string("http://127.0.0.1:9/")), std::nullopt, State::refused,
         PushFormat::ntfy, "", "kein ntfy-Thema"},
        {"not http", RegistryData(std::string("ftp://127.0.0.1/t")), std::nullopt, State::refused, PushFormat::ntfy, "",
         "keine http- oder https-Adresse"},
        {"no host", RegistryData(std::string("https:///t")), std::nullopt, State::refused, PushFormat::ntfy, "",
         "keine http- oder https-Adresse"},
        {"a number", RegistryData(std::int64_t{5}), std::nullopt, State::refused, PushFormat::ntfy, "",
         "keine http- oder https-Adresse"},
        {"unknown format", RegistryData(PUSH_URL), RegistryData(std::string("gotify")), State::refused,
         PushFormat::ntfy, "", "PushFormat \"gotify\" ist unbekannt"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MemorySettingsStore store;
        if (c.url) store.reg_set("PushUrl", *c.url, std::holds_alternative<std::int64_t>(*c.url) ? REG_TYPE_DWORD : REG_TYPE_SZ);
        if (c.format) store.reg_set("PushFormat", *c.format);
        const PushSetup setup = read_push_setup(store);
        EXPECT_EQ(setup.state, c.state);
        if (c.state == State::ready) {
            EXPECT_EQ(setup.target.format, c.expected_format);
            EXPECT_EQ(setup.target.topic, c.topic);
        }
        if (c.state == State::refused) {
            EXPECT_NE(setup.reason.find(c.reason_part), std::string::npos) << setup.reason;
        }
        EXPECT_TRUE(no_secret_in(setup.reason));
        // Never written by the program.
        EXPECT_TRUE(store.write_attempts().size() == (c.url ? 1u : 0u) + (c.format ? 1u : 0u));
    }
}

TEST(PushConfiguration, SelfHostedServersAndCredentials) {
    // Where the JSON goes, the topic, and the Authorization header that every request carries.
    const std::string basic = "Basic " + std::string("bnV0emVyOnAlc3N3b3J0OjE="); // "nutzer:p%sswort:1"
    const struct {
        const char* name;
        const char* url;
        const char* token;
        const char* server;
        const char* topic;
        std::string authorization;
    } cases[] = {
        {"root", "https://ntfy.example/alerts", "", "https://ntfy.example/", "alerts", ""},
        {"under a path", "https://host.example/ntfy/alerts", "", "https://host.example/ntfy/", "alerts", ""},
        {"under a path, slash after the topic", "https://host.example/a/b/alerts/", "", "https://host.example/a/b/",
         "alerts", ""},
        {"query kept, fragment dropped", "https://host.example/ntfy/alerts?auth=x#f", "", "https://host.example/ntfy/?auth=x",
         "alerts", ""},
        {"user and password as Basic, never in the address", "http://nutzer:p%25sswort:1@127.0.0.1:9/ntfy/alerts", "",
         "http://127.0.0.1:9/ntfy/", "alerts", basic},
        {"a token as Bearer", "https://host.example/alerts", " tk_AbC123-xyz ", "https://host.example/", "alerts",
         "Bearer tk_AbC123-xyz"},
        {"the token wins over user:password", "https://u:p@host.example/alerts", "tk_1", "https://host.example/", "alerts",
         "Bearer tk_1"},
        {"64 characters", "https://host.example/aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa_", "",
         "https://host.example/", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa_", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MemorySettingsStore store;
        store.reg_set("PushUrl", std::string(c.url));
        if (*c.token) store.reg_set("PushToken", std::string(c.token));
        const PushSetup setup = read_push_setup(store);
        ASSERT_EQ(setup.state, PushSetup::State::ready) << setup.reason;
        EXPECT_EQ(setup.target.server_url, c.server);
        EXPECT_EQ(setup.target.topic, c.topic);
        EXPECT_EQ(setup.target.authorization, c.authorization);
        const HttpPostRequest request = push_request(test_push_message("now"), setup.target);
        EXPECT_EQ(request.url, c.server);
        const auto body = parse_json(request.body);
        ASSERT_TRUE(body);
        EXPECT_EQ((*body)["topic"], c.topic);
        using Headers = std::vector<std::pair<std::string, std::string>>;
        const Headers expected_headers = c.authorization.empty() ? Headers{} : Headers{{"Authorization", c.authorization}};
        EXPECT_EQ(request.headers, expected_headers);
    }
    // The JSON form sends the credentials as a header as well, and never in the address.
    MemorySettingsStore json;
    json.reg_set("PushUrl", std::string("https://nutzer:geheim@127.0.0.1:9/hook?x=1"));
    json.reg_set("PushFormat", std::string("json"));
    const PushSetup json_setup = read_push_setup(json);
    ASSERT_EQ(json_setup.state, PushSetup::State::ready);
    const HttpPostRequest json_request = push_request(test_push_message("now"), json_setup.target);
    EXPECT_EQ(json_request.url, "https://127.0.0.1:9/hook?x=1");
    EXPECT_EQ(json_request.headers,
              (std::vector<std::pair<std::string, std::string>>{{"Authorization", "Basic bnV0emVyOmdlaGVpbQ=="}}));

    // Topics ntfy would refuse, and unusable tokens, are refused at once without quoting them.
    const struct {
        const char* url;
        const char* token;
        const char* reason_part;
    } refused[] = {
        {"https://host.example/geheimes.thema", "", "ntfy-Thema in PushUrl ist ung\xC3\xBCltig"},
        {"https://host.example/ntfy/geheim%20thema", "", "ntfy-Thema in PushUrl ist ung\xC3\xBCltig"},
        {"https://host.example/geheim-aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", "",
         "ntfy-Thema in PushUrl ist ung\xC3\xBCltig"},
        {"https://host.example/geheim-" AE, "", "ntfy-Thema in PushUrl ist ung\xC3\xBCltig"},
        {"https://host.example/alerts", "tk geheim", "PushToken darf nur"},
        {"https://host.example/alerts", "tk_geheim\r\nX-Evil: 1", "PushToken darf nur"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.url);
        MemorySettingsStore store;
        store.reg_set("PushUrl", std::string(c.url));
        if (*c.token) store.reg_set("PushToken", std::string(c.token));
        const PushSetup setup = read_push_setup(store);
        EXPECT_EQ(setup.state, PushSetup::State::refused);
        EXPECT_NE(setup.reason.find(c.reason_part), std::string::npos) << setup.reason;
        EXPECT_EQ(setup.reason.find("geheim"), std::string::npos) << setup.reason;
    }
}

TEST(PushConfiguration, PriorityOfNoticeMessages) {
    const struct {
        std::optional<RegistryData> value;
        std::uint32_t type;
        int priority;
    } cases[] = {
        {std::nullopt, REG_TYPE_DWORD, 4},
        {RegistryData(std::int64_t{1}), REG_TYPE_DWORD, 1},
        {RegistryData(std::int64_t{5}), REG_TYPE_DWORD, 5},
        {RegistryData(std::string(" 2 ")), REG_TYPE_SZ, 2},
        {RegistryData(std::int64_t{0}), REG_TYPE_DWORD, 4},
        {RegistryData(std::int64_t{6}), REG_TYPE_DWORD, 4},
        {RegistryData(std::int64_t{-3}), REG_TYPE_DWORD, 4},
        {RegistryData(std::string("hoch")), REG_TYPE_SZ, 4},
    };
    for (const auto& c : cases) {
        MemorySettingsStore store;
        if (c.value) store.reg_set("PushPriority", *c.value, c.type);
        EXPECT_EQ(read_push_priority(store), c.priority) << format_registry_value(c.value);
    }
}

TEST(PushTexts, CutOnCodePointBoundaries) {
    // One-, two-, three- and four-byte characters, cut at every limit around them.
    const std::string text = "a" AE "\xE2\x82\xAC" "\xF0\x9D\x84\x9E" "b" AE "\xE2\x82\xAC" "\xF0\x9D\x84\x9E";
    for (std::size_t limit = 0; limit <= text.size() + 1; ++limit) {
        SCOPED_TRACE(limit);
        const std::string cut = fit_utf8_bytes(text, limit);
        EXPECT_LE(cut.size(), limit);
        EXPECT_TRUE(is_valid_utf8(cut));
        if (limit >= text.size()) {
            EXPECT_EQ(cut, text);
        } else if (limit >= 3) {
            ASSERT_TRUE(cut.ends_with(ELLIPSIS));
            const std::string kept = cut.substr(0, cut.size() - 3);
            EXPECT_TRUE(text.starts_with(kept));
            // As much as fits: the next whole character would not have.
            std::size_t next = kept.size();
            (void)next_code_point(text, next);
            EXPECT_GT(next + 3, limit);
        }
    }
    EXPECT_EQ(fit_utf8_bytes("a\xFF" "b", 10), "a\xEF\xBF\xBD" "b");  // ill-formed bytes become U+FFFD
}

TEST(PushMessages, NewChangedAndWithdrawnNotices) {
    const NoticeItem sturm = notice("Sturm", "http://127.0.0.1:9/n/1", "Abfahrt 8 Uhr\nAlle F" AE "hren fahren");
    NoticeItem sturm_now = sturm;
    sturm_now.date = "13.03.2025";
    sturm_now.detail = "Abfahrt 9 Uhr\nAlle F" AE "hren fahren";
    const NoticeItem nebel_now = notice("Nebel", "http://127.0.0.1:9/n/2", "Sicht gut");
    const NoticeItem nebel = notice("Nebel", "http://127.0.0.1:9/n/2", "Die 07:15-Fahrt entf" AE "llt.\n\nAb 9 Uhr nach Plan.");
    const NoticeItem eis = notice("Eisgang", "http://127.0.0.1:9/n/3", "Eisgang");
    const NoticeItem alt = notice("Alte Baustelle", "http://127.0.0.1:9/n/4");
    const NoticeItem uralt = notice("Uralte Sperrung", "http://127.0.0.1:9/n/5");
    const NoticeItem nebel_before = notice("Nebel", "http://127.0.0.1:9/n/2", "Sicht schlecht");

    struct Case {
        const char* name;
        std::vector<NoticeItem> changed;
        std::vector<std::optional<NoticeItem>> previous;
        std::vector<NoticeItem> withdrawn;
        std::string title, message, click;
        std::vector<std::string> kinds;
    };
    const Case cases[] = {
        // A new notice tells the start of its own text.
        {"one new", {nebel}, {std::nullopt}, {}, "Neue QUARN-Meldung",
         "Neu: Nebel\n12.03.2025 07:30 | Fahrplan\nDie 07:15-Fahrt entf" AE "llt.\nAb 9 Uhr nach Plan.", nebel.url, {"new"}},
        {"several new", {nebel, eis}, {}, {}, "2 neue QUARN-Meldungen",
         "Neu: Nebel\n12.03.2025 07:30 | Fahrplan\nDie 07:15-Fahrt entf" AE "llt.\nAb 9 Uhr nach Plan.\n\n"
         "Neu: Eisgang\n12.03.2025 07:30 | Fahrplan\nEisgang",
         LIST_URL, {"new", "new"}},
        // A changed notice is not called new.
        {"changed date and text", {sturm_now}, {sturm}, {}, "QUARN-Meldung ge" AE "ndert",
         "Ge" AE "ndert: Sturm\n13.03.2025 07:30 | Fahrplan\nDatum: 12.03.2025 -> 13.03.2025\n- Abfahrt 8 Uhr\n+ Abfahrt 9 Uhr",
         sturm.url, {"changed"}},
        {"two changed", {sturm_now, nebel_now}, {sturm, nebel_before}, {}, "2 QUARN-Meldungen ge" AE "ndert",
         "Ge" AE "ndert: Sturm\n13.03.2025 07:30 | Fahrplan\nDatum: 12.03.2025 -> 13.03.2025\n- Abfahrt 8 Uhr\n+ Abfahrt 9 Uhr\n\n"
         "Ge" AE "ndert: Nebel\n12.03.2025 07:30 | Fahrplan\n- Sicht schlecht\n+ Sicht gut",
         LIST_URL, {"changed", "changed"}},
        {"one new, one changed", {eis, sturm_now}, {std::nullopt, sturm}, {}, "1 neue, 1 ge" AE "nderte QUARN-Meldung",
         "Neu: Eisgang\n12.03.2025 07:30 | Fahrplan\nEisgang\n\n"
         "Ge" AE "ndert: Sturm\n13.03.2025 07:30 | Fahrplan\nDatum: 12.03.2025 -> 13.03.2025\n- Abfahrt 8 Uhr\n+ Abfahrt 9 Uhr",
         LIST_URL, {"new", "changed"}},
        {"two new, one changed", {eis, nebel, sturm_now}, {std::nullopt, std::nullopt, sturm}, {},
         "2 neue, 1 ge" AE "nderte QUARN-Meldung",
         "Neu: Eisgang\n12.03.2025 07:30 | Fahrplan\nEisgang\n\nNeu: Nebel\n12.03.2025 07:30 | Fahrplan\n"
         "Die 07:15-Fahrt entf" AE "llt.\nAb 9 Uhr nach Plan.\n\n"
         "Ge" AE "ndert: Sturm\n13.03.2025 07:30 | Fahrplan\nDatum: 12.03.2025 -> 13.03.2025\n- Abfahrt 8 Uhr\n+ Abfahrt 9 Uhr",
         LIST_URL, {"new", "new", "changed"}},
        {"new beside withdrawn", {eis}, {std::nullopt}, {alt}, "Neue QUARN-Meldung",
         "Neu: Eisgang\n12.03.2025 07:30 | Fahrplan\nEisgang\n\nZur" UE "ckgezogen: Alte Baustelle", eis.url,
         {"new", "withdrawn"}},
        // Withdrawals alone are no alarm: ntfy's default priority, no button.
        {"one withdrawn", {}, {}, {alt}, "QUARN-Meldung zur" UE "ckgezogen", "Zur" UE "ckgezogen: Alte Baustelle", LIST_URL,
         {"withdrawn"}},
        {"two withdrawn", {}, {}, {alt, uralt}, "2 QUARN-Meldungen zur" UE "ckgezogen",
         "Zur" UE "ckgezogen: Alte Baustelle\nZur" UE "ckgezogen: Uralte Sperrung", LIST_URL, {"withdrawn", "withdrawn"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto message =
            notices_push_message(c.changed, c.previous, c.withdrawn, "2026-12-15 08:00:00", LIST_URL, /*notice_priority=*/5);
        ASSERT_TRUE(message);
        EXPECT_EQ(message->event, PushEvent::notices);
        EXPECT_EQ(message->title, c.title);
        EXPECT_EQ(message->message, c.message);
        EXPECT_EQ(message->click, c.click);
        EXPECT_EQ(message->checked_at, "2026-12-15 08:00:00");
        std::vector<std::string> kinds;
        for (const auto& n : message->notices) {
            kinds.push_back(n.kind);
            EXPECT_FALSE(n.item.detail);  // the detail text itself goes into no notice entry
        }
        EXPECT_EQ(kinds, c.kinds);
        if (c.changed.empty()) {
            EXPECT_EQ(message->priority, 3);
            EXPECT_TRUE(message->actions.empty());
        } else {
            EXPECT_EQ(message->priority, 5);  // the priority the caller gives for notices
            ASSERT_EQ(message->actions.size(), 1u);
            EXPECT_EQ(message->actions[0].action, "view");
            EXPECT_EQ(message->actions[0].label, "Meldung \xC3\xB6" "ffnen");
            EXPECT_EQ(message->actions[0].url, c.click);
        }
    }
    // A first pass (nothing to compare with) and a mere reordering send nothing.
    EXPECT_FALSE(notices_push_message({}, {}, {}, "2026-12-15 08:00:00", LIST_URL));
    // Without a priority given, notices are "high"; an unusable one falls back to it.
    EXPECT_EQ(notices_push_message({eis}, {std::nullopt}, {}, "t", LIST_URL)->priority, 4);
    EXPECT_EQ(notices_push_message({eis}, {std::nullopt}, {}, "t", LIST_URL, 9)->priority, 4);
}

TEST(PushMessages, ANewNoticeTellsTheStartOfItsText) {
    // A long text: the lines that fit, then "…"; several new notices tell less each.
    std::string detail;
    for (int i = 1; i <= 30; ++i) detail += "Zeile " + std::to_string(i) + ": Die F" AE "hre f" AE "hrt heute nach dem Winterfahrplan.\n";
    const NoticeItem long_one = notice("Lang", "http://127.0.0.1:9/n/9", detail);
    const auto alone = notices_push_message({long_one}, {std::nullopt}, {}, "t", LIST_URL);
    ASSERT_TRUE(alone);
    const std::string head = "Neu: Lang\n12.03.2025 07:30 | Fahrplan\n";
    ASSERT_TRUE(alone->message.starts_with(head + "Zeile 1: "));
    const std::string excerpt = alone->message.substr(head.size());
    EXPECT_LE(excerpt.size(), PUSH_NEW_TEXT_MAX_BYTES);
    EXPECT_TRUE(excerpt.ends_with(ELLIPSIS));
    EXPECT_TRUE(is_valid_utf8(excerpt));
    EXPECT_LE(std::count(excerpt.begin(), excerpt.end(), '\n') + 1, static_cast<std::ptrdiff_t>(PUSH_NEW_TEXT_MAX_LINES));

    const auto two = notices_push_message({long_one, notice("Kurz", "http://127.0.0.1:9/n/8", "Nur eine Zeile")},
                                          {std::nullopt, std::nullopt}, {}, "t", LIST_URL);
    ASSERT_TRUE(two);
    const std::string first_block = two->message.substr(0, two->message.find("\n\n"));
    EXPECT_LE(first_block.size() - head.size(), PUSH_NEW_TEXT_MAX_BYTES_EACH);
    EXPECT_TRUE(first_block.ends_with(ELLIPSIS));
    EXPECT_TRUE(two->message.ends_with("Neu: Kurz\n12.03.2025 07:30 | Fahrplan\nNur eine Zeile"));
    // No text, no excerpt.
    NoticeItem bare = notice("Ohne Text", "http://127.0.0.1:9/n/7");
    bare.detail.reset();
    EXPECT_EQ(notices_push_message({bare}, {std::nullopt}, {}, "t", LIST_URL)->message, "Neu: Ohne Text\n12.03.2025 07:30 | Fahrplan");
}

TEST(PushMessages, ChangeLinesSayWhatMoved) {
    const NoticeItem before = notice("Sturm", "http://127.0.0.1:9/n/1", "a\nb\nc");
    const auto with = [&before](auto change) {
        NoticeItem after = before;
        change(after);
        return notice_change_lines(before, after);
    };
    using Lines = std::vector<std::string>;
    EXPECT_EQ(with([](NoticeItem& n) { n.title = "Orkan"; }), Lines{"Titel: Sturm -> Orkan"});
    EXPECT_EQ(with([](NoticeItem& n) { n.time = "08:15"; n.category = ""; }),
              (Lines{"Uhrzeit: 07:30 -> 08:15", "Kategorie: Fahrplan -> (leer)"}));
    EXPECT_EQ(with([](NoticeItem& n) { n.detail = "a\nc\nd\nd"; }), (Lines{"- b", "+ d", "+ d"}));
    // Lines that only changed places are no added or removed line.
    EXPECT_EQ(with([](NoticeItem& n) { n.detail = "c\nb\na"; }), Lines{"Text ge" AE "ndert"});
    // A handful of lines at most.
    const Lines many = with([](NoticeItem& n) { n.detail = "1\n2\n3\n4\n5\n6\n7\n8"; });
    ASSERT_EQ(many.size(), PUSH_MAX_DETAIL_LINES + 1);
    EXPECT_EQ(many.front(), "- a");
    EXPECT_EQ(many.back(), ELLIPSIS " und 5 weitere Zeilen");
}

TEST(PushMessages, SiteAndTestMessages) {
    const PushMessage failing = site_push_message(PushEvent::failing, "QUARN-Seite nicht erreichbar",
                                                  "Seit 2026-12-15 08:00:00 sind 3 Pr" UE "fungen fehlgeschlagen.\nHTTP-Status 500",
                                                  "2026-12-15 09:00:00", LIST_URL);
    EXPECT_EQ(failing.title, "QUARN-Seite nicht erreichbar");
    EXPECT_EQ(failing.message, "Seit 2026-12-15 08:00:00 sind 3 Pr" UE "fungen fehlgeschlagen.\nHTTP-Status 500");
    EXPECT_EQ(failing.click, LIST_URL);
    EXPECT_EQ(failing.checked_at, "2026-12-15 09:00:00");
    EXPECT_TRUE(failing.notices.empty());
    // A list address that is not a web address is no click target.
    EXPECT_EQ(site_push_message(PushEvent::recovered, "t", "x", "", "file:///C:/x").click, "");
    const PushMessage test = test_push_message("2026-12-15 10:00:00");
    EXPECT_EQ(test.event, PushEvent::test);
    EXPECT_EQ(test.title, "QUARN-Testnachricht");
    EXPECT_NE(test.message.find("2026-12-15 10:00:00"), std::string::npos);
}

TEST(PushBodies, BothFormsReadBackWithTheirExactFields) {
    const NoticeItem before = notice("Sturm", "http://127.0.0.1:9/n/1", "alt");
    NoticeItem after = before;
    after.detail = "neu";
    const auto message = notices_push_message({after, notice("Nebel \"dicht\"", "http://127.0.0.1:9/n/2")},
                                              {before, std::nullopt}, {notice("Weg", "http://127.0.0.1:9/n/3")},
                                              "2026-12-15 08:00:00", LIST_URL);
    ASSERT_TRUE(message);

    PushTarget ntfy{PUSH_URL + "#frag", PushFormat::ntfy, "geheimes-thema-4711"};
    const HttpPostRequest n = push_request(*message, ntfy);
    EXPECT_EQ(n.url, "http://127.0.0.1:9/?auth=tk_geheim_0815");  // the server's root, the query kept
    EXPECT_EQ(n.content_type, "application/json; charset=utf-8");
    const auto nbody = parse_json(n.body);
    ASSERT_TRUE(nbody) << n.body;
    EXPECT_EQ(keys_of(*nbody),
              (std::vector<std::string>{"topic", "title", "message", "priority", "click", "actions", "tags"}));
    EXPECT_EQ((*nbody)["topic"], "geheimes-thema-4711");
    EXPECT_EQ((*nbody)["title"], "1 neue, 1 ge" AE "nderte QUARN-Meldung");
    EXPECT_EQ((*nbody)["priority"], 4);
    EXPECT_EQ((*nbody)["actions"],
              Json::array({Json{{"action", "view"}, {"label", "Meldung \xC3\xB6" "ffnen"}, {"url", LIST_URL}, {"clear", false}}}));
    EXPECT_TRUE(n.headers.empty());  // no credentials configured
    EXPECT_EQ((*nbody)["message"], message->message);
    EXPECT_EQ((*nbody)["click"], LIST_URL);
    EXPECT_EQ((*nbody)["tags"], Json::array({"ship"}));
    // Without a click address the member is left out.
    const auto test_body = parse_json(push_request(test_push_message("now"), ntfy).body);
    ASSERT_TRUE(test_body);
    EXPECT_FALSE(test_body->contains("click"));
    EXPECT_FALSE(test_body->contains("actions"));
    EXPECT_EQ((*test_body)["priority"], 3);

    PushTarget json{"http://127.0.0.1:9/hook?token=tk_geheim_0815#frag", PushFormat::json, ""};
    const HttpPostRequest j = push_request(*message, json);
    EXPECT_EQ(j.url, "http://127.0.0.1:9/hook?token=tk_geheim_0815");
    const auto jbody = parse_json(j.body);
    ASSERT_TRUE(jbody) << j.body;
    EXPECT_EQ(keys_of(*jbody), (std::vector<std::string>{"event", "title", "message", "checked_at", "notices"}));
    EXPECT_EQ((*jbody)["event"], "notices");
    EXPECT_EQ((*jbody)["checked_at"], "2026-12-15 08:00:00");
    const Json& notices = (*jbody)["notices"];
    ASSERT_EQ(notices.size(), 3u);
    for (const auto& entry : notices) {
        EXPECT_EQ(keys_of(entry), (std::vector<std::string>{"kind", "date", "time", "category", "title", "url", "changes"}));
    }
    EXPECT_EQ(notices[0]["kind"], "changed");
    EXPECT_EQ(notices[0]["changes"], Json::array({"- alt", "+ neu"}));
    EXPECT_EQ(notices[1]["kind"], "new");
    EXPECT_EQ(notices[1]["title"], "Nebel \"dicht\"");
    EXPECT_EQ(notices[1]["changes"], Json::array());
    EXPECT_EQ(notices[2]["kind"], "withdrawn");
    EXPECT_EQ(notices[2]["url"], "http://127.0.0.1:9/n/3");
    const auto site = parse_json(push_request(site_push_message(PushEvent::recovered, "t", "x", "at", LIST_URL), json).body);
    ASSERT_TRUE(site);
    EXPECT_EQ((*site)["event"], "recovered");
    EXPECT_EQ((*site)["notices"], Json::array());
}

TEST(PushBodies, VeryLongTextsAreCutToTheLimits) {
    // Four-byte characters around the limits, and a message whose escapes double its size.
    std::string long_title;
    for (int i = 0; i < 400; ++i) long_title += "\xF0\x9D\x84\x9E" AE;
    std::string escaped_message;
    for (int i = 0; i < 2000; ++i) escaped_message += "\"\n" AE;
    PushMessage message = test_push_message("now");
    message.title = long_title;
    message.message = escaped_message;
    message.click = LIST_URL;
    for (const PushFormat format : {PushFormat::ntfy, PushFormat::json}) {
        SCOPED_TRACE(format == PushFormat::ntfy ? "ntfy" : "json");
        const HttpPostRequest request = push_request(message, PushTarget{PUSH_URL, format, "thema"});
        EXPECT_TRUE(is_valid_utf8(request.body));
        if (format == PushFormat::ntfy) {
            EXPECT_LE(request.body.size(), PUSH_NTFY_BODY_LIMIT);
        }
        const auto body = parse_json(request.body);
        ASSERT_TRUE(body);
        const std::string title = (*body)["title"].get<std::string>();
        const std::string text = (*body)["message"].get<std::string>();
        EXPECT_LE(title.size(), PUSH_TITLE_MAX_BYTES);
        EXPECT_LE(text.size(), PUSH_MESSAGE_MAX_BYTES);
        EXPECT_TRUE(title.ends_with(ELLIPSIS));
        EXPECT_TRUE(text.ends_with(ELLIPSIS));
        EXPECT_TRUE(long_title.starts_with(title.substr(0, title.size() - 3)));
        EXPECT_TRUE(escaped_message.starts_with(text.substr(0, text.size() - 3)));
    }
}

// --- Sending ---------------------------------------------------------------------------------------

// Answers from a script: each entry a status, or 0 for a transport error naming the address. Records
// every request.
class ScriptedPoster : public HttpPoster {
public:
    HttpPostResponse post(const HttpPostRequest& request, int timeout_seconds) override {
        const std::lock_guard lock(mutex_);
        EXPECT_EQ(timeout_seconds, PUSH_TIMEOUT_SECONDS);
        requests.push_back(request);
        const int status = script.empty() ? 200 : script.front();
        if (!script.empty()) script.pop_front();
        if (status == 0) throw Error("ConnectionError", "Keine Verbindung zu " + request.url);
        return {status, status == 200 ? "{\"id\":\"x\"}" : "Antwort mit " + PUSH_URL};
    }
    std::size_t count() const {
        const std::lock_guard lock(mutex_);
        return requests.size();
    }
    std::string title(std::size_t i) const {
        const std::lock_guard lock(mutex_);
        return (*parse_json(requests.at(i).body))["title"].get<std::string>();
    }

    std::deque<int> script;
    std::vector<HttpPostRequest> requests;

private:
    mutable std::mutex mutex_;
};

class PushDeliveryTest : public ::testing::Test {
protected:
    void SetUp() override { store_.reg_set("PushUrl", PUSH_URL); }

    // Threads start when the test says so, so that "one at a time" can be seen.
    std::unique_ptr<PushDelivery> make(bool deferred = false) {
        return std::make_unique<PushDelivery>(ui_, poster_, store_, [this, deferred](std::string name, std::function<void()> work) {
            EXPECT_EQ(name, "push");
            if (deferred) {
                threads_.push_back(std::move(work));
            } else {
                work();
            }
        });
    }
    static PushMessage titled(std::string title) {
        PushMessage message = test_push_message("now");
        message.event = PushEvent::notices;
        message.title = std::move(title);
        return message;
    }
    std::vector<std::string> push_log() const {
        std::vector<std::string> lines = logged_events("PUSH_");
        for (const auto& line : lines) EXPECT_TRUE(no_secret_in(line)) << line;
        return lines;
    }

    TestFolders folders_;
    VirtualUiLoop ui_;
    std::shared_ptr<ScriptedPoster> poster_ = std::make_shared<ScriptedPoster>();
    MemorySettingsStore store_;
    std::vector<std::function<void()>> threads_;
};

TEST_F(PushDeliveryTest, OneAttemptInFlightMessagesInOrder) {
    auto delivery = make(/*deferred=*/true);
    delivery->send(titled("eins"));
    delivery->send(titled("zwei"));
    delivery->send(titled("drei"));
    ASSERT_EQ(threads_.size(), 1u);  // the others wait
    EXPECT_EQ(delivery->queued(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        ASSERT_EQ(threads_.size(), i + 1);
        threads_[i]();
        EXPECT_EQ(ui_.run_pending(), 1u);
    }
    EXPECT_EQ(poster_->count(), 3u);
    EXPECT_EQ(poster_->title(0), "eins");
    EXPECT_EQ(poster_->title(1), "zwei");
    EXPECT_EQ(poster_->title(2), "drei");
    EXPECT_EQ(push_log(), std::vector<std::string>(3, "PUSH_SENT event=notices status=200"));
    EXPECT_EQ(delivery->queued(), 0u);
    EXPECT_FALSE(delivery->in_flight());
}

TEST_F(PushDeliveryTest, RetriedAfterOneFiveAndFifteenMinutesInOrder) {
    poster_->script = {0, 302, 500};  // a redirect is a failure: never followed
    auto delivery = make();
    delivery->send(titled("eins"));
    delivery->send(titled("zwei"));  // waits behind the first, retries included
    ui_.run_pending();
    EXPECT_EQ(poster_->count(), 1u);
    ui_.advance(59s);
    EXPECT_EQ(poster_->count(), 1u);
    ui_.advance(1s);
    EXPECT_EQ(poster_->count(), 2u);
    ui_.advance(4min + 59s);
    EXPECT_EQ(poster_->count(), 2u);
    ui_.advance(1s);
    EXPECT_EQ(poster_->count(), 3u);
    ui_.advance(14min + 59s);
    EXPECT_EQ(poster_->count(), 3u);
    // The fourth attempt gets through, and the next message goes at once.
    ui_.advance(1s);
    ASSERT_EQ(poster_->count(), 5u);
    EXPECT_EQ(poster_->title(3), "eins");
    EXPECT_EQ(poster_->title(4), "zwei");
    const auto log = push_log();
    ASSERT_EQ(log.size(), 5u);
    EXPECT_EQ(log[0], "PUSH_FAILED event=notices attempt=1 error=Keine Verbindung zu " + MASKED);
    EXPECT_EQ(log[1], "PUSH_FAILED event=notices attempt=2 error=HTTP-Status 302 (Weiterleitungen werden nicht "
                      "verfolgt): Antwort mit " + MASKED);
    EXPECT_EQ(log[2], "PUSH_FAILED event=notices attempt=3 error=HTTP-Status 500: Antwort mit " + MASKED);
    EXPECT_EQ(log[3], "PUSH_SENT event=notices status=200");
    EXPECT_EQ(log[4], "PUSH_SENT event=notices status=200");
    EXPECT_FALSE(delivery->retry_pending());
    EXPECT_EQ(ui_.pending_timer_count(), 0u);
}

TEST_F(PushDeliveryTest, StatusesOutside200To299Fail) {
    const struct {
        int status;
        bool sent;
    } cases[] = {{200, true}, {204, true}, {299, true}, {199, false}, {300, false}, {301, false}, {503, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        poster_->script = {c.status};
        auto delivery = make();
        delivery->send(titled("x"));
        ui_.run_pending();
        EXPECT_EQ(delivery->retry_pending(), !c.sent);
    }
}

TEST_F(PushDeliveryTest, NothingIsSentWithoutAUsableAddress) {
    const struct {
        const char* name;
        std::optional<std::string> url;
        bool logged;
    } cases[] = {
        {"missing", std::nullopt, false},
        {"empty", std::string(""), false},
        {"not http", std::string("file:///C:/geheimes-thema"), true},
        {"unknown format", PUSH_URL, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        store_.reg_delete("PushUrl");
        if (c.url) store_.reg_set("PushUrl", *c.url);
        store_.reg_set("PushFormat", std::string(c.name) == "unknown format" ? "webhook" : "");
        const std::size_t logged_before = push_log().size();
        auto delivery = make();
        delivery->send(titled("x"));
        ui_.run_pending();
        EXPECT_EQ(poster_->count(), 0u);
        EXPECT_EQ(delivery->queued(), 0u);
        const auto log = push_log();
        EXPECT_EQ(log.size(), logged_before + (c.logged ? 1u : 0u));
        if (c.logged) {
            EXPECT_TRUE(log.back().starts_with("PUSH_REFUSED event=notices reason=")) << log.back();
        }
    }
    // With no poster at all nothing happens either.
    store_.reg_set("PushUrl", PUSH_URL);
    store_.reg_set("PushFormat", "");
    PushDelivery without(ui_, nullptr, store_, {});
    without.send(titled("x"));
    EXPECT_EQ(without.queued(), 0u);
}

TEST_F(PushDeliveryTest, AddressRemovedWhileRetryingDropsTheQueue) {
    poster_->script = {500};
    auto delivery = make();
    delivery->send(titled("eins"));
    ui_.run_pending();
    ASSERT_TRUE(delivery->retry_pending());
    store_.reg_set("PushUrl", "");
    ui_.advance(1min);
    EXPECT_EQ(poster_->count(), 1u);
    EXPECT_EQ(delivery->queued(), 0u);
}

TEST_F(PushDeliveryTest, AnAnswerAfterTheDeliveryIsGoneIsDropped) {
    auto delivery = make(/*deferred=*/true);
    delivery->send(titled("eins"));
    ASSERT_EQ(threads_.size(), 1u);
    delivery.reset();
    threads_[0]();
    EXPECT_EQ(ui_.run_pending(), 1u);  // runs, finds nobody, does nothing
    EXPECT_TRUE(push_log().empty());
}

TEST_F(PushDeliveryTest, PushTestSendsOnceAndAnswersInGerman) {
    struct Case {
        const char* name;
        std::optional<std::string> url;
        std::deque<int> script;
        bool ok;
        std::string text;
        std::string log;
    };
    const Case cases[] = {
        {"sent", PUSH_URL, {200}, true, "Testnachricht gesendet an " + MASKED + "." + PLAIN_HTTP_NOTE,
         "PUSH_SENT event=test status=200"},
        {"sent over https", std::string("https://127.0.0.1:9/geheimes-thema-4711"), {200}, true,
         "Testnachricht gesendet an https://127.0.0.1:9.", "PUSH_SENT event=test status=200"},
        {"a topic ntfy refuses", std::string("https://127.0.0.1:9/geheimes.thema.4711"), {}, false,
         "Testnachricht konnte nicht gesendet werden: " + BAD_TOPIC_REASON, "PUSH_REFUSED event=test reason=" + BAD_TOPIC_REASON},
        {"no target", std::nullopt, {}, false, "Kein Push-Ziel eingerichtet (Registry-Wert PushUrl).", ""},
        {"refused", std::string("ftp://127.0.0.1/geheimes-thema-4711"), {}, false,
         "Testnachricht konnte nicht gesendet werden: PushUrl ist keine http- oder https-Adresse mit Rechnername.",
         "PUSH_REFUSED event=test reason=PushUrl ist keine http- oder https-Adresse mit Rechnername."},
        {"failed once, no retry", PUSH_URL, {0, 200}, false,
         "Testnachricht konnte nicht gesendet werden: Keine Verbindung zu " + MASKED + PLAIN_HTTP_NOTE,
         "PUSH_FAILED event=test attempt=1 error=Keine Verbindung zu " + MASKED},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MemorySettingsStore store;
        if (c.url) store.reg_set("PushUrl", *c.url);
        ScriptedPoster poster;
        poster.script = c.script;
        const std::size_t logged_before = push_log().size();
        const PushTestResult result = run_push_test(store, poster);
        EXPECT_EQ(result.ok, c.ok);
        EXPECT_EQ(result.text, c.text);
        EXPECT_TRUE(no_secret_in(result.text));
        EXPECT_LE(poster.count(), 1u);
        const auto log = push_log();
        if (c.log.empty()) {
            EXPECT_EQ(log.size(), logged_before);
        } else {
            ASSERT_EQ(log.size(), logged_before + 1);
            EXPECT_EQ(log.back(), c.log);
        }
    }
}

// The attempt runs on a real worker thread and its answer comes back through the loop.
TEST(PushDeliveryThreads, AnswerComesBackToTheUiThread) {
    TestFolders folders;
    VirtualUiLoop ui;
    MemorySettingsStore store;
    store.reg_set("PushUrl", PUSH_URL);
    auto poster = std::make_shared<ScriptedPoster>();
    poster->script = {500, 200};
    PushDelivery delivery(ui, poster, store);
    delivery.send(test_push_message("now"));
    ASSERT_TRUE(ui.wait_for_posts(1, 30s));
    ui.run_pending();
    ASSERT_TRUE(delivery.retry_pending());
    ui.advance(1min);  // the retry; its answer may already arrive while the clock moves
    for (int i = 0; i < 2 && delivery.in_flight(); ++i) {
        ui.wait_for_posts(1, 30s);
        ui.run_pending();
    }
    EXPECT_FALSE(delivery.in_flight());
    EXPECT_EQ(poster->count(), 2u);
    EXPECT_EQ(logged_events("PUSH_SENT"), std::vector<std::string>{"PUSH_SENT event=test status=200"});
}

}  // namespace
}  // namespace quarn
