// The "Einstellungen" window's model: what it reads, which input it refuses and with which words,
// which registry writes it makes, and that they are made all or nothing.

#include "app/settings_form.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "alerting/notice_filter.h"
#include "alerting/push.h"
#include "alerting/quiet_hours.h"
#include "storage/config.h"

namespace quarn {
namespace {

// Adjacent-literal concatenation splices these byte sequences into the expected German messages,
// so each expectation compares the exact UTF-8 bytes the form produces. The length cases below
// show the filter limit counting one such sequence as one character.
#define AE "\xC3\xA4"
#define OE "\xC3\xB6"
#define UE "\xC3\xBC"

const std::string LIST_URL = "http://127.0.0.1:9/news-service/aktuelle-meldungen";
// The last path segment is the ntfy topic. The masking test checks that this segment never shows
// in the push box's display text.
const std::string PUSH_URL = "http://127.0.0.1:9/ntfy/quarn_alerts_x7Kq9";
const std::string PUSH_TOKEN = "tk_AbCdEf123456";

// A key as a user's machine has it after some months: the program's own values, and the values
// set by hand in the forms `reg add` gives them (numbers as text, LF-separated lists, blanks).
void fill_realistic(MemorySettingsStore& store) {
    // The constants and the two addresses go in before load_settings runs. Every value set after
    // it is one a user could have set by hand later.
    ensure_registry_constants(store);
    store.reg_set("ListUrl", LIST_URL);
    store.reg_set("BaseUrl", "http://127.0.0.1:9");
    load_settings(store);
    store.reg_set("AutostartEnabled", std::int64_t{1}, REG_TYPE_DWORD);
    store.reg_set("PushUrl", " " + PUSH_URL + " ");
    // The format is stored in upper case. The form still shows ntfy and an unchanged save writes
    // nothing, so the stored spelling is not rewritten just for its case.
    store.reg_set("PushFormat", "NTFY");
    store.reg_set("PushToken", PUSH_TOKEN);
    // This is a number stored as REG_SZ text, as `reg add` leaves it. The form shows "5" and, left
    // alone, must not turn it into a REG_DWORD.
    store.reg_set("FailureNoticeAfter", "5");
    store.reg_set("FilterInclude", "Harnsand\nOldemoor");
    store.reg_set("FilterExclude", "Ausfall Linie 12");
    store.reg_set("QuietHoursStart", "22:00");
    // The hour has one digit. The form keeps it as stored, and the writes test shows that typing
    // "06:30" also counts as unchanged.
    store.reg_set("QuietHoursEnd", "6:30");
}

// The values of the whole key with their types, by name (a value put back after a deletion comes
// last in the enumeration, as in the registry).
std::map<std::string, std::string> key_contents(const SettingsStore& store) {
    // A map keyed by name makes the comparison ignore enumeration order. A value put back after a
    // deletion would otherwise sit in a different place and look like a change.
    std::map<std::string, std::string> contents;
    for (const auto& [name, data] : store.registry_snapshot()) {
        const std::optional<RegistryValue> value = store.reg_query(name);
        // Each entry is the type name plus the formatted data. A rollback that restores the data
        // under another type, such as REG_SZ for REG_EXPAND_SZ, therefore still shows up. "?"
        // marks a name the snapshot lists but reg_query cannot find.
        contents[name] = value ? registry_type_name(value->type) + " " + format_registry_value(value->data) : "?";
    }
    return contents;
}

// These helpers build the expected SettingsWrite entries: a value with its registry type, or a
// missing value, which stands for a deletion.
SettingsWrite text_write(std::string name, std::string text) {
    return {std::move(name), RegistryValue{REG_TYPE_SZ, std::move(text)}};
}
SettingsWrite number_write(std::string name, std::int64_t number) {
    return {std::move(name), RegistryValue{REG_TYPE_DWORD, number}};
}
SettingsWrite deletion(std::string name) { return {std::move(name), std::nullopt}; }

TEST(SettingsForm, ReadsWhatIsStoredAsTheProgramReadsIt) {
    MemorySettingsStore empty;
    // With an empty store and default Settings, every field comes from the program's defaults.
    const SettingsForm defaults = read_settings_form(empty, Settings{});
    EXPECT_EQ(defaults.list_url, CONFIG_DEFAULTS[1].value);
    EXPECT_EQ(defaults.base_url, DEFAULT_BASE_URL);
    EXPECT_EQ(defaults.push_url, "");
    EXPECT_EQ(defaults.push_format, PushFormat::ntfy);
    EXPECT_EQ(defaults.push_priority, 4);
    EXPECT_TRUE(defaults.notifications_enabled);
    EXPECT_EQ(defaults.failure_notice_after, "3");
    EXPECT_TRUE(defaults.sound_enabled);
    EXPECT_FALSE(defaults.read_full_message_enabled);
    // The streamed message is only built when the check fails. That is exactly when the optional
    // holds a problem, so the dereference has something to read.
    EXPECT_FALSE(check_settings_form(defaults)) << check_settings_form(defaults)->message;

    MemorySettingsStore store;
    fill_realistic(store);
    store.reg_set("PushPriority", std::int64_t{9}, REG_TYPE_DWORD);  // unusable: the default counts
    store.reg_set("NotificationsEnabled", "aus");                    // likewise
    Settings settings;
    settings.sound_enabled = false;
    settings.read_full_message_enabled = true;
    const SettingsForm form = read_settings_form(store, settings);
    EXPECT_EQ(form.list_url, LIST_URL);
    EXPECT_EQ(form.push_url, PUSH_URL);
    // push_url_edit stays empty until the user types in the push box. Only then does it replace
    // push_url for checking and writing.
    EXPECT_FALSE(form.push_url_edit);
    EXPECT_EQ(form.push_format, PushFormat::ntfy);
    EXPECT_EQ(form.push_token, PUSH_TOKEN);
    // The form must agree with the readers the rest of the program uses, not with a rule of its
    // own.
    EXPECT_EQ(form.push_priority, read_push_priority(store));
    EXPECT_EQ(form.notifications_enabled, notifications_enabled(store));
    EXPECT_EQ(form.failure_notice_after, "5");
    EXPECT_FALSE(form.sound_enabled);
    EXPECT_TRUE(form.read_full_message_enabled);
    EXPECT_EQ(form.filter_include, "Harnsand\r\nOldemoor");
    EXPECT_EQ(form.quiet_hours_end, "6:30");
    EXPECT_FALSE(check_settings_form(form)) << check_settings_form(form)->message;
    // Read and saved without an edit, nothing is written, whatever form the values are stored in.
    EXPECT_EQ(settings_form_writes(store, form), SettingsWrites{});
}

TEST(SettingsForm, RefusesBadInputNamingTheFieldAndWhatIsWrong) {
    MemorySettingsStore store;
    fill_realistic(store);
    const SettingsForm valid = read_settings_form(store, Settings{});
    // Each entry is "Anleger N" for N from 0 to 200, which gives 201 entries. They are joined by
    // notice_filter_text, so the text has the list format the form holds.
    const std::string entries_201 = [] {
        std::vector<std::string> entries;
        for (int i = 0; i < 201; ++i) entries.push_back("Anleger " + std::to_string(i));
        return notice_filter_text(entries);
    }();
    std::string umlauts_200;
    // Two hundred sequences make a 200-character entry. The 201 case appends one more to the same
    // string.
    for (int i = 0; i < 200; ++i) umlauts_200 += AE;

    struct Case {
        const char* name;
        std::function<void(SettingsForm&)> edit;
        // An empty field means the edited form must pass. A set field means check_settings_form
        // must name exactly that field.
        std::optional<SettingsField> field;  // no value: the form passes
        std::string message;                 // the start of the message
    };
    // Each case starts from the valid form and breaks or relaxes one field. Among them, an emptied
    // push address turns push off rather than failing. Setting push_url instead of push_url_edit
    // checks a stored address the user never touched. " 1000 " passes after trimming, and "24:00"
    // is refused.
    const Case cases[] = {
        {"list page with another scheme", [](SettingsForm& f) { f.list_url = "ftp://127.0.0.1/liste"; },
         SettingsField::list_url, "Listen-Seite: Die Adresse muss mit http:// oder https:// beginnen."},
        {"list page without a scheme", [](SettingsForm& f) { f.list_url = "127.0.0.1/liste"; },
         SettingsField::list_url, "Listen-Seite: Die Adresse muss mit http:// oder https:// beginnen."},
        {"list page empty", [](SettingsForm& f) { f.list_url = "  "; }, SettingsField::list_url,
         "Listen-Seite: Bitte eine Adresse eingeben."},
        {"base address without a host", [](SettingsForm& f) { f.base_url = "https://"; }, SettingsField::base_url,
         "Basisadresse der F" AE "hrseite: Die Adresse nennt keinen g" UE "ltigen Rechnernamen."},
        {"base address with a blank", [](SettingsForm& f) { f.base_url = "http://127.0.0.1/a b"; },
         SettingsField::base_url, "Basisadresse der F" AE "hrseite: Die Adresse darf keine Leer-"},
        {"blanks around an address are fine", [](SettingsForm& f) { f.list_url = " " + LIST_URL + "\t"; },
         std::nullopt, ""},
        {"push address emptied: push off", [](SettingsForm& f) { f.push_url_edit = ""; }, std::nullopt, ""},
        {"push address of another scheme", [](SettingsForm& f) { f.push_url_edit = "mailto:a@127.0.0.1"; },
         SettingsField::push_url, "Push-Adresse: Die Adresse muss mit http:// oder https://"},
        {"ntfy without a topic", [](SettingsForm& f) { f.push_url_edit = "http://127.0.0.1:9/"; },
         SettingsField::push_url, "Push-Adresse: F" UE "r ntfy muss die Adresse ein Thema nennen"},
        {"ntfy topic ntfy refuses", [](SettingsForm& f) { f.push_url_edit = "http://127.0.0.1:9/quarn.alerts"; },
         SettingsField::push_url, "Push-Adresse: Das ntfy-Thema ist ung" UE "ltig"},
        {"the same address for a web hook",
         [](SettingsForm& f) {
             // This dotted path is the one the previous case refuses as an ntfy topic. It passes
             // here because the topic rule applies only when the format is ntfy.
             f.push_url_edit = "http://127.0.0.1:9/quarn.alerts";
             f.push_format = PushFormat::json;
         },
         std::nullopt, ""},
        {"ntfy chosen for a stored web hook address left untouched",
         [](SettingsForm& f) { f.push_url = "http://127.0.0.1:9/"; }, SettingsField::push_url,
         "Push-Adresse: F" UE "r ntfy muss"},
        {"token with a blank", [](SettingsForm& f) { f.push_token = "tk Ab"; }, SettingsField::push_token,
         "Token: Nur sichtbare ASCII-Zeichen ohne Leerzeichen sind erlaubt."},
        {"token with an umlaut", [](SettingsForm& f) { f.push_token = "t" OE "k"; }, SettingsField::push_token,
         "Token: Nur sichtbare"},
        {"priority 0", [](SettingsForm& f) { f.push_priority = 0; }, SettingsField::push_priority,
         "Priorit" AE "t: Erlaubt sind die Stufen 1 bis 5."},
        {"priority 6", [](SettingsForm& f) { f.push_priority = 6; }, SettingsField::push_priority, "Priorit" AE "t:"},
        {"threshold not a number", [](SettingsForm& f) { f.failure_notice_after = "drei"; },
         SettingsField::failure_notice_after,
         "Fehlversuche bis zur Meldung: Bitte eine ganze Zahl von 0 bis 1000 eingeben (0 = nie)."},
        {"threshold empty", [](SettingsForm& f) { f.failure_notice_after = ""; }, SettingsField::failure_notice_after,
         "Fehlversuche bis zur Meldung:"},
        {"threshold negative", [](SettingsForm& f) { f.failure_notice_after = "-1"; },
         SettingsField::failure_notice_after, "Fehlversuche bis zur Meldung:"},
        {"threshold above 1000", [](SettingsForm& f) { f.failure_notice_after = "1001"; },
         SettingsField::failure_notice_after, "Fehlversuche bis zur Meldung:"},
        {"threshold 1000 is fine",
         [](SettingsForm& f) { f.failure_notice_after = " 1000 "; }, std::nullopt, ""},
        {"201 include entries", [&](SettingsForm& f) { f.filter_include = entries_201; },
         SettingsField::filter_include,
         "Nur Meldungen mit diesen W" OE "rtern: H" OE "chstens 200 Eintr" AE "ge (einer je Zeile); hier sind es 201."},
        {"an exclude entry of 201 characters", [&](SettingsForm& f) { f.filter_exclude = "Sturm\n" + umlauts_200 + AE; },
         SettingsField::filter_exclude,
         "Meldungen mit diesen W" OE "rtern ignorieren: Ein Eintrag darf h" OE "chstens 200 Zeichen lang sein"},
        {"an entry of 200 characters is fine", [&](SettingsForm& f) { f.filter_exclude = umlauts_200; },
         std::nullopt, ""},
        {"quiet time start no clock time", [](SettingsForm& f) { f.quiet_hours_start = "24:00"; },
         SettingsField::quiet_hours_start, "Ruhezeit von: Bitte eine Uhrzeit als HH:MM eingeben (z. B. 22:00)."},
        {"quiet time end no clock time", [](SettingsForm& f) { f.quiet_hours_end = "6.30"; },
         SettingsField::quiet_hours_end, "Ruhezeit bis: Bitte eine Uhrzeit als HH:MM"},
        {"only the start", [](SettingsForm& f) { f.quiet_hours_end = ""; }, SettingsField::quiet_hours_end,
         "Ruhezeit bis: Bitte auch das Ende eingeben (oder beide Felder leeren)."},
        {"only the end", [](SettingsForm& f) { f.quiet_hours_start = " "; }, SettingsField::quiet_hours_start,
         "Ruhezeit von: Bitte auch den Beginn eingeben"},
        {"start and end equal", [](SettingsForm& f) { f.quiet_hours_end = "22:00"; }, SettingsField::quiet_hours_end,
         "Ruhezeit bis: Beginn und Ende sind gleich"},
        {"no quiet time", [](SettingsForm& f) { f.quiet_hours_start = f.quiet_hours_end = ""; }, std::nullopt, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case edits its own copy, so no edit carries over into the next case.
        SettingsForm form = valid;
        c.edit(form);
        const std::optional<SettingsFormProblem> problem = check_settings_form(form);
        if (!c.field) {
            // A passing form must be empty in both checks: check_settings_form gives the first
            // problem, settings_form_problems gives all of them.
            EXPECT_FALSE(problem) << problem->message;
            EXPECT_EQ(settings_form_problems(form).size(), 0u);
            continue;
        }
        // ASSERT_TRUE leaves the whole test on failure. The dereferences below therefore never
        // reach an empty optional.
        ASSERT_TRUE(problem);
        EXPECT_EQ(problem->field, *c.field);
        EXPECT_TRUE(problem->message.starts_with(c.message)) << problem->message;
        // The message is always the field's label, then ": ", then the reason. This ties the words
        // the user sees to the field being reported.
        EXPECT_EQ(problem->message, std::string(settings_field_label(problem->field)) + ": " + problem->reason);
        // Each case breaks exactly one field, so the full problem list must hold exactly one
        // entry.
        EXPECT_EQ(settings_form_problems(form).size(), 1u);
        // Nothing is written while a field has a problem.
        EXPECT_EQ(settings_form_writes(store, form), SettingsWrites{});
    }
}

TEST(SettingsForm, WritesOnlyWhatChangedInTheTypeTheProgramReads) {
    struct Case {
        const char* name;
        std::function<void(SettingsForm&)> edit;
        // The expected writes are compared as a vector, so their order counts as well as their
        // contents.
        SettingsWrites expected;
    };
    // Each case checks the normalization rules. Addresses and clock times are trimmed and padded
    // before comparison, lists are compared entry by entry, emptied values become deletions, and
    // only values that actually differ from what is stored are written.
    const Case cases[] = {
        {"list page, trimmed",
         [](SettingsForm& f) { f.list_url = " http://127.0.0.1:9/liste "; },
         {text_write("ListUrl", "http://127.0.0.1:9/liste")}},
        {"blanks added around an address change nothing", [](SettingsForm& f) { f.list_url += "  "; }, {}},
        {"push address emptied is deleted", [](SettingsForm& f) { f.push_url_edit = " "; }, {deletion("PushUrl")}},
        {"push address edited to itself", [](SettingsForm& f) { f.push_url_edit = PUSH_URL; }, {}},
        {"web hook",
         [](SettingsForm& f) {
             // A new address with the json format writes PushUrl and then PushFormat. The format
             // is written in lower case.
             f.push_url_edit = "http://127.0.0.1:9/hook";
             f.push_format = PushFormat::json;
         },
         {text_write("PushUrl", "http://127.0.0.1:9/hook"), text_write("PushFormat", "json")}},
        {"token emptied is deleted", [](SettingsForm& f) { f.push_token = ""; }, {deletion("PushToken")}},
        {"numbers and switches as REG_DWORD",
         [](SettingsForm& f) {
             // All four are written as REG_DWORD, switches as 0 or 1. FailureNoticeAfter becomes a
             // number even though the key held it as text.
             f.push_priority = 5;
             f.notifications_enabled = false;
             f.failure_notice_after = "0";
             f.quiet_hours_hold_push = true;
         },
         {number_write("PushPriority", 5), number_write("NotificationsEnabled", 0),
          number_write("FailureNoticeAfter", 0), number_write("QuietHoursHoldPush", 1)}},
        {"threshold typed as stored", [](SettingsForm& f) { f.failure_notice_after = " 5"; }, {}},
        {"lists joined by CR LF, empty lines dropped; emptied is deleted",
         [](SettingsForm& f) {
             // The blank line is dropped and "  Oldemoor " is trimmed. The stored first two
             // entries then gain a third, Sturm.
             f.filter_include = "Harnsand\n\n  Oldemoor \nSturm";
             // A text that holds only a line break has no entries, so the value is deleted.
             f.filter_exclude = "\r\n";
         },
         {text_write("FilterInclude", "Harnsand\r\nOldemoor\r\nSturm"), deletion("FilterExclude")}},
        {"the same entries in other line breaks", [](SettingsForm& f) { f.filter_include = "Harnsand\r\nOldemoor\r\n"; },
         {}},
        {"clock times as HH:MM", [](SettingsForm& f) { f.quiet_hours_start = "7:05"; f.quiet_hours_end = "23:00"; },
         {text_write("QuietHoursStart", "07:05"), text_write("QuietHoursEnd", "23:00")}},
        {"the stored clock time written otherwise", [](SettingsForm& f) { f.quiet_hours_end = "06:30"; }, {}},
        {"quiet time off deletes both",
         [](SettingsForm& f) { f.quiet_hours_start = f.quiet_hours_end = ""; },
         {deletion("QuietHoursStart"), deletion("QuietHoursEnd")}},
        {"the speech switches are the controller's",
         [](SettingsForm& f) {
             // Flipping these yields no write. They reach the controller through
             // settings_from_form instead.
             f.sound_enabled = !f.sound_enabled;
             f.read_full_message_enabled = !f.read_full_message_enabled;
         },
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a fresh store, so writes applied in one case cannot hide a change in the
        // next.
        MemorySettingsStore store;
        fill_realistic(store);
        SettingsForm form = read_settings_form(store, Settings{});
        c.edit(form);
        const SettingsWrites writes = settings_form_writes(store, form);
        EXPECT_EQ(writes, c.expected);
        ASSERT_TRUE(apply_settings_writes(store, writes).ok);
        // Saved, the form reads back as it was saved, and saving again writes nothing.
        const SettingsForm again = read_settings_form(store, settings_from_form(Settings{}, form));
        EXPECT_EQ(settings_form_writes(store, again), SettingsWrites{});
        // The original form, with its untrimmed or unpadded text such as " 5" or "7:05", must also
        // equal the normalized values now stored.
        EXPECT_EQ(settings_form_writes(store, form), SettingsWrites{});
    }
}

TEST(SettingsForm, WhatTheWindowSavesIsWhatTheProgramUses) {
    MemorySettingsStore store;
    fill_realistic(store);
    SettingsForm form = read_settings_form(store, Settings{});
    // Every field is edited at once. The checks below then read each value back through the reader
    // the program itself uses.
    form.list_url = "http://127.0.0.1:9/neue-liste";
    form.push_url_edit = "http://127.0.0.1:9/hook?key=abc";
    form.push_format = PushFormat::json;
    form.push_token = "";
    form.push_priority = 2;
    form.notifications_enabled = false;
    form.failure_notice_after = "12";
    form.sound_enabled = false;
    form.filter_include = "Sturm\nHarnsand";
    form.filter_exclude = "";
    form.quiet_hours_start = "23:15";
    form.quiet_hours_end = "5:45";
    form.quiet_hours_hold_push = true;
    ASSERT_TRUE(apply_settings_writes(store, settings_form_writes(store, form)).ok);

    EXPECT_EQ(configured_list_url(store), "http://127.0.0.1:9/neue-liste");
    const PushSetup push = read_push_setup(store);
    EXPECT_EQ(push.state, PushSetup::State::ready) << push.reason;
    EXPECT_EQ(push.target.format, PushFormat::json);
    EXPECT_EQ(push.target.authorization, "");
    EXPECT_EQ(read_push_priority(store), 2);
    EXPECT_FALSE(notifications_enabled(store));
    EXPECT_EQ(failure_notice_after(store), 12);
    const NoticeFilter filter = read_notice_filter(store);
    // The program's filter holds the entries in lower case, in the order they were typed.
    EXPECT_EQ(filter.include, (std::vector<std::string>{"sturm", "harnsand"}));
    EXPECT_TRUE(filter.exclude.empty());
    // Clock times are counted in minutes since midnight: 23:15 gives 23 * 60 + 15 = 1395, and 5:45
    // gives 345.
    EXPECT_EQ(read_quiet_hours(store), (QuietHours{true, 23 * 60 + 15, 5 * 60 + 45, true}));
    // The speech switches reach the controller, not the key.
    EXPECT_EQ(store.reg_get("SoundEnabled"), std::optional<RegistryData>(std::int64_t{1}));
    EXPECT_FALSE(settings_from_form(Settings{}, form).sound_enabled);
}

TEST(SettingsForm, AnUntouchedMaskedPushAddressIsNeverWrittenBack) {
    MemorySettingsStore store;
    fill_realistic(store);
    SettingsForm form = read_settings_form(store, Settings{});
    // The box shows scheme and host only; the topic, a secret, is not on the screen.
    EXPECT_EQ(push_url_display_text(form), "http://127.0.0.1:9");
    // Not even part of the topic may reach the screen.
    EXPECT_EQ(push_url_display_text(form).find("quarn_alerts"), std::string::npos);

    // Other edits around it leave the stored address alone.
    form.push_priority = 3;
    form.push_token = "tk_Neu456789";
    // Neither the priority nor the token edit may pull the stored push address into the writes.
    for (const SettingsWrite& write : settings_form_writes(store, form)) EXPECT_NE(write.name, "PushUrl");
    ASSERT_TRUE(apply_settings_writes(store, settings_form_writes(store, form)).ok);
    // The stored text keeps its blanks byte for byte, which shows the address was not rewritten,
    // not even trimmed.
    EXPECT_EQ(store.reg_get("PushUrl"), std::optional<RegistryData>(" " + PUSH_URL + " "));

    // Once the user edits it the box holds their text; the masked text itself would be no topic.
    form.push_url_edit = push_url_display_text(form);
    // Once the box holds typed text, the display shows that text as typed.
    EXPECT_EQ(push_url_display_text(form), "http://127.0.0.1:9");
    // The masked text has no path, so the ntfy check refuses it for lack of a topic and names the
    // push address field.
    ASSERT_TRUE(check_settings_form(form));
    EXPECT_EQ(check_settings_form(form)->field, SettingsField::push_url);

    MemorySettingsStore not_an_address;
    // This stored value has no scheme, so scheme and host cannot be shown. The box shows a fixed
    // placeholder instead of the raw text.
    not_an_address.reg_set("PushUrl", "ntfy.sh/quarn_alerts_x7Kq9");
    EXPECT_EQ(push_url_display_text(read_settings_form(not_an_address, Settings{})),
              "(keine http- oder https-Adresse)");
}

TEST(SettingsForm, AStoredFormatTheProgramDoesNotKnowIsReplacedByTheOneShown) {
    MemorySettingsStore store;
    fill_realistic(store);
    store.reg_set("PushFormat", "xml");
    ASSERT_EQ(read_push_setup(store).state, PushSetup::State::refused);
    const SettingsForm form = read_settings_form(store, Settings{});
    EXPECT_EQ(form.push_format, PushFormat::ntfy);
    EXPECT_EQ(settings_form_writes(store, form), SettingsWrites{text_write("PushFormat", "ntfy")});
}

// A store whose writes fail from a given one on, so that putting values back can fail too.
class FailingAfterStore final : public SettingsStore {
public:
    // The count covers writes and deletions together. The first successful_writes calls go through
    // to inner, and every later call fails.
    explicit FailingAfterStore(int successful_writes) : left_(successful_writes) {}
    // Tests seed inner directly; writes made that way go around the count.
    MemorySettingsStore inner;

    std::optional<RegistryValue> reg_query(std::string_view name) const override { return inner.reg_query(name); }
    bool reg_delete(std::string_view name) override { return take() && inner.reg_delete(name); }
    RegistrySnapshot registry_snapshot() const override { return inner.registry_snapshot(); }

protected:
    // Every write made through the base class's setters ends here, so it spends one unit of the
    // same budget as a deletion.
    bool write_value(std::string_view name, std::uint32_t type, const RegistryData& data) override {
        return take() && inner.reg_set(name, data, type);
    }

private:
    // The decrement is applied after the comparison. With left_ = 2, the first call sees 2 and
    // succeeds, the second sees 1 and succeeds, and the third sees 0 and fails. left_ then keeps
    // falling below zero, so every later call fails too.
    bool take() { return left_-- > 0; }
    int left_;
};

TEST(SettingsForm, WritesAllOrNothing) {
    // These five cover each kind of operation: replacing a value, deleting one, adding one, and
    // replacing the last value in the list.
    const SettingsWrites writes = {
        text_write("ListUrl", "http://127.0.0.1:9/neu"),  // replaces a value
        text_write("FilterExclude", "Baustelle"),           // replaces a value
        deletion("PushToken"),                              // deletes one
        number_write("PushPriority", 2),                    // adds one
        text_write("QuietHoursStart", "21:00"),             // replaces the last
    };
    // Each write in turn is made to fail. The ones before it have already landed and must be
    // undone.
    for (const SettingsWrite& failing : writes) {
        SCOPED_TRACE("failing: " + failing.name);
        MemorySettingsStore store;
        fill_realistic(store);
        // The value is stored as REG_EXPAND_SZ, so the rollback must bring back the type as well
        // as the data. key_contents compares both.
        store.reg_set("FilterExclude", "Ausfall", REG_TYPE_EXPAND_SZ);  // its type must come back too
        const auto before = key_contents(store);
        store.fail_writes_to(failing.name);
        const SettingsApplyResult result = apply_settings_writes(store, writes);
        EXPECT_FALSE(result.ok);
        EXPECT_EQ(result.failed_name, failing.name);
        // An empty not_restored means every earlier write was put back. The message then says
        // nothing was changed.
        EXPECT_TRUE(result.not_restored.empty());
        EXPECT_EQ(result.message,
                  "Registry-Fehler: Der Wert " + failing.name + " konnte nicht gespeichert werden; es wurde nichts ge" AE
                  "ndert.");
        EXPECT_EQ(key_contents(store), before);
    }

    MemorySettingsStore store;
    fill_realistic(store);
    const SettingsApplyResult result = apply_settings_writes(store, writes);
    EXPECT_TRUE(result.ok);
    EXPECT_EQ(result.message, "");
    EXPECT_FALSE(store.reg_query("PushToken"));
    // The new priority lands as a REG_DWORD holding 2.
    EXPECT_EQ(store.reg_query("PushPriority"), (RegistryValue{REG_TYPE_DWORD, std::int64_t{2}}));

    // The registry gone while putting values back: the box says which ones stay changed.
    FailingAfterStore broken(2);
    // Seeding through inner spends none of the budget, so ListUrl has an old value to restore.
    broken.inner.reg_set("ListUrl", LIST_URL);
    const SettingsApplyResult partly = apply_settings_writes(broken, writes);
    EXPECT_FALSE(partly.ok);
    EXPECT_EQ(partly.failed_name, "PushToken");
    // The order shows the undo running newest write first, so FilterExclude comes before ListUrl.
    EXPECT_EQ(partly.not_restored, (std::vector<std::string>{"FilterExclude", "ListUrl"}));
    EXPECT_NE(partly.message.find("FilterExclude, ListUrl"), std::string::npos) << partly.message;
}

}  // namespace
}  // namespace quarn
