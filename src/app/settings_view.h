#pragma once
// The "Einstellungen" window as the controller sees it. The program uses the Win32 form
// (app/settings_window_win32.h); controller tests pass a fake.
//
// One window at a time: the controller keeps the one it opened and brings it to the front when the
// menu entry is chosen again. The window holds the user's input and checks it (settings_form.h)
// before it asks the controller to apply it; the controller writes the registry, keeps its own
// settings (the two speech switches, which the tray menu shows) and does the slow work of the two
// test buttons on worker threads, handing each outcome back to the window on the UI thread.
//
// Threads: UI thread only, for the window and for every command below.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/settings_form.h"
#include "app/settings_transfer.h"

namespace quarn {

// The outcome of "Seite prüfen" or "Testnachricht senden", as the window shows it beside its button.
struct SettingsProbeResult {
    bool ok = false;
    std::string text;  // German, one or more lines

    friend bool operator==(const SettingsProbeResult&, const SettingsProbeResult&) = default;
};

// What the window asks of the controller. Each runs on the UI thread inside the window's message
// handling; an empty function does nothing (a probe then never reports).
struct SettingsWindowCommands {
    // "Seite prüfen": fetches the form's list page in the background (bounded like every fetch)
    // and later calls the window's show_page_check with how many notices it found or why not.
    std::function<void(const SettingsForm&)> check_page;
    // "Testnachricht senden": sends one test message to the form's push address, format and token
    // (saved or not) in the background, and later calls the window's show_push_test.
    std::function<void(const SettingsForm&)> send_test_message;
    // "OK" and "Übernehmen" with a form that passed check_settings_form: writes what changed, all
    // or nothing, and takes the speech switches into the controller's settings. A failed result
    // carries the German text for the window's "Registry-Fehler" box; the window then stays open
    // with the user's input.
    std::function<SettingsApplyResult(const SettingsForm&)> apply;
    // The form as stored now (after "Übernehmen" and an import the window shows it afresh).
    std::function<SettingsForm()> current_form;
    // "Exportieren…" to the file the user picked: no value when written, otherwise the reason.
    std::function<std::optional<std::string>(const std::filesystem::path&, bool include_secrets)> export_to;
    // "Importieren…": reads the file the user picked and says what it would change; changes nothing.
    std::function<SettingsImport(const std::filesystem::path&)> read_import;
    // Applies what read_import found, after the user agreed; all or nothing, as `apply`.
    std::function<SettingsApplyResult(const SettingsImport&)> apply_import;
};

class SettingsWindow {
public:
    SettingsWindow() = default;
    SettingsWindow(const SettingsWindow&) = delete;
    SettingsWindow& operator=(const SettingsWindow&) = delete;
    virtual ~SettingsWindow() = default;

    // False once the window has been closed ("OK", "Abbrechen", Escape or its frame); every other
    // operation then does nothing.
    virtual bool is_open() const = 0;
    // Restored when minimised, raised above other windows and given the focus.
    virtual void bring_to_front() = 0;
    // The outcome of "Seite prüfen" / "Testnachricht senden"; its button can be used again.
    virtual void show_page_check(const SettingsProbeResult& result) = 0;
    virtual void show_push_test(const SettingsProbeResult& result) = 0;
    // The two speech switches as the tray menu just set them; the rest of the input stays.
    virtual void show_speech_switches(bool sound_enabled, bool read_full_message_enabled) = 0;
};

}  // namespace quarn
