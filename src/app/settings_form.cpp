/*
 * Turns the stored configuration into an editable form, checks a form field by field, and turns an
 * edited form into the registry writes that differ from what is stored. read_settings_form fills a
 * form from the store and live settings. settings_form_problems collects every problem with a
 * labelled message, and check_settings_form keeps the first. settings_form_changes compares the
 * form against one read back from the same store, so only changed values become writes.
 * apply_settings_writes then runs them in order and puts earlier ones back if one fails.
 */
#include "app/settings_form.h"

#include <algorithm>
#include <tuple>

#include "alerting/notice_filter.h"
#include "common/text.h"
#include "common/time_text.h"
#include "common/url.h"
#include "common/utf8.h"

namespace quarn {
namespace {

// One row per field: the label shown in messages and the registry value name used in writes and
// failures.
struct FieldInfo {
    SettingsField field;
    std::string_view label;
    std::string_view value_name;
};

// Every field passed to settings_field_label or settings_value_name needs a row here, because info
// dereferences the search result without checking for the end. The order here does not set the
// order in which problems are checked.
constexpr FieldInfo FIELDS[] = {
    {SettingsField::list_url, "Listen-Seite", "ListUrl"},
    {SettingsField::base_url, "Basisadresse der F\xC3\xA4hrseite", "BaseUrl"},
    {SettingsField::push_url, "Push-Adresse", "PushUrl"},
    {SettingsField::push_format, "Format", "PushFormat"},
    {SettingsField::push_token, "Token", "PushToken"},
    {SettingsField::push_priority, "Priorit\xC3\xA4t", "PushPriority"},
    {SettingsField::notifications_enabled, "Windows-Benachrichtigungen", "NotificationsEnabled"},
    {SettingsField::failure_notice_after, "Fehlversuche bis zur Meldung", "FailureNoticeAfter"},
    {SettingsField::sound_enabled, "Sound bei neuen Meldungen", "SoundEnabled"},
    {SettingsField::read_full_message_enabled, "Ganze Meldung vorlesen", "ReadFullMessageEnabled"},
    {SettingsField::filter_include, "Nur Meldungen mit diesen W\xC3\xB6rtern", "FilterInclude"},
    {SettingsField::filter_exclude, "Meldungen mit diesen W\xC3\xB6rtern ignorieren", "FilterExclude"},
    {SettingsField::quiet_hours_start, "Ruhezeit von", "QuietHoursStart"},
    {SettingsField::quiet_hours_end, "Ruhezeit bis", "QuietHoursEnd"},
    {SettingsField::quiet_hours_hold_push, "Push-Nachrichten in der Ruhezeit zur\xC3\xBC" "ckhalten",
     "QuietHoursHoldPush"},
};

const FieldInfo& info(SettingsField field) {
    return *std::find_if(std::begin(FIELDS), std::end(FIELDS),
                         [field](const FieldInfo& entry) { return entry.field == field; });
}

// Lowers ASCII letters only; the bytes of multibyte UTF-8 characters pass through unchanged.
std::string lower_ascii(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = ascii_lower(c);
    return out;
}

// The stored text of a value that the program reads only as text (the filter lists, the quiet
// time): anything else counts as empty, as their readers have it.
std::string stored_text(const SettingsStore& store, std::string_view name) {
    const std::optional<RegistryData> data = store.reg_get(name);
    // A value stored as a number is not text here and yields the empty string.
    const std::string* text = data ? std::get_if<std::string>(&*data) : nullptr;
    return text != nullptr ? *text : std::string();
}

// A missing value, or one registry_whole_number does not read as a whole number, yields the
// fallback. Any nonzero number means on.
bool stored_flag(const SettingsStore& store, std::string_view name, bool fallback) {
    const std::optional<RegistryData> data = store.reg_get(name);
    const std::optional<std::int64_t> number = data ? registry_whole_number(*data) : std::nullopt;
    return number ? *number != 0 : fallback;
}

// The list as the window shows and stores it: one trimmed entry a line, CR LF between them.
std::string filter_list_text(std::string_view text) { return notice_filter_text(notice_filter_entries(text)); }

// Blank text yields no value instead of being parsed, so an emptied field falls back to the
// default in settings_form_changes.
std::optional<std::int64_t> whole_number(std::string_view text) {
    if (trim(text).empty()) return std::nullopt;
    return registry_whole_number(RegistryData{std::string(text)});
}

// Meant for values 0 to 99; for example, 7 gives "07".
std::string two_digits(int value) {
    return std::string(1, static_cast<char>('0' + value / 10)) + static_cast<char>('0' + value % 10);
}

// Turns minutes since midnight into HH:MM; for example, 1350 gives 22:30.
std::string clock_text(int minutes) { return two_digits(minutes / 60) + ":" + two_digits(minutes % 60); }

// Only bytes from 0x21 to 0x7E pass, so spaces, control bytes, DEL and every byte of a multibyte
// UTF-8 character fail. An empty token passes, since all_of is true on an empty range.
bool is_token_text(std::string_view token) {
    return std::all_of(token.begin(), token.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte > 0x20 && byte < 0x7F;
    });
}

// Counts UTF-8 code points rather than bytes; for example, "Fähre" is 6 bytes but 5 code points.
// The filter length limit is measured this way.
std::size_t code_points(std::string_view text) {
    std::size_t count = 0;
    for (std::size_t pos = 0; pos < text.size(); ++count) next_code_point(text, pos);
    return count;
}

// Anything that is not json is written as ntfy.
std::string_view format_name(PushFormat format) { return format == PushFormat::json ? "json" : "ntfy"; }

// The last non-empty path segment: where an ntfy address names its topic.
std::string_view last_segment(std::string_view path) {
    while (path.ends_with('/')) path.remove_suffix(1);
    // "/alerts/topic/" is trimmed to "/alerts/topic" and yields "topic". A path with no slash
    // yields itself, and "/" yields an empty topic.
    const std::size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// Why the push configuration of the form would be refused; read_push_setup has the last word, so
// the window takes exactly what the program will use. The wording is the window's where the
// reason is recognised.
std::optional<std::string> push_url_problem(const SettingsForm& form) {
    // An empty push address is not a problem: push may be left unset.
    const std::string url(trim(effective_push_url(form)));
    if (url.empty()) return std::nullopt;
    // The general address check runs first, so its wording wins, e.g. for a missing scheme.
    if (auto problem = web_address_problem(url)) return problem;
    // The probe store holds only the form's values, so read_push_setup judges the form rather than
    // the saved settings.
    MemorySettingsStore probe;
    probe.reg_set("PushUrl", std::string(url));
    probe.reg_set("PushFormat", std::string(format_name(form.push_format)));
    // An unusable token is the token's own problem, not the address's.
    if (is_token_text(trim(form.push_token))) probe.reg_set("PushToken", std::string(trim(form.push_token)));
    const PushSetup setup = read_push_setup(probe);
    // Only the refused state is a problem; every other state of the setup is accepted.
    if (setup.state != PushSetup::State::refused) return std::nullopt;
    if (form.push_format == PushFormat::ntfy) {
        const UrlParts parts = split_url(url);
        const std::string_view topic = last_segment(parts.path);
        if (topic.empty()) return std::string("F\xC3\xBCr ntfy muss die Adresse ein Thema nennen (https://Server/Thema).");
        if (!is_ntfy_topic(topic)) {
            return std::string(
                "Das ntfy-Thema ist ung\xC3\xBCltig: ntfy nimmt 1 bis 64 Zeichen aus Buchstaben (A-Z, a-z), "
                "Ziffern, \"-\" und \"_\".");
        }
    }
    return setup.reason;
}

// The entry count is checked before entry lengths. The first entry that is too long is quoted, cut
// to 40 bytes by fit_utf8_bytes.
std::optional<std::string> filter_problem(std::string_view text) {
    const std::vector<std::string> entries = notice_filter_entries(text);
    if (entries.size() > NOTICE_FILTER_MAX_ENTRIES) {
        return "H\xC3\xB6" "chstens " + std::to_string(NOTICE_FILTER_MAX_ENTRIES) +
               " Eintr\xC3\xA4ge (einer je Zeile); hier sind es " + std::to_string(entries.size()) + ".";
    }
    for (const std::string& entry : entries) {
        if (code_points(entry) > NOTICE_FILTER_MAX_ENTRY_CHARACTERS) {
            return "Ein Eintrag darf h\xC3\xB6" "chstens " + std::to_string(NOTICE_FILTER_MAX_ENTRY_CHARACTERS) +
                   " Zeichen lang sein; \"" + fit_utf8_bytes(entry, 40) + "\" ist l\xC3\xA4nger.";
        }
    }
    return std::nullopt;
}

}  // namespace

std::string_view settings_field_label(SettingsField field) { return info(field).label; }

std::string_view settings_value_name(SettingsField field) { return info(field).value_name; }

// Every text field is trimmed. A PushFormat of "json", in any letter case, gives json; anything
// else, including empty or unknown text, gives ntfy. The filter lists are normalized here, so an
// unchanged list later compares equal.
SettingsForm read_settings_form(const SettingsStore& store, const Settings& settings) {
    SettingsForm form;
    form.list_url = std::string(trim(config_value(store, "ListUrl")));
    form.base_url = std::string(trim(config_value(store, "BaseUrl")));
    form.push_url = std::string(trim(config_value(store, "PushUrl")));
    form.push_format =
        lower_ascii(trim(config_value(store, "PushFormat"))) == "json" ? PushFormat::json : PushFormat::ntfy;
    form.push_token = std::string(trim(config_value(store, "PushToken")));
    form.push_priority = read_push_priority(store);
    form.notifications_enabled = notifications_enabled(store);
    // The threshold becomes text because the window edits it as text; whole_number reads it back.
    form.failure_notice_after = std::to_string(failure_notice_after(store));
    form.sound_enabled = settings.sound_enabled;
    form.read_full_message_enabled = settings.read_full_message_enabled;
    form.filter_include = filter_list_text(stored_text(store, "FilterInclude"));
    form.filter_exclude = filter_list_text(stored_text(store, "FilterExclude"));
    form.quiet_hours_start = std::string(trim(stored_text(store, "QuietHoursStart")));
    form.quiet_hours_end = std::string(trim(stored_text(store, "QuietHoursEnd")));
    form.quiet_hours_hold_push = stored_flag(store, "QuietHoursHoldPush", false);
    return form;
}

// A set push_url_edit means the field was edited; otherwise the stored address stands.
const std::string& effective_push_url(const SettingsForm& form) {
    return form.push_url_edit ? *form.push_url_edit : form.push_url;
}

// An unedited address is shown masked. When masked_url gives nothing, for example for a stored
// address that is not http or https, a placeholder is shown instead.
std::string push_url_display_text(const SettingsForm& form) {
    if (form.push_url_edit) return *form.push_url_edit;
    if (trim(form.push_url).empty()) return {};
    const std::string masked = masked_url(form.push_url);
    return masked.empty() ? std::string("(keine http- oder https-Adresse)") : masked;
}

std::optional<std::string> web_address_problem(std::string_view text) {
    const std::string_view address = trim(text);
    if (address.empty()) return std::string("Bitte eine Adresse eingeben.");
    const UrlParts parts = split_url(address);
    if (!iequals_ascii(parts.scheme, "http") && !iequals_ascii(parts.scheme, "https")) {
        return std::string("Die Adresse muss mit http:// oder https:// beginnen.");
    }
    if (masked_url(address).empty()) return std::string("Die Adresse nennt keinen g\xC3\xBCltigen Rechnernamen.");
    const bool blank = std::any_of(address.begin(), address.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte <= 0x20 || byte == 0x7F;
    });
    if (blank || !is_valid_utf8(address)) {
        return std::string("Die Adresse darf keine Leer- oder Steuerzeichen enthalten.");
    }
    return std::nullopt;
}

// Collects every problem rather than stopping at the first, always in this code's order, starting
// with the list address. The window can mark each field, while check_settings_form uses only the
// first problem.
std::vector<SettingsFormProblem> settings_form_problems(const SettingsForm& form) {
    std::vector<SettingsFormProblem> problems;
    // The bare reason is kept alongside a message prefixed with the field label, e.g. "Token: Nur
    // sichtbare ASCII-Zeichen ohne Leerzeichen sind erlaubt.".
    const auto add = [&](SettingsField field, std::string reason) {
        std::string message = std::string(settings_field_label(field)) + ": " + reason;
        problems.push_back({field, std::move(reason), std::move(message)});
    };

    if (auto problem = web_address_problem(form.list_url)) add(SettingsField::list_url, *problem);
    if (auto problem = web_address_problem(form.base_url)) add(SettingsField::base_url, *problem);

    if (auto problem = push_url_problem(form)) add(SettingsField::push_url, *problem);
    // An empty token passes, since is_token_text accepts empty text.
    if (!is_token_text(trim(form.push_token))) {
        add(SettingsField::push_token, "Nur sichtbare ASCII-Zeichen ohne Leerzeichen sind erlaubt.");
    }
    if (form.push_priority < 1 || form.push_priority > 5) {
        add(SettingsField::push_priority, "Erlaubt sind die Stufen 1 bis 5.");
    }

    // Blank text, text that does not read as a whole number, and numbers outside 0 to
    // FAILURE_NOTICE_AFTER_MAX are refused; 0 means never.
    const std::optional<std::int64_t> threshold = whole_number(form.failure_notice_after);
    if (!threshold || *threshold < 0 || *threshold > FAILURE_NOTICE_AFTER_MAX) {
        add(SettingsField::failure_notice_after, "Bitte eine ganze Zahl von 0 bis " +
                                                     std::to_string(FAILURE_NOTICE_AFTER_MAX) + " eingeben (0 = nie).");
    }

    if (auto problem = filter_problem(form.filter_include)) add(SettingsField::filter_include, *problem);
    if (auto problem = filter_problem(form.filter_exclude)) add(SettingsField::filter_exclude, *problem);

    // Both quiet-time fields empty means no quiet time. A time that is filled in must parse. One
    // field empty asks for the other. Equal times, e.g. 22:00 to 22:00, are refused because they
    // give no quiet time.
    const bool start_empty = trim(form.quiet_hours_start).empty();
    const bool end_empty = trim(form.quiet_hours_end).empty();
    const std::optional<int> start = parse_clock_time(form.quiet_hours_start);
    const std::optional<int> end = parse_clock_time(form.quiet_hours_end);
    constexpr std::string_view CLOCK = "Bitte eine Uhrzeit als HH:MM eingeben (z. B. 22:00).";
    if (!start_empty && !start) add(SettingsField::quiet_hours_start, std::string(CLOCK));
    if (!end_empty && !end) add(SettingsField::quiet_hours_end, std::string(CLOCK));
    if (start_empty && !end_empty) {
        add(SettingsField::quiet_hours_start, "Bitte auch den Beginn eingeben (oder beide Felder leeren).");
    } else if (end_empty && !start_empty) {
        add(SettingsField::quiet_hours_end, "Bitte auch das Ende eingeben (oder beide Felder leeren).");
    } else if (start && end && *start == *end) {
        add(SettingsField::quiet_hours_end,
            "Beginn und Ende sind gleich, so gibt es keine Ruhezeit (beide Felder leer = keine Ruhezeit).");
    }
    return problems;
}

// Returns the first problem in settings_form_problems order, or no value when the form is fine.
std::optional<SettingsFormProblem> check_settings_form(const SettingsForm& form) {
    std::vector<SettingsFormProblem> problems = settings_form_problems(form);
    if (problems.empty()) return std::nullopt;
    return std::move(problems.front());
}

// A form with any problem gives no writes at all, never a partial set.
SettingsWrites settings_form_writes(const SettingsStore& store, const SettingsForm& form) {
    if (check_settings_form(form)) return {};
    return settings_form_changes(store, form);
}

// Compares against the store read back with default Settings; the speech switches are not among
// these values. Each changed field gives one write, and an empty optional text becomes a delete (a
// write with no value).
SettingsWrites settings_form_changes(const SettingsStore& store, const SettingsForm& form) {
    SettingsWrites writes;
    const SettingsForm stored = read_settings_form(store, Settings{});
    const auto text = [&](SettingsField field, std::string value) {
        writes.push_back({std::string(settings_value_name(field)), RegistryValue{REG_TYPE_SZ, std::move(value)}});
    };
    const auto optional_text = [&](SettingsField field, std::string value) {
        if (value.empty()) {
            writes.push_back({std::string(settings_value_name(field)), std::nullopt});
        } else {
            text(field, std::move(value));
        }
    };
    const auto number = [&](SettingsField field, std::int64_t value) {
        writes.push_back({std::string(settings_value_name(field)), RegistryValue{REG_TYPE_DWORD, value}});
    };

    if (trim(form.list_url) != trim(stored.list_url)) text(SettingsField::list_url, std::string(trim(form.list_url)));
    if (trim(form.base_url) != trim(stored.base_url)) text(SettingsField::base_url, std::string(trim(form.base_url)));

    // The push address is written only when it was edited, so the masked display never overwrites
    // the stored address. Clearing the field deletes PushUrl.
    if (form.push_url_edit && trim(*form.push_url_edit) != trim(stored.push_url)) {
        optional_text(SettingsField::push_url, std::string(trim(*form.push_url_edit)));
    }
    // An unknown stored format, e.g. "xml", reads back as ntfy and could compare equal to the
    // form. It is rewritten anyway, so the store then holds a known format.
    const std::string stored_format = lower_ascii(trim(config_value(store, "PushFormat")));
    const bool format_known = stored_format.empty() || stored_format == "ntfy" || stored_format == "json";
    if (form.push_format != stored.push_format || !format_known) {
        text(SettingsField::push_format, std::string(format_name(form.push_format)));
    }
    if (trim(form.push_token) != trim(stored.push_token)) {
        optional_text(SettingsField::push_token, std::string(trim(form.push_token)));
    }
    if (form.push_priority != stored.push_priority) number(SettingsField::push_priority, form.push_priority);

    if (form.notifications_enabled != stored.notifications_enabled) {
        number(SettingsField::notifications_enabled, form.notifications_enabled ? 1 : 0);
    }
    // A blank threshold counts as the default on both sides, so a blank field against a stored
    // default writes nothing.
    const std::int64_t threshold = whole_number(form.failure_notice_after).value_or(DEFAULT_FAILURE_NOTICE_AFTER);
    if (threshold != whole_number(stored.failure_notice_after).value_or(DEFAULT_FAILURE_NOTICE_AFTER)) {
        number(SettingsField::failure_notice_after, threshold);
    }

    // Both lists are normalized before comparing, so differences only in spacing or line endings
    // write nothing. An emptied list deletes the value.
    for (const auto& [field, edited, before] :
         {std::tuple{SettingsField::filter_include, &form.filter_include, &stored.filter_include},
          std::tuple{SettingsField::filter_exclude, &form.filter_exclude, &stored.filter_exclude}}) {
        const std::string list = filter_list_text(*edited);
        if (list != filter_list_text(*before)) optional_text(field, list);
    }

    // Times that match as text, or parse to the same minutes, count as unchanged. A changed time
    // is written in HH:MM form via clock_text, and an emptied field deletes the value.
    for (const auto& [field, edited, before] :
         {std::tuple{SettingsField::quiet_hours_start, &form.quiet_hours_start, &stored.quiet_hours_start},
          std::tuple{SettingsField::quiet_hours_end, &form.quiet_hours_end, &stored.quiet_hours_end}}) {
        const std::optional<int> minutes = parse_clock_time(*edited);
        const bool same = trim(*edited) == trim(*before) || (minutes && minutes == parse_clock_time(*before));
        if (!same) optional_text(field, minutes ? clock_text(*minutes) : std::string());
    }
    if (form.quiet_hours_hold_push != stored.quiet_hours_hold_push) {
        number(SettingsField::quiet_hours_hold_push, form.quiet_hours_hold_push ? 1 : 0);
    }
    return writes;
}

// Only the two speech switches come from the form; every other field of current is kept.
Settings settings_from_form(Settings current, const SettingsForm& form) {
    current.sound_enabled = form.sound_enabled;
    current.read_full_message_enabled = form.read_full_message_enabled;
    return current;
}

// Writes run in order, and each success records the value it replaced (no value if none existed).
// On the first failure, the earlier writes are undone in reverse: values that had not existed are
// deleted, and any that cannot be put back go into not_restored. Writes after the failing one
// never run.
SettingsApplyResult apply_settings_writes(SettingsStore& store, const SettingsWrites& writes) {
    SettingsApplyResult result;
    std::vector<std::pair<std::string, std::optional<RegistryValue>>> before;
    for (const SettingsWrite& write : writes) {
        std::optional<RegistryValue> previous = store.reg_query(write.name);
        // A write with a value sets it with its type; a write without one deletes the name.
        const bool ok = write.value ? store.reg_set(write.name, write.value->data, write.value->type)
                                    : store.reg_delete(write.name);
        if (ok) {
            before.emplace_back(write.name, std::move(previous));
            continue;
        }
        result.ok = false;
        result.failed_name = write.name;
        for (auto it = before.rbegin(); it != before.rend(); ++it) {
            const auto& [name, value] = *it;
            const bool restored = value ? store.reg_set(name, value->data, value->type) : store.reg_delete(name);
            if (!restored) result.not_restored.push_back(name);
        }
        result.message = "Registry-Fehler: Der Wert " + write.name + " konnte nicht gespeichert werden";
        if (result.not_restored.empty()) {
            result.message += "; es wurde nichts ge\xC3\xA4ndert.";
        } else {
            result.message += ", und diese bereits gespeicherten Werte lie\xC3\x9F" "en sich nicht zur\xC3\xBC" "cksetzen: " +
                              join(result.not_restored, ", ") + ".";
        }
        return result;
    }
    // Reached only when every write succeeded.
    return result;
}

}  // namespace quarn
