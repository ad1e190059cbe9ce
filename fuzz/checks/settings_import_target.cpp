// A settings document as "Importieren…" reads it from a file the user picked: read against a real
// key, what it takes applied, and the key exported and imported again.

#include <algorithm>
#include <map>
#include <regex>
#include <string>

#include "app/settings_form.h"
#include "app/settings_transfer.h"
#include "checks/check.h"
#include "checks/fuzz_targets.h"
#include "common/text.h"
#include "common/utf8.h"
#include "storage/config.h"

namespace quarn::fuzz {
namespace {

constexpr std::string_view T = "settings_import";

// A key as a user's machine has it: valid settings, secrets, the setup's values and hand-written
// forms (a number as text, an expandable text).
Settings fill_key(MemorySettingsStore& store) {
    ensure_registry_constants(store);
    store.reg_set("ListUrl", "http://127.0.0.1:9/news-service/aktuelle-meldungen");
    store.reg_set("BaseUrl", "http://127.0.0.1:9");
    Settings settings;
    settings.interval_minutes = 60;
    settings.read_full_message_enabled = true;
    save_settings(store, settings);
    store.reg_set("AutostartEnabled", std::int64_t{1}, REG_TYPE_DWORD);
    store.reg_set("PushUrl", "http://127.0.0.1:9/ntfy/quarn_alerts_x7Kq9");
    store.reg_set("PushToken", "tk_AbCdEf123456");
    store.reg_set("PushAckSecret", "ack-9f8e7d6c5b4a");
    store.reg_set("FailureNoticeAfter", "5");
    store.reg_set("FilterInclude", "Harnsand\r\nOldemoor");
    store.reg_set("FilterExclude", "Bauarbeiten", REG_TYPE_EXPAND_SZ);
    store.reg_set("QuietHoursStart", "22:00");
    store.reg_set("QuietHoursEnd", "6:30");
    return settings;
}

void copy_key(const SettingsStore& from, MemorySettingsStore& to) {
    for (const auto& [name, data] : from.registry_snapshot()) to.reg_set(name, data, from.reg_query(name)->type);
}

// Every value with its type, by name in lower case.
std::map<std::string, std::string> key_contents(const SettingsStore& store) {
    std::map<std::string, std::string> contents;
    for (const auto& [name, data] : store.registry_snapshot()) {
        std::string lower = ascii_lowercase(name);
        contents[lower] = registry_type_name(store.reg_query(name)->type) + " " + format_registry_value(data);
    }
    return contents;
}

bool known_setting(std::string_view name) {
    for (int f = 0; f <= static_cast<int>(SettingsField::quiet_hours_hold_push); ++f) {
        const auto field = static_cast<SettingsField>(f);
        if (field != SettingsField::sound_enabled && field != SettingsField::read_full_message_enabled &&
            name == settings_value_name(field)) {
            return true;
        }
    }
    for (const auto& entry : CONFIG_DEFAULTS) {
        if (name == entry.name) return true;
    }
    return false;
}

std::string lines(const std::vector<std::string>& items) { return printable(join(items, "\n"), 2000); }

// The secrets in the list of changes: the token hidden, the address at most scheme and host.
void check_secrets_hidden(const std::vector<std::string>& changes) {
    static const std::regex token(
        "PushToken: \\((verborgen|nicht gesetzt|leer)\\) -> \\((verborgen|nicht gesetzt|leer)\\)( \\(ge\xC3\xA4ndert\\))?");
    for (const std::string& line : changes) {
        if (line.starts_with("PushToken:")) {
            QUARN_FUZZ_CHECK(std::regex_match(line, token), T, "the token is never shown", printable(line));
        }
        if (!line.starts_with("PushUrl: ")) continue;
        std::string rest = line.substr(9);
        constexpr std::string_view CHANGED = " (ge\xC3\xA4ndert)";
        if (rest.ends_with(CHANGED)) rest.resize(rest.size() - CHANGED.size());
        const std::size_t arrow = rest.find(" -> ");
        QUARN_FUZZ_CHECK(arrow != std::string::npos, T, "a change line has an arrow", printable(line));
        for (const std::string& side : {rest.substr(0, arrow), rest.substr(arrow + 4)}) {
            QUARN_FUZZ_CHECK(side.starts_with("(") || masked_url(side) == side, T,
                             "the push address is shown as scheme and host only", printable(line));
        }
    }
}

}  // namespace

void fuzz_settings_import(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes = as_text(data, size);
    set_current_input(bytes);
    MemorySettingsStore key;
    const Settings settings = fill_key(key);
    const auto before = key_contents(key);

    const SettingsImport import = read_settings_document(bytes, key, settings);
    QUARN_FUZZ_CHECK(key_contents(key) == before, T, "reading a document changes nothing in the key", "");
    if (!import.ok()) {
        QUARN_FUZZ_CHECK(import.writes.empty() && import.changes.empty(), T,
                         "a refused document has nothing to write", lines(import.changes));
        QUARN_FUZZ_CHECK(is_valid_utf8(import.error) && import.error.find('\n') == std::string::npos, T,
                         "the refusal is one line of UTF-8", printable(import.error));
        return;
    }

    for (const SettingsWrite& write : import.writes) {
        QUARN_FUZZ_CHECK(known_setting(write.name), T, "only known settings are written", write.name);
        QUARN_FUZZ_CHECK(!is_secret_setting(write.name) || find_ascii_ci(bytes, write.name) != std::string_view::npos,
                         T, "a secret is written only when the document names it", write.name);
    }
    QUARN_FUZZ_CHECK(import.changes.size() >= import.writes.size(), T, "every write has its change line",
                     lines(import.changes));
    check_secrets_hidden(import.changes);

    // All or nothing: one write failing leaves the key as it was.
    if (!import.writes.empty()) {
        MemorySettingsStore failing;
        copy_key(key, failing);
        failing.fail_writes_to(import.writes[size % import.writes.size()].name);
        const SettingsApplyResult result = apply_settings_writes(failing, import.writes);
        QUARN_FUZZ_CHECK(!result.ok && key_contents(failing) == before, T,
                         "a failed write leaves the key as it was", result.failed_name);
    }

    // Applied as the window does (the controller saving its settings itself), the key passes the
    // window's checks, the same document changes nothing more, and the key's own export, read
    // back, is what it holds.
    MemorySettingsStore applied;
    copy_key(key, applied);
    const SettingsApplyResult result = apply_settings_writes(applied, import.writes);
    QUARN_FUZZ_CHECK(result.ok, T, "the writes are made", result.message);
    QUARN_FUZZ_CHECK(save_settings(applied, import.settings), T, "the settings are saved", "");
    const SettingsForm form = read_settings_form(applied, import.settings);
    const auto problem = check_settings_form(form);
    QUARN_FUZZ_CHECK(!problem, T, "what was imported passes the window's checks", problem ? problem->message : "");

    const SettingsImport again = read_settings_document(bytes, applied, import.settings);
    QUARN_FUZZ_CHECK(again.ok() && again.writes.empty() && again.changes.empty(), T,
                     "the same document imported twice changes nothing the second time",
                     again.error + "\n" + lines(again.changes));

    for (const bool secrets : {false, true}) {
        const std::string exported = settings_document(applied, secrets, "2026-05-25 08:00:00");
        const SettingsImport back = read_settings_document(exported, applied, import.settings);
        QUARN_FUZZ_CHECK(back.ok() && back.writes.empty() && back.changes.empty(), T,
                         "the key's own export imports into it without a change",
                         back.error + "\n" + lines(back.changes));
        // Into the key it came from, the export of what was applied makes at least the writes the
        // document made (it may keep a value the document deleted, being silent on it).
        const SettingsImport from_key = read_settings_document(exported, key, settings);
        QUARN_FUZZ_CHECK(from_key.ok() && from_key.settings == import.settings, T,
                         "the export of the applied key brings the same settings", from_key.error);
        for (const SettingsWrite& write : import.writes) {
            if (!write.value || (!secrets && is_secret_setting(write.name))) continue;
            const bool made = std::find(from_key.writes.begin(), from_key.writes.end(), write) != from_key.writes.end();
            QUARN_FUZZ_CHECK(made, T, "the export of the applied key makes the document's writes", write.name);
        }
    }
}

}  // namespace quarn::fuzz
