#pragma once
// The "Einstellungen" window over Win32: a top-level window owned by the main window, with a tab
// control ("Adressen", "Telefon", "Benachrichtigungen", "Filter", "Ruhezeit", "Sichern") whose
// pages are plain child controls of the window shown and hidden with the selection, and the
// buttons "OK", "Abbrechen" and "Übernehmen" below. Laid out by hand per-monitor DPI aware, it
// fits the work area of its screen and follows it when moved to another DPI.
//
// The program has no dialog manager, so the window does the keyboard itself: Tab and Shift+Tab in
// the order the controls are seen (top to bottom, left to right), Ctrl+Tab and Ctrl+Shift+Tab (and
// Ctrl+PageDown/PageUp) switch the tabs, Alt with a label's underlined letter goes to its field
// or presses its button, Enter is "OK" (in the filter lists a new line; on a focused button that
// button), Escape is "Abbrechen".
//
// UI thread only.

#include <windows.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "app/settings_view.h"
#include "common/ui_loop.h"

namespace quarn {

inline constexpr wchar_t SETTINGS_WINDOW_CLASS[] = L"QUARNDavodeTrayLiteSettingsWindow";

// Control ids. The control that edits a field has SETTINGS_FIELD_ID_BASE + the field's number.
inline constexpr int SETTINGS_TABS_ID = 900;
inline constexpr int SETTINGS_APPLY_ID = 901;  // "Übernehmen"; "OK" and "Abbrechen" are IDOK and IDCANCEL
inline constexpr int SETTINGS_CHECK_PAGE_ID = 902;
inline constexpr int SETTINGS_PAGE_RESULT_ID = 903;
inline constexpr int SETTINGS_CHANGE_PUSH_URL_ID = 904;
inline constexpr int SETTINGS_PUSH_TEST_ID = 905;
inline constexpr int SETTINGS_PUSH_RESULT_ID = 906;
inline constexpr int SETTINGS_EXPORT_SECRETS_ID = 907;
inline constexpr int SETTINGS_EXPORT_ID = 908;
inline constexpr int SETTINGS_IMPORT_ID = 909;
inline constexpr int SETTINGS_TRANSFER_RESULT_ID = 910;
inline constexpr int SETTINGS_FIELD_ID_BASE = 1000;

inline int settings_field_id(SettingsField field) noexcept { return SETTINGS_FIELD_ID_BASE + static_cast<int>(field); }

struct SettingsWindowOptions {
    // Receives what a command throws; empty means the program's own (log_tk_callback_exception).
    UiExceptionHandler on_exception{};
    // Asks for the file of "Exportieren…" (`save` true) or "Importieren…"; no value when the user
    // cancelled. Empty means the standard file dialogs (*.json).
    std::function<std::optional<std::filesystem::path>(HWND owner, bool save)> choose_file{};
};

// Opens the window filled with `form`, owned by `owner` (the main window; null for none), and
// brings it to the front with the focus in its first field. Raises quarn::Error when it cannot be
// created.
std::shared_ptr<SettingsWindow> open_settings_window(HWND owner, const SettingsForm& form,
                                                     SettingsWindowCommands commands,
                                                     SettingsWindowOptions options = {});

}  // namespace quarn
