// The controller's user commands, the main window's showing and hiding, and the shutdown. All run
// on the UI thread.

#include <string>

#include "alerting/announcement_texts.h"
#include "app/quarn_tray_app.h"
#include "storage/log.h"
#include "storage/state.h"

namespace quarn {
namespace {

// Capitalized as the log lines spell their flags, e.g. "PAUSE_TOGGLE paused=True".
const char* yes_no(bool value) { return value ? "True" : "False"; }

const char* const REGISTRY_ERROR_TITLE = "Registry-Fehler";

}  // namespace

// Rebuilt from a fresh copy of the settings each time. An interval of 15 minutes, not paused,
// reads "Intervall: 15 Minuten +/- 1/8 (aktiv)", the eighth being the jitter that
// randomized_interval_seconds spreads the delay by.
void QuarnTrayApp::_refresh_interval_label() {
    const Settings current = settings.get();
    interval_text.set("Intervall: " + std::to_string(current.interval_minutes) +
                      " Minuten +/- 1/8 (" + (current.paused ? "pausiert" : "aktiv") + ")");
}

// The pending change is acknowledged and the items rendered before the window is raised, and the
// runtime state is saved only after that. A null root skips only the raising; the other steps
// still run.
void QuarnTrayApp::show_window() {
    append_log("SHOW_WINDOW start");
    _acknowledge_change();
    _render_items();
    if (root) root->show_window_raised();
    tray_hooks._save_runtime_state();
    append_log("SHOW_WINDOW done");
}

// Unlike showing, hiding acknowledges nothing and saves no runtime state; with a null root only
// the log line remains.
void QuarnTrayApp::hide_window() {
    append_log("HIDE_WINDOW");
    if (root) root->hide();
}

// The new value is live in memory before it is saved and stays so when saving fails. The error box
// is shown, yet the label and the status still report the toggled state.
void QuarnTrayApp::toggle_pause() {
    Settings changed = settings.get();
    changed.paused = !changed.paused;
    settings.set(changed);
    append_log(std::string("PAUSE_TOGGLE paused=") + yes_no(changed.paused));
    if (!save_settings(seams_.settings_store, changed)) {
        dialogs_->show_error(REGISTRY_ERROR_TITLE,
                             "Die Einstellung konnte nicht in der Registry gespeichert werden.");
    }
    _refresh_interval_label();
    status_text.set(changed.paused ? "Pausiert." : "Fortgesetzt.");
}

void QuarnTrayApp::toggle_sound() {
    Settings changed = settings.get();
    changed.sound_enabled = !changed.sound_enabled;
    settings.set(changed);
    append_log(std::string("SOUND_TOGGLE enabled=") + yes_no(changed.sound_enabled));
    // Shown before saving, so the settings view matches the in-memory value even when the save
    // below fails. The method then returns early without announcing anything or touching the
    // reminder.
    _show_speech_switches_in_settings();
    if (!save_settings(seams_.settings_store, changed)) {
        dialogs_->show_error(REGISTRY_ERROR_TITLE,
                             "Die Sound-Einstellung konnte nicht in der Registry gespeichert werden.");
        return;
    }
    // Enabling announces the sound text and restarts the reminder with a reset; disabling cancels
    // the reminder, then stops speech. Either way the status set last reports the new value.
    if (changed.sound_enabled) {
        speech._announce_text_async(std::string(SOUND_ANNOUNCEMENT_TEXT));
        _queue_sound_reminder_if_needed(/*reset=*/true);
    } else {
        _cancel_sound_reminder();
        stop_speech();
    }
    status_text.set(changed.sound_enabled ? "Sound aktiviert." : "Sound deaktiviert.");
}

void QuarnTrayApp::toggle_read_full_message() {
    Settings changed = settings.get();
    changed.read_full_message_enabled = !changed.read_full_message_enabled;
    settings.set(changed);
    append_log(std::string("READ_FULL_MESSAGE_TOGGLE enabled=") +
               yes_no(changed.read_full_message_enabled));
    // Same order as toggle_sound: memory, log, settings view, save; a failed save ends it before
    // the status line changes.
    _show_speech_switches_in_settings();
    if (!save_settings(seams_.settings_store, changed)) {
        dialogs_->show_error(REGISTRY_ERROR_TITLE,
                             "Die Vorlese-Einstellung konnte nicht in der Registry gespeichert werden.");
        return;
    }
    status_text.set(changed.read_full_message_enabled
                        ? "Neue Meldungen werden vollst\xC3\xA4ndig vorgelesen."
                        : "Neue Meldungen werden kurz angesagt.");
}

void QuarnTrayApp::set_interval() {
    const std::int64_t current = settings.get().interval_minutes;
    const std::string minimum = std::to_string(MIN_INTERVAL_MINUTES);
    // The prompt itself accepts anything from 1 up to MAX_INTERVAL_PROMPT_MINUTES. A value under
    // MIN_INTERVAL_MINUTES therefore gets here and is refused with its own warning below, leaving
    // the setting untouched.
    const std::optional<std::int64_t> value = dialogs_->ask_integer(
        "Intervall einstellen", "Pruefintervall in Minuten (mindestens " + minimum + "):", current, 1,
        MAX_INTERVAL_PROMPT_MINUTES);
    if (!value) return;
    if (*value < MIN_INTERVAL_MINUTES) {
        dialogs_->show_warning("Intervall zu kurz",
                               "Das Intervall muss mindestens " + minimum +
                                   " Minuten betragen, sonst koennte die QUARN-Seite ueberlastet werden.");
        return;
    }
    // Read again after the modal prompt closes, so only interval_minutes replaces what the
    // settings hold at this moment.
    Settings changed = settings.get();
    changed.interval_minutes = *value;
    settings.set(changed);
    // On a failed save the new interval stays in memory, but the label, log and status are left as
    // they were.
    if (!save_settings(seams_.settings_store, changed)) {
        dialogs_->show_error(REGISTRY_ERROR_TITLE,
                             "Das Intervall konnte nicht in der Registry gespeichert werden.");
        return;
    }
    _refresh_interval_label();
    append_log("INTERVAL_SET minutes=" + std::to_string(*value));
    status_text.set("Intervall auf " + std::to_string(*value) + " Minuten gesetzt.");
}

void QuarnTrayApp::stop_speech() { speech._stop_speech_process(/*set_status=*/true); }

// Reads the full text of every current item; with none there is only a status line and nothing is
// spoken.
void QuarnTrayApp::read_current_messages_aloud() {
    const std::vector<NoticeItem> current = items.get();
    if (current.empty()) {
        status_text.set("Keine Meldungen zum Vorlesen vorhanden.");
        return;
    }
    speech._announce_text_async(speech_text_for_items(current, /*full=*/true));
    status_text.set("Meldungen werden vorgelesen.");
}

void QuarnTrayApp::toggle_autostart() {
    // Without an autostart object the wanted state counts as enabled and the set call is skipped,
    // so the error box is shown.
    const bool enable = !(autostart_ && autostart_->is_autostart_enabled());
    append_log(std::string("AUTOSTART_TOGGLE enable=") + yes_no(enable));
    if (!autostart_ || !autostart_->set_autostart(enable)) {
        dialogs_->show_error("Autostart", "Der Autostart-Eintrag konnte nicht geaendert werden.");
        return;
    }
    status_text.set(enable ? "Autostart aktiviert." : "Autostart deaktiviert.");
}


void QuarnTrayApp::exit_app() {
    // Only a Yes shuts down; exit_for_restart below skips the question.
    if (dialogs_->ask_yes_no("Beenden", "QUARN Rudad Evuro beenden?")) _shutdown();
}

void QuarnTrayApp::exit_for_restart() {
    status_text.set("Laufende Instanz wird fuer Neustart beendet...");
    _shutdown();
}

void QuarnTrayApp::_shutdown() {
    // A second call returns at once, since the stop event is never cleared.
    if (stop_event.is_set()) return;
    stop_event.set();
    // Every step runs whatever failed before it, and the event loop ends in any case: once the stop
    // event is set, nothing could ask this process to exit again. The first failure is raised last.
    std::exception_ptr failure;
    const auto step = [&failure](const auto& action) {
        try {
            action();
        } catch (...) {
            if (!failure) failure = std::current_exception();
        }
    };
    step([this] { _cancel_sound_reminder(); });
    // Held push messages are not kept past the end: they go to the delivery now.
    step([this] { _release_held_pushes(); });
    step([this] { stop_speech(); });
    step([this] { append_log("SHUTDOWN pid=" + std::to_string(pid)); });
    step([this] { clear_runtime_state(pid); });
    step([this] { tray_hooks.stop_tray(); });
    step([this] {
        if (root) root->destroy();
    });
    // Last, with nothing left on the screen to freeze: a few seconds for a message under way.
    step([this] { push_delivery.shut_down(PUSH_SHUTDOWN_WAIT); });
    seams_.ui.quit();
    if (failure) std::rethrow_exception(failure);
}

}  // namespace quarn
