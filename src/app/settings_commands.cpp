// The "Einstellungen" window's commands: opening it, applying its form and an import, export, and
// the two test buttons. UI thread, except the bodies of the two test threads.

#include <string>
#include <utility>
#include <vector>

#include "alerting/push.h"
#include "app/quarn_tray_app.h"
#include "common/error.h"
#include "common/text.h"
#include "common/time_text.h"
#include "monitor/parse.h"
#include "storage/log.h"

namespace quarn {
namespace {

// Spells a flag the way the log's other entries do, as "True" or "False".
const char* yes_no(bool value) { return value ? "True" : "False"; }

// Wraps a number as a DWORD registry value. flag stores on as 1 and off as 0, the same shape the
// form's own numeric fields get.
RegistryValue dword(std::int64_t value) { return RegistryValue{REG_TYPE_DWORD, value}; }
RegistryValue flag(bool on) { return dword(on ? 1 : 0); }

// The first problem of `form` among `fields`, or no value.
std::optional<SettingsFormProblem> problem_among(const SettingsForm& form, std::initializer_list<SettingsField> fields) {
    // The outer loop walks the problems in settings_form_problems order, not in the order of
    // `fields`. If both the list and base addresses are bad, the list address problem comes back,
    // because it is checked first there.
    for (const SettingsFormProblem& problem : settings_form_problems(form)) {
        for (const SettingsField field : fields) {
            if (problem.field == field) return problem;
        }
    }
    return std::nullopt;
}

// Only a count of exactly 1 gets the singular. The page check never calls this with 0, because it
// reports an empty page with its own text.
std::string notices_found_text(std::size_t count) {
    return count == 1 ? std::string("1 Meldung gefunden.") : std::to_string(count) + " Meldungen gefunden.";
}

}  // namespace

// An open window is raised rather than rebuilt, so its unsaved edits stay. A closed window is
// dropped before a new one is made. With no root window or no factory, nothing opens and
// settings_window_ stays empty.
void QuarnTrayApp::show_settings() {
    if (settings_window_ && settings_window_->is_open()) {
        append_log("SHOW_SETTINGS already_open=True");
        settings_window_->bring_to_front();
        return;
    }
    append_log("SHOW_SETTINGS already_open=False");
    settings_window_.reset();
    if (!root || !seams_.make_settings_window) return;
    // The form is read fresh from the store each time. The two speech switches come from the live
    // settings, not the store.
    settings_window_ = seams_.make_settings_window(
        *root, read_settings_form(seams_.settings_store, settings.get()), _settings_window_commands());
}

// Each command captures this, so the returned commands are valid only while this app lives.
SettingsWindowCommands QuarnTrayApp::_settings_window_commands() {
    SettingsWindowCommands commands;
    commands.check_page = [this](const SettingsForm& form) { _check_settings_page(form); };
    commands.send_test_message = [this](const SettingsForm& form) { _send_settings_test_message(form); };
    commands.apply = [this](const SettingsForm& form) -> SettingsApplyResult {
        // The window checks first; a form that reaches this point with a problem is refused whole.
        if (const auto problem = check_settings_form(form)) {
            // The failure names the registry value of the first problem's field, e.g. "ListUrl",
            // and carries its message prefixed with the field label.
            return SettingsApplyResult{false, std::string(settings_value_name(problem->field)), {}, problem->message};
        }
        // settings_form_writes checks again and would return no writes on a problem.
        // settings_from_form carries only the two speech switches into the next settings.
        return _apply_settings(settings_form_writes(seams_.settings_store, form),
                               settings_from_form(settings.get(), form));
    };
    commands.current_form = [this] { return read_settings_form(seams_.settings_store, settings.get()); };
    // An export error is returned to the window as text and also logged, with control characters
    // flattened so the log entry stays on one line. Only whether secrets were included is logged,
    // never their values.
    commands.export_to = [this](const std::filesystem::path& file, bool include_secrets) {
        std::optional<std::string> error =
            export_settings_file(file, seams_.settings_store, include_secrets, now_text());
        if (error) {
            append_log("SETTINGS_EXPORT_FAILED error=" + control_characters_to_spaces(*error));
        } else {
            append_log(std::string("SETTINGS_EXPORTED secrets=") + yes_no(include_secrets));
        }
        return error;
    };
    // Reading an import writes nothing. A refused import is only logged here, and the store
    // changes only in apply_import.
    commands.read_import = [this](const std::filesystem::path& file) {
        SettingsImport found = import_settings_file(file, seams_.settings_store, settings.get());
        if (!found.ok()) append_log("SETTINGS_IMPORT_REFUSED error=" + control_characters_to_spaces(found.error));
        return found;
    };
    commands.apply_import = [this](const SettingsImport& found) -> SettingsApplyResult {
        // An import refused earlier is turned down again without touching the store, with no
        // failed value name.
        if (!found.ok()) return SettingsApplyResult{false, {}, {}, found.error};
        SettingsApplyResult result = _apply_settings(found.writes, found.settings);
        if (result.ok) append_log("SETTINGS_IMPORTED changes=" + std::to_string(found.changes.size()));
        return result;
    };
    return commands;
}

// `writes` is taken by value because this method appends the controller's own values to it before
// passing it on.
SettingsApplyResult QuarnTrayApp::_apply_settings(SettingsWrites writes, const Settings& next) {
    const Settings current = settings.get();
    // The controller's own four values join the same all-or-nothing writes, each only when it
    // changes, so that a failure leaves the menu and the registry as they were.
    if (next.interval_minutes != current.interval_minutes) {
        writes.push_back({"IntervalMinutes", dword(next.interval_minutes)});
    }
    if (next.paused != current.paused) writes.push_back({"Paused", flag(next.paused)});
    if (next.sound_enabled != current.sound_enabled) writes.push_back({"SoundEnabled", flag(next.sound_enabled)});
    if (next.read_full_message_enabled != current.read_full_message_enabled) {
        writes.push_back({"ReadFullMessageEnabled", flag(next.read_full_message_enabled)});
    }
    // Every write goes through one call that undoes earlier writes when a later one fails. The
    // live settings, the label and the sound state are changed only after it succeeds, so a failed
    // save leaves them all as they were.
    const SettingsApplyResult result = apply_settings_writes(seams_.settings_store, writes);
    if (!result.ok) {
        // not_restored lists the values the undo could not put back, giving an entry such as
        // "SETTINGS_SAVE_FAILED value=PushUrl not_restored=ListUrl,BaseUrl".
        append_log("SETTINGS_SAVE_FAILED value=" + result.failed_name +
                   (result.not_restored.empty() ? std::string() : " not_restored=" + join(result.not_restored, ",")));
        return result;
    }
    std::vector<std::string> names;
    for (const SettingsWrite& write : writes) names.push_back(write.name);
    // Names only: the values may be secrets.
    append_log("SETTINGS_SAVED values=" + join(names, ","));

    // The live settings change only after the store has accepted every write.
    settings.set(next);
    // Refreshed on every successful save, whether or not the interval changed.
    _refresh_interval_label();
    if (next.sound_enabled != current.sound_enabled) {
        // As the menu's switch does, without its spoken confirmation.
        if (next.sound_enabled) {
            _queue_sound_reminder_if_needed(/*reset=*/true);
        } else {
            _cancel_sound_reminder();
            // Turning sound off also stops any running speech, without setting a status of its
            // own; the status line is set just below.
            speech._stop_speech_process(/*set_status=*/false);
        }
    }
    status_text.set("Einstellungen gespeichert.");
    return result;
}

// Pushes the current speech switches into an open settings window. With no window, or a closed
// one, it does nothing.
void QuarnTrayApp::_show_speech_switches_in_settings() {
    if (!settings_window_ || !settings_window_->is_open()) return;
    const Settings current = settings.get();
    settings_window_->show_speech_switches(current.sound_enabled, current.read_full_message_enabled);
}

void QuarnTrayApp::_check_settings_page(const SettingsForm& form) {
    // The window is held weakly: the probe thread may finish after the window was closed or
    // replaced. The posted report then finds no open window and is dropped.
    const std::weak_ptr<SettingsWindow> window = settings_window_;
    const auto report = [this, window](SettingsProbeResult result) {
        // report is called both on the UI thread (early refusals) and on the probe thread. Posting
        // the result to the UI loop keeps every window call on the UI thread.
        seams_.ui.post([window, result = std::move(result)] {
            if (const auto open = window.lock(); open && open->is_open()) open->show_page_check(result);
        });
    };
    // Only the two address fields are checked here, so a problem elsewhere in the form does not
    // block the page test.
    if (const auto problem = problem_among(form, {SettingsField::list_url, SettingsField::base_url})) {
        report({false, problem->message});
        return;
    }
    // Trimmed copies are captured by value, so the thread never reads the form after this call
    // returns.
    const std::string list_url(trim(form.list_url));
    const std::string base_url(trim(form.base_url));
    append_log("SETTINGS_PAGE_CHECK_START");
    // http is captured by reference, so seams_.http must outlive the thread.
    HttpClient& http = seams_.http;
    start_thread("settings-page-check", [&http, list_url, base_url, report] {
        SettingsProbeResult result;
        try {
            // The page is fetched with the check timeout and parsed against the form's base
            // address. A page that reads but yields 0 notices counts as a failed check.
            const std::size_t count = parse_list(http.fetch(list_url, CHECK_PAGE_TIMEOUT_SECONDS), base_url).size();
            append_log("SETTINGS_PAGE_CHECK count=" + std::to_string(count));
            result = count == 0 ? SettingsProbeResult{false, "Die Seite wurde gelesen, aber keine sichtbaren Meldungen gefunden."}
                                : SettingsProbeResult{true, notices_found_text(count)};
        } catch (...) {
            const std::string error = control_characters_to_spaces(current_exception_message());
            append_log("SETTINGS_PAGE_CHECK_FAILED error=" + error);
            result = {false, "Die Seite konnte nicht gelesen werden: " + error};
        }
        report(std::move(result));
    });
}

void QuarnTrayApp::_send_settings_test_message(const SettingsForm& form) {
    const std::weak_ptr<SettingsWindow> window = settings_window_;
    const auto report = [this, window](SettingsProbeResult result) {
        seams_.ui.post([window, result = std::move(result)] {
            if (const auto open = window.lock(); open && open->is_open()) open->show_push_test(result);
        });
    };
    // Only the push fields are checked. An empty push address passes that check, which is why it
    // is caught separately just below.
    if (const auto problem =
            problem_among(form, {SettingsField::push_url, SettingsField::push_format, SettingsField::push_token})) {
        report({false, problem->message});
        return;
    }
    // effective_push_url prefers an edit in the field over the stored address. An address that is
    // empty after trimming is reported without starting a thread.
    const std::string url(trim(effective_push_url(form)));
    if (url.empty()) {
        report({false, "Keine Push-Adresse eingetragen."});
        return;
    }
    if (!seams_.http_poster) {
        report({false, "Push-Nachrichten k\xC3\xB6nnen hier nicht gesendet werden."});
        return;
    }
    // What the form says, saved or not: the user tries an address before keeping it.
    auto target = std::make_shared<MemorySettingsStore>();
    // The fresh in-memory store holds only these values, so run_push_test uses the form's address,
    // format and token and never touches the saved settings.
    target->reg_set("PushUrl", url);
    target->reg_set("PushFormat", std::string(form.push_format == PushFormat::json ? "json" : "ntfy"));
    // A blank token is left out rather than stored as an empty value.
    if (const std::string_view token = trim(form.push_token); !token.empty()) {
        target->reg_set("PushToken", std::string(token));
    }
    append_log("SETTINGS_PUSH_TEST_START");
    // target is held by a shared pointer captured by value, so the store lives as long as the
    // thread needs it.
    start_thread("settings-push-test", [poster = seams_.http_poster, target, report] {
        SettingsProbeResult result;
        try {
            const PushTestResult sent = run_push_test(*target, *poster);
            result = {sent.ok, sent.text};
        } catch (...) {
            result = {false, "Testnachricht konnte nicht gesendet werden: " + control_characters_to_spaces(current_exception_message())};
        }
        report(std::move(result));
    });
}

}  // namespace quarn
