#pragma once
// What the "Einstellungen" window holds, as the user sees and edits it: texts for the edit boxes,
// switches for the check boxes, the push format as a choice. The window is a thin layer over this
// model: it fills its controls from read_settings_form, reads them back into a SettingsForm, shows
// the first problem of check_settings_form (focusing its field) and, when there is none, performs
// settings_form_writes through apply_settings_writes and hands settings_from_form to the
// controller, which keeps the two speech switches in memory and in the tray menu and saves them
// through its own path.
//
// Every value stays the registry value the program reads at each use; this model reads and writes
// them exactly as the readers of config.h, push.h, notice_filter.h and quiet_hours.h take them.
//
// Portable and without state; any thread (the store calls follow SettingsStore's rules).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "alerting/push.h"
#include "storage/config.h"
#include "storage/settings_store.h"

namespace quarn {

// The fields in the window's order (tab by tab).
enum class SettingsField {
    // Adressen
    list_url,
    base_url,
    // Telefon
    push_url,
    push_format,
    push_token,
    push_priority,
    // Benachrichtigungen
    notifications_enabled,
    failure_notice_after,
    sound_enabled,
    read_full_message_enabled,
    // Filter
    filter_include,
    filter_exclude,
    // Ruhezeit
    quiet_hours_start,
    quiet_hours_end,
    quiet_hours_hold_push,
};

// The field's German label as the window shows it; every problem message starts with it.
std::string_view settings_field_label(SettingsField field);
// The registry value that holds the field ("ListUrl", "SoundEnabled", ...).
std::string_view settings_value_name(SettingsField field);

// The highest failing-site threshold the window takes. At the shortest interval (10 minutes) 1000
// failed checks are a week, at the default interval five months: more is "never", which is 0.
inline constexpr std::int64_t FAILURE_NOTICE_AFTER_MAX = 1000;

struct SettingsForm {
    // Adressen: the watched list page and the ferry site's base address.
    std::string list_url;
    std::string base_url;

    // Telefon. The push address may carry a secret: the window shows push_url_display_text in a
    // read-only box until the user chooses to edit it, and only then puts an edit box holding
    // `push_url_edit` there. `push_url` is the stored address and is never the window's to change;
    // while `push_url_edit` has no value the stored address stays as it is, whatever the box showed.
    std::string push_url;
    std::optional<std::string> push_url_edit;
    PushFormat push_format = PushFormat::ntfy;
    std::string push_token;
    int push_priority = PUSH_NOTICE_PRIORITY;  // 1..5, 4 = "hoch"

    // Benachrichtigungen. The two speech switches come from and go back to the controller's
    // Settings (see settings_from_form), not to the registry writes.
    bool notifications_enabled = true;
    std::string failure_notice_after = std::to_string(DEFAULT_FAILURE_NOTICE_AFTER);  // 0 = never
    bool sound_enabled = DEFAULT_SOUND_ENABLED;
    bool read_full_message_enabled = DEFAULT_READ_FULL_MESSAGE_ENABLED;

    // Filter: one entry a line (the edit box's CR LF or LF).
    std::string filter_include;
    std::string filter_exclude;

    // Ruhezeit: "HH:MM" each, both empty = no quiet time.
    std::string quiet_hours_start;
    std::string quiet_hours_end;
    bool quiet_hours_hold_push = false;

    friend bool operator==(const SettingsForm&, const SettingsForm&) = default;
};

// What is stored now, read as the program reads it at use (the built-in default where a value is
// missing or unusable), with the speech switches taken from `settings`. Texts are shown as stored,
// trimmed; the filter lists one entry a line joined by CR LF. A stored value the program would not
// use (a list of more than NOTICE_FILTER_MAX_ENTRIES entries, a quiet time "25:00") is shown as it
// is, so that the check below names it rather than the window hiding it.
SettingsForm read_settings_form(const SettingsStore& store, const Settings& settings);

// The address the form stands for: the user's edit, or the stored one.
const std::string& effective_push_url(const SettingsForm& form);

// What the push address box shows: while not edited the stored address masked to scheme and host
// (masked_url; "(keine http- oder https-Adresse)" for a stored text that is none, "" for none);
// once edited the user's text.
std::string push_url_display_text(const SettingsForm& form);

struct SettingsFormProblem {
    SettingsField field;
    std::string reason;   // what is wrong, German, without the label
    std::string message;  // "{label}: {reason}", for the window's box

    friend bool operator==(const SettingsFormProblem&, const SettingsFormProblem&) = default;
};

// Every problem of the form, in field order. Rules: the two addresses http or https with a valid
// host and without blanks; the push address empty (= off) or one that read_push_setup takes with
// the chosen format and token; the token visible ASCII without blanks; the priority 1..5; the
// threshold a whole number 0..FAILURE_NOTICE_AFTER_MAX; each filter list at most
// NOTICE_FILTER_MAX_ENTRIES entries of at most NOTICE_FILTER_MAX_ENTRY_CHARACTERS characters
// (refused, never shortened); the quiet time two different clock times "HH:MM" or none.
std::vector<SettingsFormProblem> settings_form_problems(const SettingsForm& form);
// The first of them, or no value when the form can be saved.
std::optional<SettingsFormProblem> check_settings_form(const SettingsForm& form);

// Why `text` is no address the program can fetch (German, without a label), or no value when it is
// an http or https address with a valid host and no blank or control character.
std::optional<std::string> web_address_problem(std::string_view text);

// One registry write: the value to store, or no value to delete it.
struct SettingsWrite {
    std::string name;
    std::optional<RegistryValue> value;

    friend bool operator==(const SettingsWrite&, const SettingsWrite&) = default;
};
using SettingsWrites = std::vector<SettingsWrite>;

// The writes that make the store hold what the form says, only for the values whose reading
// changes (a value the program reads the same way stays untouched, even when stored in another
// form); nothing at all when the form has a problem. Per value:
// - ListUrl, BaseUrl: REG_SZ, trimmed.
// - PushUrl: only when edited; REG_SZ trimmed, emptied: deleted (no value means "off").
// - PushFormat: REG_SZ "ntfy" or "json"; also written when the stored text is one the program does
//   not know (the window can only show the two, and what it shows is what is saved).
// - PushToken: REG_SZ trimmed; emptied: deleted.
// - PushPriority, NotificationsEnabled, FailureNoticeAfter, QuietHoursHoldPush: REG_DWORD.
// - FilterInclude, FilterExclude: REG_SZ, the trimmed non-empty entries joined by CR LF
//   (notice_filter_text); no entry: deleted.
// - QuietHoursStart, QuietHoursEnd: REG_SZ "HH:MM" (two digits each); emptied: deleted.
// SoundEnabled and ReadFullMessageEnabled are never among them: see settings_from_form.
SettingsWrites settings_form_writes(const SettingsStore& store, const SettingsForm& form);
// The same without looking at the problems first, for a caller that has judged them itself (the
// import, which lets a value it does not touch keep a problem it already had).
SettingsWrites settings_form_changes(const SettingsStore& store, const SettingsForm& form);

// `current` with the form's two speech switches: the controller saves it through its own path
// (save_settings) and updates its menu.
Settings settings_from_form(Settings current, const SettingsForm& form);

struct SettingsApplyResult {
    bool ok = true;
    std::string failed_name;                // the value whose write failed
    std::vector<std::string> not_restored;  // values that could not be put back afterwards
    std::string message;                    // German, for the window's box; empty when ok
};

// Performs the writes in order, all or nothing: when one fails, those already made are put back as
// they were, newest first (written again with their type and data, or deleted when they did not
// exist), and the result names the failed value; the window then keeps the user's input. A value
// that existed but could not be read counts as missing and is deleted when put back.
SettingsApplyResult apply_settings_writes(SettingsStore& store, const SettingsWrites& writes);

}  // namespace quarn
