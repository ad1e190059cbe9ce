// "Exportieren…" and "Importieren…": the settings document written from a real key, read back,
// refused when broken or foreign, and the secrets kept out unless asked for.

#include "app/settings_transfer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "common/json.h"
#include "storage/config.h"
#include "storage/data_folder_fixture.h"

namespace quarn {
namespace {

using testing::read_bytes;
using testing::TempFolder;
using testing::write_bytes;

// Adjacent-literal concatenation splices these byte sequences into the expected messages and the
// test data.
#define AE "\xC3\xA4"
#define OE "\xC3\xB6"
#define UE "\xC3\xBC"

// This is the topic alone. The secret-free export must not contain even this path segment.
const std::string TOPIC = "quarn_alerts_x7Kq9";
const std::string PUSH_URL = "http://127.0.0.1:9/ntfy/" + TOPIC;
const std::string PUSH_TOKEN = "tk_AbCdEf123456";
const std::string ACK_SECRET = "ack-9f8e7d6c5b4a";
const std::string EXPORTED_AT = "2026-05-25 08:00:00";

// A key as a user's machine has it after some months, with every kind of value the program and
// its setup leave there.
void fill_realistic(MemorySettingsStore& store) {
    ensure_registry_constants(store);
    store.reg_set("ListUrl", "http://127.0.0.1:9/news-service/aktuelle-meldungen");
    store.reg_set("BaseUrl", "http://127.0.0.1:9");
    store.reg_set("WebsiteBaseUrl", "http://127.0.0.1:9/tray-lite/");
    Settings settings;
    settings.interval_minutes = 60;
    settings.read_full_message_enabled = true;
    save_settings(store, settings);
    store.reg_set("AutostartEnabled", std::int64_t{1}, REG_TYPE_DWORD);
    store.reg_set("InstallerAutostartChoice", RegistryBytes{0x01, 0x00}, REG_TYPE_BINARY);
    store.reg_set("PushUrl", PUSH_URL);
    store.reg_set("PushFormat", "ntfy");
    store.reg_set("PushToken", PUSH_TOKEN);
    store.reg_set("PushAckSecret", ACK_SECRET);
    store.reg_set("PushPriority", std::int64_t{5}, REG_TYPE_DWORD);
    store.reg_set("FailureNoticeAfter", "5");
    store.reg_set("FilterInclude", "Harnsand\r\nOldemoor\r\nF" AE "hre Linie 1");
    store.reg_set("FilterExclude", "Bauarbeiten", REG_TYPE_EXPAND_SZ);
    store.reg_set("QuietHoursStart", "22:00");
    store.reg_set("QuietHoursEnd", "06:30");
    store.reg_set("QuietHoursHoldPush", std::int64_t{1}, REG_TYPE_DWORD);
}

// Every value is copied with its type into a fresh store and loaded there. Whatever load_settings
// does happens to the copy, while the tests compare the original's snapshot before and after.
Settings settings_of(const SettingsStore& store) {
    MemorySettingsStore copy;
    for (const auto& [name, data] : store.registry_snapshot()) copy.reg_set(name, data, store.reg_query(name)->type);
    return load_settings(copy);
}

// The version is spliced in as raw JSON. That lets cases pass a string, a fraction or a later
// number.
std::string document_with_values(const std::string& values, const std::string& version = "1") {
    return "{\"format\": \"quarn-einstellungen\", \"version\": " + version + ", \"values\": {" + values + "}}";
}

TEST(SettingsTransfer, ExportedKeyImportsIntoAnotherInstallationAsTheSameSettings) {
    MemorySettingsStore source;
    fill_realistic(source);
    // true asks for the secrets to be included.
    const std::string document = settings_document(source, true, EXPORTED_AT);

    const std::optional<Json> json = parse_json(document);
    ASSERT_TRUE(json);
    EXPECT_EQ((*json)["format"], "quarn-einstellungen");
    EXPECT_EQ((*json)["version"], 1);
    EXPECT_EQ((*json)["exported_at"], EXPORTED_AT);
    EXPECT_EQ((*json)["values"]["IntervalMinutes"], Json::parse(R"({"type": "REG_DWORD", "data": 60})"));
    EXPECT_EQ((*json)["values"]["FilterExclude"], Json::parse(R"({"type": "REG_EXPAND_SZ", "data": "Bauarbeiten"})"));
    EXPECT_EQ((*json)["values"]["InstallerAutostartChoice"], Json::parse(R"({"type": "REG_BINARY", "data": "0100"})"));
    // One entry per registry value: nothing in the key is dropped from a full export.
    EXPECT_EQ((*json)["values"].size(), source.registry_snapshot().size());

    // A fresh installation: only what the program writes at its first start.
    MemorySettingsStore target;
    ensure_registry_constants(target);
    const Settings fresh = load_settings(target);
    // The store's current values and the controller's current Settings are both passed in, so the
    // import can report only the differences.
    const SettingsImport import = read_settings_document(document, target, fresh);
    ASSERT_TRUE(import.ok()) << import.error;
    EXPECT_EQ(import.not_taken,
              (std::vector<std::string>{"AutostartEnabled", "InstallerAutostartChoice", "PushAckSecret"}));
    // The registry writes and the controller's Settings are saved separately, as the program would
    // save them.
    ASSERT_TRUE(apply_settings_writes(target, import.writes).ok);
    save_settings(target, import.settings);

    EXPECT_EQ(import.settings, settings_of(source));
    EXPECT_EQ(read_settings_form(target, import.settings), read_settings_form(source, settings_of(source)));
    // Every configuration value must read the same on both sides, even ones the key itself does
    // not hold.
    for (const auto& [name, value] : CONFIG_DEFAULTS) EXPECT_EQ(config_value(target, name), config_value(source, name));
    EXPECT_FALSE(target.reg_query("AutostartEnabled"));
    EXPECT_FALSE(target.reg_query("PushAckSecret"));

    // Taken again, the same document changes nothing.
    const SettingsImport again = read_settings_document(document, target, import.settings);
    ASSERT_TRUE(again.ok()) << again.error;
    EXPECT_EQ(again.writes, SettingsWrites{});
    EXPECT_EQ(again.changes, std::vector<std::string>{});
}

TEST(SettingsTransfer, SecretsLeaveOnlyWhenAskedForAndAreNeverShownInClear) {
    MemorySettingsStore store;
    fill_realistic(store);
    const std::string without = settings_document(store, false, EXPORTED_AT);
    const std::string with = settings_document(store, true, EXPORTED_AT);
    // The value names PushUrl and PushToken must be absent too. Without the secrets, those values
    // are left out entirely, not blanked.
    for (const std::string& secret : {TOPIC, PUSH_TOKEN, ACK_SECRET, std::string("PushUrl"), std::string("PushToken")}) {
        SCOPED_TRACE(secret);
        EXPECT_EQ(without.find(secret), std::string::npos);
        EXPECT_NE(with.find(secret), std::string::npos);
    }
    EXPECT_EQ((*parse_json(without))["secrets_included"], false);

    // The document without them leaves the secrets of the key it is imported into as they are.
    MemorySettingsStore other;
    fill_realistic(other);
    other.reg_set("PushUrl", "http://127.0.0.1:9/hook-secret-path");
    other.reg_set("PushFormat", "json");
    other.reg_set("PushToken", "tk_Other9876543");
    const SettingsImport keep = read_settings_document(without, other, settings_of(other));
    ASSERT_TRUE(keep.ok()) << keep.error;
    // None of the writes may touch a value that is_secret_setting marks as secret. The other
    // installation's push address and token stay as they are.
    for (const SettingsWrite& write : keep.writes) EXPECT_FALSE(is_secret_setting(write.name)) << write.name;

    // The list of changes shows the secrets as the error report does: the address masked, the
    // token hidden.
    const SettingsImport change = read_settings_document(with, other, settings_of(other));
    ASSERT_TRUE(change.ok()) << change.error;
    // The address shows only scheme and host, and the token shows only a placeholder. When the
    // hidden parts differ, a trailing marker says they changed. PushFormat is not secret and is
    // shown in clear.
    EXPECT_EQ(change.changes, (std::vector<std::string>{
                                  "PushUrl: http://127.0.0.1:9 -> http://127.0.0.1:9 (ge" AE "ndert)",
                                  "PushFormat: json -> ntfy",
                                  "PushToken: (verborgen) -> (verborgen) (ge" AE "ndert)",
                              }));
}

TEST(SettingsTransfer, SaysWhatWouldChangeAndListsWhatItDoesNotTake) {
    MemorySettingsStore store;
    fill_realistic(store);
    const Settings current = settings_of(store);
    // This mixes changed values, emptied ones, the controller's own values, a value missing from
    // the key, one the import never takes, and an unknown name with a type the program does not
    // use.
    const std::string document = document_with_values(
        R"("ListUrl": {"type": "REG_SZ", "data": "http://127.0.0.1:9/liste-neu"},)"
        R"("FilterInclude": {"type": "REG_SZ", "data": "Sturm\nHarnsand"},)"
        R"("FilterExclude": {"type": "REG_SZ", "data": ""},)"
        R"("QuietHoursStart": {"type": "REG_SZ", "data": "21:30"},)"
        R"("FailureNoticeAfter": {"type": "REG_SZ", "data": "7"},)"
        R"("PushToken": {"type": "REG_SZ", "data": ""},)"
        R"("IntervalMinutes": {"type": "REG_DWORD", "data": 231},)"
        R"("SoundEnabled": {"type": "REG_DWORD", "data": 0},)"
        R"("StatsUrl": {"type": "REG_SZ", "data": "http://127.0.0.1:9/tray-lite/stats.txt"},)"
        R"("AutostartEnabled": {"type": "REG_DWORD", "data": 0},)"
        R"("Fremdwert": {"type": "REG_MULTI_SZ", "data": "610062"})");
    const auto before = store.registry_snapshot();
    const SettingsImport import = read_settings_document(document, store, current);
    ASSERT_TRUE(import.ok()) << import.error;
    // The list follows the program's own order of values, not the document's. Lists are joined
    // with " | ", and an emptied or missing value shows the not-set wording. StatsUrl's old value
    // is the configured default, since the key does not hold it.
    EXPECT_EQ(import.changes, (std::vector<std::string>{
                                  "ListUrl: http://127.0.0.1:9/news-service/aktuelle-meldungen -> "
                                  "http://127.0.0.1:9/liste-neu",
                                  "PushToken: (verborgen) -> (nicht gesetzt)",
                                  "FailureNoticeAfter: 5 -> 7",
                                  "FilterInclude: Harnsand | Oldemoor | F" AE "hre Linie 1 -> Sturm | Harnsand",
                                  "FilterExclude: Bauarbeiten -> (nicht gesetzt)",
                                  "QuietHoursStart: 22:00 -> 21:30",
                                  "StatsUrl: https://www.quarn-davode.example/tray-lite/QUARNDavode.txt -> "
                                  "http://127.0.0.1:9/tray-lite/stats.txt",
                                  "IntervalMinutes: 60 -> 231",
                                  "SoundEnabled: 1 -> 0",
                              }));
    // AutostartEnabled is never taken, and an unknown name is never taken either. Both are
    // reported rather than refused.
    EXPECT_EQ(import.not_taken, (std::vector<std::string>{"AutostartEnabled", "Fremdwert"}));
    EXPECT_EQ(store.registry_snapshot(), before);  // reading changes nothing

    ASSERT_TRUE(apply_settings_writes(store, import.writes).ok);
    // The document carried "7" as REG_SZ text, but it is written as a REG_DWORD.
    EXPECT_EQ(store.reg_get("FailureNoticeAfter"), std::optional<RegistryData>(std::int64_t{7}));
    EXPECT_FALSE(store.reg_query("FilterExclude"));
    EXPECT_EQ(store.reg_get("AutostartEnabled"), std::optional<RegistryData>(std::int64_t{1}));
    EXPECT_FALSE(store.reg_query("Fremdwert"));
    // The controller's settings come back for its own save path.
    EXPECT_EQ(import.settings.interval_minutes, 231);
    EXPECT_FALSE(import.settings.sound_enabled);
    EXPECT_TRUE(import.settings.read_full_message_enabled);
    EXPECT_EQ(store.reg_get("IntervalMinutes"), std::optional<RegistryData>(std::int64_t{60}));
}

TEST(SettingsTransfer, RefusesBrokenForeignAndBadDocumentsAndChangesNothing) {
    const std::string valid_value = R"("ListUrl": {"type": "REG_SZ", "data": "http://127.0.0.1:9/liste"})";
    std::string many_entries;
    // The "\\n" goes into the JSON text as an escape, so the decoded data holds 201 LF-separated
    // entries.
    for (int i = 0; i < 201; ++i) many_entries += "Anleger " + std::to_string(i) + "\\n";
    struct Case {
        const char* name;
        std::string bytes;
        std::string error;  // a part of the message; empty: taken
    };
    // The checks go from outer to inner: size, UTF-8, JSON, format name, version, the values
    // object, each value's shape, duplicate names regardless of case, type and range per value,
    // and finally the rules of the form. Those last rules are checked against the key's other
    // values merged in, so an emptied QuietHoursEnd fails against the key's 22:00 start.
    const Case cases[] = {
        {"larger than 1 MiB", document_with_values(valid_value) + std::string(1024 * 1024, ' '),
         "gr" OE "\xC3\x9F" "er als 1 MiB"},
        {"not UTF-8", document_with_values("\"ListUrl\": {\"type\": \"REG_SZ\", \"data\": \"http://127.0.0.1:9/\xFC\"}"),
         "kein UTF-8-Text"},
        {"with a byte-order mark, as Notepad saves it", "\xEF\xBB\xBF" + document_with_values(valid_value), ""},
        {"cut off", document_with_values(valid_value).substr(0, 60), "kein g" UE "ltiges JSON-Dokument"},
        {"empty", "", "kein g" UE "ltiges JSON-Dokument"},
        {"another program's JSON", R"({"messages": []})", "keine Sicherung der Einstellungen"},
        {"another format name", R"({"format": "quarn-push-queue", "version": 1, "values": {}})",
         "keine Sicherung der Einstellungen"},
        {"an array", "[1, 2]", "keine Sicherung"},
        {"a newer version", document_with_values(valid_value, "2"), "neueren Programmversion (Format-Version 2)"},
        {"a version as text", document_with_values(valid_value, "\"1\""), "keine g" UE "ltige Format-Version"},
        {"version 0", document_with_values(valid_value, "0"), "keine g" UE "ltige Format-Version"},
        {"a fractional version", document_with_values(valid_value, "1.5"), "keine g" UE "ltige Format-Version"},
        {"no version", R"({"format": "quarn-einstellungen", "values": {}})", "keine g" UE "ltige Format-Version"},
        {"no values", R"({"format": "quarn-einstellungen", "version": 1})", "keine Werteliste"},
        {"a value without data", document_with_values(R"("ListUrl": {"type": "REG_SZ"})"), "unvollst" AE "ndig"},
        {"a foreign value without type", document_with_values(R"("Fremd": 5)"), "Fremd in der Datei ist unvollst"},
        {"a name twice in other letter case",
         document_with_values(valid_value + R"(, "listurl": {"type": "REG_SZ", "data": "http://127.0.0.1:9/"})"),
         "listurl steht zweimal"},
        {"an address as a number", document_with_values(R"("ListUrl": {"type": "REG_DWORD", "data": 5})"),
         "ListUrl muss ein Text sein"},
        {"a number as bytes", document_with_values(R"("PushPriority": {"type": "REG_BINARY", "data": "05"})"),
         "PushPriority muss eine ganze Zahl"},
        {"a negative number", document_with_values(R"("FailureNoticeAfter": {"type": "REG_DWORD", "data": -1})"),
         "FailureNoticeAfter muss eine ganze Zahl"},
        {"a number beyond REG_DWORD", document_with_values(R"("Paused": {"type": "REG_DWORD", "data": 4294967296})"),
         "Paused muss eine ganze Zahl"},
        {"a number as text, as reg add writes it",
         document_with_values(R"("FailureNoticeAfter": {"type": "REG_SZ", "data": " 12 "})"), ""},
        {"a switch of 2", document_with_values(R"("Paused": {"type": "REG_DWORD", "data": 2})"),
         "Paused muss 0 oder 1 sein"},
        {"an interval below 10", document_with_values(R"("IntervalMinutes": {"type": "REG_DWORD", "data": 5})"),
         "IntervalMinutes muss mindestens 10"},
        {"an unknown push format", document_with_values(R"("PushFormat": {"type": "REG_SZ", "data": "xml"})"),
         "PushFormat muss ntfy oder json sein"},
        {"a list page of another scheme",
         document_with_values(R"("ListUrl": {"type": "REG_SZ", "data": "file:///C:/liste.html"})"),
         "Der Wert ListUrl in der Datei ist ung" UE "ltig: Die Adresse muss mit http:// oder https:// beginnen."},
        {"a priority of 9", document_with_values(R"("PushPriority": {"type": "REG_DWORD", "data": 9})"),
         "PushPriority in der Datei ist ung" UE "ltig: Erlaubt sind die Stufen 1 bis 5."},
        {"an ntfy address without a topic",
         document_with_values(R"("PushUrl": {"type": "REG_SZ", "data": "http://127.0.0.1:9/"})"),
         "PushUrl in der Datei ist ung" UE "ltig: F" UE "r ntfy muss"},
        {"a web hook's address with the ntfy format",
         document_with_values(R"("PushFormat": {"type": "REG_SZ", "data": "ntfy"})"
                              R"(, "PushUrl": {"type": "REG_SZ", "data": "http://127.0.0.1:9/hook.php"})"),
         "PushUrl in der Datei ist ung" UE "ltig"},
        {"a quiet time without its end",
         document_with_values(R"("QuietHoursEnd": {"type": "REG_SZ", "data": ""})"),
         "QuietHoursEnd in der Datei ist ung" UE "ltig: Bitte auch das Ende"},
        {"201 filter entries", document_with_values(R"("FilterInclude": {"type": "REG_SZ", "data": ")" + many_entries + "\"}"),
         "FilterInclude in der Datei ist ung" UE "ltig: H" OE "chstens 200"},
        {"a web folder without its slash",
         document_with_values(R"("WebsiteBaseUrl": {"type": "REG_SZ", "data": "http://127.0.0.1:9/tray-lite"})"),
         "WebsiteBaseUrl in der Datei ist ung" UE "ltig"},
        {"a support address without @",
         document_with_values(R"("SupportEmail": {"type": "REG_SZ", "data": "support.example"})"),
         "SupportEmail in der Datei ist ung" UE "ltig"},
        {"an emptied configuration address",
         document_with_values(R"("HelpUrl": {"type": "REG_SZ", "data": ""})"), "HelpUrl in der Datei ist ung" UE "ltig"},
        {"unknown members are left alone",
         R"({"format": "quarn-einstellungen", "version": 1, "kommentar": "x", "values": {}})", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MemorySettingsStore store;
        fill_realistic(store);
        const auto before = store.registry_snapshot();
        const SettingsImport import = read_settings_document(c.bytes, store, settings_of(store));
        // An empty error text marks a document that must be taken.
        if (c.error.empty()) {
            EXPECT_TRUE(import.ok()) << import.error;
            continue;
        }
        EXPECT_NE(import.error.find(c.error), std::string::npos) << import.error;
        // A refused document yields neither writes nor a list of changes, and leaves the key
        // exactly as it was.
        EXPECT_EQ(import.writes, SettingsWrites{});
        EXPECT_EQ(import.changes, std::vector<std::string>{});
        EXPECT_EQ(store.registry_snapshot(), before);
    }
}

TEST(SettingsTransfer, AProblemTheKeyAlreadyHadDoesNotBlockAnImportThatLeavesIt) {
    MemorySettingsStore store;
    fill_realistic(store);
    // This start time cannot be used, so the key already breaks the quiet time rules before any
    // import.
    store.reg_set("QuietHoursStart", "22 Uhr");  // set by hand; the program ignores it
    const std::string list =
        document_with_values(R"("ListUrl": {"type": "REG_SZ", "data": "http://127.0.0.1:9/liste"})");
    const SettingsImport taken = read_settings_document(list, store, settings_of(store));
    ASSERT_TRUE(taken.ok()) << taken.error;
    // Only the value the document sets is written. The check blames only what the import would
    // change, so the key's bad start time does not block it.
    EXPECT_EQ(taken.writes, (SettingsWrites{{"ListUrl", RegistryValue{REG_TYPE_SZ, std::string("http://127.0.0.1:9/liste")}}}));

    // A document that sets the bad value itself is refused, even though it is bad in the key too.
    const std::string same =
        document_with_values(R"("QuietHoursStart": {"type": "REG_SZ", "data": "22 Uhr"})");
    // Carrying the bad value itself makes the document the source of the problem, so it is
    // refused.
    EXPECT_NE(read_settings_document(same, store, settings_of(store)).error.find("QuietHoursStart"), std::string::npos);
}

TEST(SettingsTransfer, FilesAreWrittenWholeAndReadBounded) {
    TempFolder folder;
    MemorySettingsStore store;
    fill_realistic(store);
    const std::filesystem::path file = folder.path() / "quarn-einstellungen.json";
    // No value returned means the export succeeded; a failure returns the message to show.
    ASSERT_EQ(export_settings_file(file, store, false, EXPORTED_AT), std::nullopt);
    const std::string bytes = read_bytes(file);
    // The written file uses two-space indentation and CR LF line breaks, and ends with one.
    EXPECT_NE(bytes.find("{\r\n  \"format\": \"quarn-einstellungen\",\r\n"), std::string::npos);
    EXPECT_TRUE(bytes.ends_with("}\r\n"));

    const SettingsImport same = import_settings_file(file, store, settings_of(store));
    ASSERT_TRUE(same.ok()) << same.error;
    // Reading back one's own export of an unchanged key lists no changes.
    EXPECT_EQ(same.changes, std::vector<std::string>{});

    // One byte over the limit is enough to refuse the file before any parsing.
    write_bytes(file, std::string(SETTINGS_DOCUMENT_MAX_BYTES + 1, ' '));
    EXPECT_NE(import_settings_file(file, store, settings_of(store)).error.find("1 MiB"), std::string::npos);
    EXPECT_EQ(import_settings_file(folder.path() / "fehlt.json", store, settings_of(store)).error,
              "Die Datei kann nicht gelesen werden.");
    // A regular file sits where a folder is needed, so the export cannot create its file and
    // returns its fixed message.
    write_bytes(folder.path() / "im-weg", "eine Datei, kein Ordner");
    EXPECT_EQ(export_settings_file(folder.path() / "im-weg" / "x.json", store, false, EXPORTED_AT),
              "Die Einstellungen konnten nicht in die Datei geschrieben werden.");
}

}  // namespace
}  // namespace quarn
