/*
 * Turns the registry's settings into a JSON backup document and reads such a document back into
 * the registry writes, controller Settings and German change lines that would make it current.
 * Export takes the store's snapshot, looks up each value's type, optionally leaves out the push
 * secrets, and adds the format, version and export time. Import checks size, byte order mark,
 * UTF-8, JSON, format and version. It then matches each value name to a known setting, converts it
 * by kind and puts it into a copy of the stored form or of the Settings. It judges the form's
 * problems against those the stored form already had, and writes nothing to the store itself.
 */
#include "app/settings_transfer.h"

#include <algorithm>
#include <map>
#include <system_error>
#include <variant>

#include "alerting/push.h"
#include "common/json.h"
#include "common/text.h"
#include "common/utf8.h"
#include "storage/file_ops.h"
#include "storage/files.h"

namespace quarn {
namespace {

// Removed from the start of an imported document before the UTF-8 check.
constexpr std::string_view BYTE_ORDER_MARK = "\xEF\xBB\xBF";
// Byte limits handed to fit_utf8_bytes for values and names in the change lines and messages.
constexpr std::size_t SHOWN_VALUE_MAX_BYTES = 120;
constexpr std::size_t SHOWN_NAME_MAX_BYTES = 60;

// How a known setting is stored.
enum class Kind { text, number };

// A setting the import understands; one without a field is the controller's interval or pause
// flag, or one of the CONFIG_DEFAULTS addresses, and put and read_settings_document route it by
// that.
struct KnownSetting {
    std::string_view name;
    Kind kind;
    std::optional<SettingsField> field;  // the window's field, when it has one
};

// In the window's field order, then the controller's interval and pause, then the other addresses.
std::vector<KnownSetting> known_settings() {
    std::vector<KnownSetting> known;
    const auto field = [&](SettingsField f, Kind kind) { known.push_back({settings_value_name(f), kind, f}); };
    field(SettingsField::list_url, Kind::text);
    field(SettingsField::base_url, Kind::text);
    field(SettingsField::push_url, Kind::text);
    field(SettingsField::push_format, Kind::text);
    field(SettingsField::push_token, Kind::text);
    field(SettingsField::push_priority, Kind::number);
    field(SettingsField::notifications_enabled, Kind::number);
    field(SettingsField::failure_notice_after, Kind::number);
    field(SettingsField::sound_enabled, Kind::number);
    field(SettingsField::read_full_message_enabled, Kind::number);
    field(SettingsField::filter_include, Kind::text);
    field(SettingsField::filter_exclude, Kind::text);
    field(SettingsField::quiet_hours_start, Kind::text);
    field(SettingsField::quiet_hours_end, Kind::text);
    field(SettingsField::quiet_hours_hold_push, Kind::number);
    known.push_back({"IntervalMinutes", Kind::number, std::nullopt});
    known.push_back({"Paused", Kind::number, std::nullopt});
    // ListUrl and BaseUrl are skipped here because the window's fields already list them, so a
    // lookup finds them with their field; every other CONFIG_DEFAULTS entry is taken as plain
    // text.
    for (const auto& entry : CONFIG_DEFAULTS) {
        if (entry.name != "ListUrl" && entry.name != "BaseUrl") known.push_back({entry.name, Kind::text, std::nullopt});
    }
    return known;
}

// Non-blank lines are trimmed and joined by " | ", control characters become spaces and the result
// is cut to max_bytes; for example "a\r\n\r\n b " becomes "a | b".
std::string one_line_text(std::string_view text, std::size_t max_bytes) {
    std::vector<std::string_view> lines;
    for (const auto line : split_lines(text)) {
        if (!trim(line).empty()) lines.push_back(trim(line));
    }
    return fit_utf8_bytes(control_characters_to_spaces(join(lines, " | ")), max_bytes);
}

// A name that is blank or only control lines would leave nothing to show, so it is named "(ohne
// Namen)".
std::string shown_name(std::string_view name) {
    const std::string shown = one_line_text(name, SHOWN_NAME_MAX_BYTES);
    return shown.empty() ? std::string("(ohne Namen)") : shown;
}

// A stored value as the list of changes shows it.
std::string shown_value(std::string_view name, const std::optional<RegistryValue>& value) {
    // The checks run in this order so that PushUrl shows its masked host instead of "(verborgen)",
    // and a PushUrl that is not text masks to "" and is shown as no web address.
    if (!value) return "(nicht gesetzt)";
    const auto* text = std::get_if<std::string>(&value->data);
    if (text != nullptr && trim(*text).empty()) return "(leer)";
    if (iequals_ascii(name, "PushUrl")) {
        const std::string masked = text != nullptr ? masked_url(*text) : std::string();
        return masked.empty() ? std::string("(keine http- oder https-Adresse)") : masked;
    }
    if (is_secret_setting(name)) return "(verborgen)";
    if (const auto* number = std::get_if<std::int64_t>(&value->data)) return std::to_string(*number);
    if (text != nullptr) return one_line_text(*text, SHOWN_VALUE_MAX_BYTES);
    return fit_utf8_bytes(hex_upper(std::get<RegistryBytes>(value->data)), SHOWN_VALUE_MAX_BYTES);
}

std::string change_line(std::string_view name, const std::optional<RegistryValue>& before,
                        const std::optional<RegistryValue>& after) {
    const std::string old_text = shown_value(name, before);
    std::string new_text = shown_value(name, after);
    // A secret whose masked form stays the same still changes.
    if (new_text == old_text) new_text += " (ge\xC3\xA4ndert)";
    // For example PushPriority going from DWORD 3 to 4 reads "PushPriority: 3 -> 4".
    return std::string(name) + ": " + old_text + " -> " + new_text;
}

// Numbers stay JSON numbers, text is sanitized so the document stays valid UTF-8, and bytes become
// an upper-case hex string; take_value accepts only text or REG_DWORD types, so such a hex entry
// for a known setting is refused on import.
Json data_json(const RegistryValue& value) {
    if (const auto* number = std::get_if<std::int64_t>(&value.data)) return *number;
    if (const auto* text = std::get_if<std::string>(&value.data)) return utf8_sanitize(*text);
    return hex_upper(std::get<RegistryBytes>(value.data));
}

// A value read from the document for a known setting.
struct Taken {
    // Only the member matching setting->kind is meaningful; the other keeps its empty or zero
    // start.
    const KnownSetting* setting;
    std::string text;          // Kind::text
    std::int64_t number = 0;   // Kind::number
};

// REG_EXPAND_SZ is accepted and taken as plain text, without expansion.
bool is_text_type(std::string_view type) { return type == "REG_SZ" || type == "REG_EXPAND_SZ"; }

// The value of `entry` for `setting`, or the German reason why it does not fit.
std::variant<Taken, std::string> take_value(const KnownSetting& setting, const Json& entry) {
    // The caller has already made sure the entry has a string "type" and a "data" member.
    const std::string type = json_text(entry, "type");
    const Json& data = entry["data"];
    Taken taken{&setting, {}, 0};
    const std::string name(setting.name);
    if (setting.kind == Kind::text) {
        if (!is_text_type(type) || !data.is_string()) {
            return "Der Wert " + name + " muss ein Text sein (REG_SZ).";
        }
        taken.text = data.get<std::string>();
        // A text holding a NUL character is refused outright rather than cut there.
        if (taken.text.find('\0') != std::string::npos) return "Der Wert " + name + " enth\xC3\xA4lt ein NUL-Zeichen.";
        return taken;
    }
    std::optional<std::int64_t> number;
    // The unsigned case is tested first so a value above the signed 64-bit range is compared as
    // unsigned rather than converted.
    if (type == "REG_DWORD" && data.is_number_unsigned()) {
        const auto value = data.get<std::uint64_t>();
        if (value <= static_cast<std::uint64_t>(REG_DWORD_MAX)) number = static_cast<std::int64_t>(value);
    } else if (type == "REG_DWORD" && data.is_number_integer()) {
        const auto value = data.get<std::int64_t>();
        if (value >= 0 && value <= REG_DWORD_MAX) number = value;
    } else if (is_text_type(type) && data.is_string()) {
        number = registry_whole_number(RegistryData{data.get<std::string>()});
        if (number && (*number < 0 || *number > REG_DWORD_MAX)) number.reset();
    }
    if (!number) return "Der Wert " + name + " muss eine ganze Zahl von 0 bis 4294967295 sein (REG_DWORD).";
    taken.number = *number;
    return taken;
}

// Accepts a trimmed address with exactly one '@' that is neither first nor last and no byte up to
// 0x20 or 0x7F; "a@b" passes, "@b", "a@", "a@b@c" and "a b@c" fail.
std::optional<std::string> email_problem(std::string_view text) {
    const std::string_view address = trim(text);
    const std::size_t at = address.find('@');
    const bool blank = std::any_of(address.begin(), address.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte <= 0x20 || byte == 0x7F;
    });
    if (at == std::string_view::npos || at == 0 || at + 1 == address.size() ||
        address.find('@', at + 1) != std::string_view::npos || blank) {
        return std::string("Bitte eine E-Mail-Adresse (name@rechner) ohne Leerzeichen angeben.");
    }
    return std::nullopt;
}

// Puts a taken value into the form or the settings, or says why it cannot be.
std::optional<std::string> put(const Taken& taken, SettingsForm& form, Settings& settings) {
    const std::string name(taken.setting->name);
    // Numbers are never negative here, so refusing anything above 1 leaves exactly 0 for off and 1
    // for on.
    const auto flag = [&](bool& target) -> std::optional<std::string> {
        if (taken.number > 1) return "Der Wert " + name + " muss 0 oder 1 sein.";
        target = taken.number == 1;
        return std::nullopt;
    };
    // Settings without a field: IntervalMinutes below MIN_INTERVAL_MINUTES is refused, Paused is a
    // flag, and the addresses pass here unchanged for the caller to check.
    if (!taken.setting->field) {
        if (name == "IntervalMinutes") {
            if (taken.number < MIN_INTERVAL_MINUTES) {
                return "Der Wert IntervalMinutes muss mindestens " + std::to_string(MIN_INTERVAL_MINUTES) +
                       " (Minuten) sein.";
            }
            settings.interval_minutes = taken.number;
            return std::nullopt;
        }
        if (name == "Paused") return flag(settings.paused);
        return std::nullopt;  // an address of CONFIG_DEFAULTS, checked on its own
    }
    switch (*taken.setting->field) {
        case SettingsField::list_url: form.list_url = taken.text; break;
        case SettingsField::base_url: form.base_url = taken.text; break;
        // Stored as the user's edit, so the form treats the imported address like one typed in the
        // window and its writes consider it.
        case SettingsField::push_url: form.push_url_edit = taken.text; break;
        case SettingsField::push_format: {
            // Trimmed and lower-cased, so "JSON" gives json and an empty text gives ntfy.
            std::string format(trim(taken.text));
            for (char& c : format) c = ascii_lower(c);
            if (format.empty() || format == "ntfy") {
                form.push_format = PushFormat::ntfy;
            } else if (format == "json") {
                form.push_format = PushFormat::json;
            } else {
                return std::string("Der Wert PushFormat muss ntfy oder json sein.");
            }
            break;
        }
        case SettingsField::push_token: form.push_token = taken.text; break;
        case SettingsField::push_priority:
            // Beyond 5 the window's check refuses it; 0 stands for everything out of range.
            form.push_priority = taken.number <= 5 ? static_cast<int>(taken.number) : 0;
            break;
        case SettingsField::notifications_enabled: return flag(form.notifications_enabled);
        // The form holds the threshold as text; its range is judged later by
        // settings_form_problems.
        case SettingsField::failure_notice_after: form.failure_notice_after = std::to_string(taken.number); break;
        case SettingsField::sound_enabled: return flag(form.sound_enabled);
        case SettingsField::read_full_message_enabled: return flag(form.read_full_message_enabled);
        // Filter and quiet time texts go in raw; the form's rules judge and trim them later.
        case SettingsField::filter_include: form.filter_include = taken.text; break;
        case SettingsField::filter_exclude: form.filter_exclude = taken.text; break;
        case SettingsField::quiet_hours_start: form.quiet_hours_start = taken.text; break;
        case SettingsField::quiet_hours_end: form.quiet_hours_end = taken.text; break;
        case SettingsField::quiet_hours_hold_push: return flag(form.quiet_hours_hold_push);
    }
    return std::nullopt;
}

// SupportEmail follows the e-mail rule, every other address the web rule, and WebsiteBaseUrl must
// also end with "/" after trimming.
std::optional<std::string> address_problem(std::string_view name, std::string_view text) {
    if (name == "SupportEmail") return email_problem(text);
    if (auto problem = web_address_problem(text)) return problem;
    if (name == "WebsiteBaseUrl" && !trim(text).ends_with('/')) {
        return std::string("Die Adresse des Web-Ordners muss mit \"/\" enden.");
    }
    return std::nullopt;
}

// A result carrying only the error; each caller returns it at the first problem, so a refused
// import has no writes, settings or change lines.
SettingsImport refused(std::string error) {
    SettingsImport result;
    result.error = std::move(error);
    return result;
}

}  // namespace

// Compared ignoring ASCII case; used to leave these values out of an export without secrets and to
// hide them in change lines.
bool is_secret_setting(std::string_view name) {
    return iequals_ascii(name, "PushUrl") || iequals_ascii(name, "PushToken") || iequals_ascii(name, "PushAckSecret");
}

std::string settings_document(const SettingsStore& store, bool include_secrets, std::string_view exported_at) {
    Json values = Json::object();
    for (const auto& [name, data] : store.registry_snapshot()) {
        if (!include_secrets && is_secret_setting(name)) continue;
        // The snapshot has the data only; the type comes from a query of its own (a value gone
        // meanwhile keeps the type its data stands for).
        std::optional<RegistryValue> value = store.reg_query(name);
        // When the query fails or yields another data kind than the snapshot, the type is derived
        // from the snapshot's data: number as REG_DWORD, text as REG_SZ, anything else as
        // REG_BINARY.
        if (!value || value->data.index() != data.index()) {
            value = RegistryValue{std::holds_alternative<std::int64_t>(data)       ? REG_TYPE_DWORD
                                  : std::holds_alternative<std::string>(data) ? REG_TYPE_SZ
                                                                              : REG_TYPE_BINARY,
                                  data};
        }
        Json entry = Json::object();
        entry["type"] = registry_type_name(value->type);
        entry["data"] = data_json(*value);
        values[utf8_sanitize(name)] = std::move(entry);
    }
    Json document = Json::object();
    document["format"] = std::string(SETTINGS_DOCUMENT_FORMAT);
    document["version"] = SETTINGS_DOCUMENT_VERSION;
    document["exported_at"] = utf8_sanitize(exported_at);
    document["secrets_included"] = include_secrets;
    document["values"] = std::move(values);
    // The trailing newline ends the text; export_settings_file converts the line ends to CR LF.
    return document_json(document) + "\n";
}

SettingsImport read_settings_document(std::string_view bytes, const SettingsStore& store, const Settings& current) {
    // Refused before any parsing, so an oversized input is never scanned.
    if (bytes.size() > SETTINGS_DOCUMENT_MAX_BYTES) {
        return refused("Die Datei ist gr\xC3\xB6\xC3\x9F" "er als 1 MiB und keine Sicherung der Einstellungen.");
    }
    if (bytes.starts_with(BYTE_ORDER_MARK)) bytes.remove_prefix(BYTE_ORDER_MARK.size());
    if (!is_valid_utf8(bytes)) return refused("Die Datei ist kein UTF-8-Text.");
    const std::optional<Json> parsed = parse_json(bytes);
    if (!parsed) return refused("Die Datei ist kein g\xC3\xBCltiges JSON-Dokument.");
    const Json& document = *parsed;
    if (!document.is_object() || json_text(document, "format") != SETTINGS_DOCUMENT_FORMAT) {
        return refused("Die Datei ist keine Sicherung der Einstellungen dieses Programms (\"format\" ist nicht \"" +
                       std::string(SETTINGS_DOCUMENT_FORMAT) + "\").");
    }
    const auto version = document.find("version");
    const bool whole = version != document.end() && version->is_number_integer();
    // A version above the supported one is refused first so the user gets the update hint;
    // unsigned is tested so a huge version still counts as newer.
    if (whole && version->is_number_unsigned() && version->get<std::uint64_t>() > std::uint64_t{SETTINGS_DOCUMENT_VERSION}) {
        return refused("Die Datei stammt von einer neueren Programmversion (Format-Version " +
                       std::to_string(version->get<std::uint64_t>()) + "); diese Version liest Format-Version " +
                       std::to_string(SETTINGS_DOCUMENT_VERSION) + ". Bitte das Programm aktualisieren.");
    }
    // Anything else must be a whole number of at least 1: 0, -3, 1.5 or "1" all fail here.
    if (!whole || version->get<std::int64_t>() < 1) {
        return refused("Die Datei nennt keine g\xC3\xBCltige Format-Version (\"version\").");
    }
    const auto values = document.find("values");
    if (values == document.end() || !values->is_object()) {
        return refused("Die Datei enth\xC3\xA4lt keine Werteliste (\"values\").");
    }

    SettingsImport result;
    const std::vector<KnownSetting> known = known_settings();
    std::vector<std::string> seen;
    std::vector<Taken> taken;
    for (const auto& [name, entry] : values->items()) {
        // Names are compared ignoring ASCII case, like the lookup of known settings below, so
        // "listurl" next to "ListUrl" counts as twice.
        if (std::any_of(seen.begin(), seen.end(), [&](const std::string& other) { return iequals_ascii(other, name); })) {
            return refused("Der Wert " + shown_name(name) + " steht zweimal in der Datei.");
        }
        seen.push_back(name);
        if (!entry.is_object() || !entry.contains("data") || !entry.contains("type") || !entry["type"].is_string()) {
            return refused("Der Wert " + shown_name(name) +
                           " in der Datei ist unvollst\xC3\xA4ndig (\"type\" und \"data\" fehlen).");
        }
        const auto setting = std::find_if(known.begin(), known.end(),
                                          [&](const KnownSetting& k) { return iequals_ascii(k.name, name); });
        // Unknown names do not refuse the import; they are listed by their shown name in not_taken
        // and skipped.
        if (setting == known.end()) {
            result.not_taken.push_back(shown_name(name));
            continue;
        }
        auto value = take_value(*setting, entry);
        // The first value that does not fit its kind refuses the whole document.
        if (auto* reason = std::get_if<std::string>(&value)) return refused(std::move(*reason));
        taken.push_back(std::move(std::get<Taken>(value)));
    }

    // Starting from the stored form means a value the document leaves out keeps its stored
    // reading, and no write is made for it.
    const SettingsForm stored_form = read_settings_form(store, current);
    SettingsForm form = stored_form;
    Settings settings = current;
    std::vector<SettingsField> set_fields;
    SettingsWrites address_writes;
    for (const Taken& value : taken) {
        if (auto reason = put(value, form, settings)) return refused(std::move(*reason));
        if (value.setting->field) {
            set_fields.push_back(*value.setting->field);
        } else if (value.setting->kind == Kind::text) {
            const std::string name(value.setting->name);
            if (auto problem = address_problem(name, value.text)) {
                return refused("Der Wert " + name + " in der Datei ist ung\xC3\xBCltig: " + *problem);
            }
            const std::string text(trim(value.text));
            if (text != trim(config_value(store, name))) {
                address_writes.push_back({name, RegistryValue{REG_TYPE_SZ, text}});
            }
        }
    }

    // A field the document sets must pass; a field it leaves may keep a problem it already had.
    const std::vector<SettingsFormProblem> before = settings_form_problems(stored_form);
    // A problem is tolerated only when its field was not set by the document and an equal problem,
    // reason included, existed before; a stored quiet start "25:00" the document does not name
    // thus stays as it is.
    for (const SettingsFormProblem& problem : settings_form_problems(form)) {
        const bool set = std::find(set_fields.begin(), set_fields.end(), problem.field) != set_fields.end();
        if (set || std::find(before.begin(), before.end(), problem) == before.end()) {
            return refused("Der Wert " + std::string(settings_value_name(problem.field)) +
                           " in der Datei ist ung\xC3\xBCltig: " + problem.reason);
        }
    }

    // settings_form_changes rather than settings_form_writes, because the latter yields nothing
    // while the form has any problem, including the tolerated ones.
    result.writes = settings_form_changes(store, form);
    result.writes.insert(result.writes.end(), address_writes.begin(), address_writes.end());
    result.settings = settings_from_form(settings, form);
    for (const SettingsWrite& write : result.writes) {
        // Each line compares what the store holds now with the value to be written or deleted.
        result.changes.push_back(change_line(write.name, store.reg_query(write.name), write.value));
    }
    // Controller settings are no registry writes here, so their changes are shown as DWORD lines,
    // booleans as 0 and 1; an interval going from 15 to 30 reads "IntervalMinutes: 15 -> 30".
    const auto dword = [](std::int64_t number) { return std::optional<RegistryValue>(RegistryValue{REG_TYPE_DWORD, number}); };
    const auto setting_change = [&](std::string_view name, std::int64_t before_value, std::int64_t after_value) {
        if (before_value != after_value) result.changes.push_back(change_line(name, dword(before_value), dword(after_value)));
    };
    setting_change("IntervalMinutes", current.interval_minutes, result.settings.interval_minutes);
    setting_change("Paused", current.paused, result.settings.paused);
    setting_change("SoundEnabled", current.sound_enabled, result.settings.sound_enabled);
    setting_change("ReadFullMessageEnabled", current.read_full_message_enabled,
                   result.settings.read_full_message_enabled);
    return result;
}

std::optional<std::string> export_settings_file(const std::filesystem::path& file, const SettingsStore& store,
                                                bool include_secrets, std::string_view exported_at) {
    // Any failure of the replacing write gives the one German message; there is no partial result
    // to report.
    if (!write_bytes_replacing(file, to_crlf(settings_document(store, include_secrets, exported_at)))) {
        return std::string("Die Einstellungen konnten nicht in die Datei geschrieben werden.");
    }
    return std::nullopt;
}

SettingsImport import_settings_file(const std::filesystem::path& file, const SettingsStore& store,
                                    const Settings& current) {
    std::error_code error;
    // The size is taken from the file system first so a larger file is refused unread;
    // read_settings_document tests the bytes read against the same limit again.
    const std::uintmax_t size = std::filesystem::file_size(file, error);
    if (error) return refused("Die Datei kann nicht gelesen werden.");
    if (size > SETTINGS_DOCUMENT_MAX_BYTES) {
        return refused("Die Datei ist gr\xC3\xB6\xC3\x9F" "er als 1 MiB und keine Sicherung der Einstellungen.");
    }
    const std::optional<std::string> bytes = file_ops::read_file(file);
    if (!bytes) return refused("Die Datei kann nicht gelesen werden.");
    return read_settings_document(*bytes, store, current);
}

}  // namespace quarn
