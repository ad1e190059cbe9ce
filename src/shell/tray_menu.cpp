// The popup menu's table, and the tray icon's operations that show it and run the chosen command.

#include "shell/tray_menu.h"

#include <string>

#include "common/error.h"
#include "shell/native_tray_icon.h"
#include "storage/log.h"

namespace quarn {

// Built anew for each opening from `state`: only the third entry's label ("Fortsetzen" when
// paused, "Pausieren" otherwise) and the three check marks depend on it, so the order and ids stay
// fixed while the table below lists them in menu order rather than id order.
std::vector<TrayMenuItem> tray_menu_items(const TrayMenuState& state) {
    // One value used for both separators: id 0, no label, not checked, separator set.
    constexpr TrayMenuItem SEPARATOR{0, {}, false, true};
    return {
        {MENU_SHOW_WINDOW, "Anzeigen"},
        {MENU_CHECK_NOW, "Jetzt pr\xC3\xBC" "fen"},
        {MENU_TOGGLE_PAUSE, state.paused ? "Fortsetzen" : "Pausieren"},
        {MENU_SET_INTERVAL, "Intervall einstellen"},
        {MENU_TOGGLE_AUTOSTART, "Autostart", state.autostart_enabled},
        {MENU_TOGGLE_SOUND, "Sound bei neuen Meldungen", state.sound_enabled},
        {MENU_TOGGLE_READ_FULL_MESSAGE, "Ganze Meldung vorlesen", state.read_full_message_enabled},
        {MENU_READ_ALOUD, "Letzte Meldungen vorlesen"},
        {MENU_STOP_SPEECH, "Vorlesen stoppen"},
        SEPARATOR,
        {MENU_OPEN_LIST_PAGE, "QUARN-Seite \xC3\xB6" "ffnen"},
        {MENU_SHOW_HELP, "Hilfe"},
        {MENU_SHOW_INFO, "Info"},
        {MENU_SHOW_VERSIONS, "Versionsliste"},
        {MENU_CHECK_FOR_UPDATES, "Update pr\xC3\xBC" "fen"},
        {MENU_SHOW_LOG, "Protokoll"},
        {MENU_SHOW_MESSAGE_ARCHIVE, "Meldungsarchiv"},
        {MENU_REPORT_ERROR, "Fehler melden"},
        {MENU_SHOW_SETTINGS, "Einstellungen\xE2\x80\xA6"},
        SEPARATOR,
        {MENU_EXIT, "Beenden"},
    };
}

// Maps each of the nineteen command ids in the table to its TrayCommands member; separators have
// no entry, and an empty member is still found here and then skipped by _invoke_action.
std::map<std::uint32_t, std::function<void()>> NativeTrayIcon::_build_message_map(const TrayCommands& commands) {
    return {
        {MENU_SHOW_WINDOW, commands.show_window},
        {MENU_CHECK_NOW, commands.check_now},
        {MENU_TOGGLE_PAUSE, commands.toggle_pause},
        {MENU_SET_INTERVAL, commands.set_interval},
        {MENU_TOGGLE_AUTOSTART, commands.toggle_autostart},
        {MENU_OPEN_LIST_PAGE, commands.open_list_page},
        {MENU_SHOW_HELP, commands.show_help},
        {MENU_SHOW_INFO, commands.show_info},
        {MENU_EXIT, commands.exit_app},
        {MENU_CHECK_FOR_UPDATES, commands.check_for_updates_now},
        {MENU_SHOW_LOG, commands.show_log_window},
        {MENU_REPORT_ERROR, commands.report_error},
        {MENU_SHOW_MESSAGE_ARCHIVE, commands.show_message_archive},
        {MENU_SHOW_VERSIONS, commands.show_versions},
        {MENU_TOGGLE_SOUND, commands.toggle_sound},
        {MENU_TOGGLE_READ_FULL_MESSAGE, commands.toggle_read_full_message},
        {MENU_READ_ALOUD, commands.read_current_messages_aloud},
        {MENU_STOP_SPEECH, commands.stop_speech},
        {MENU_SHOW_SETTINGS, commands.show_settings},
    };
}

void NativeTrayIcon::_append_menu_item(MenuHandle menu, std::uint32_t id, std::string_view label, bool checked) {
    // TRAY_MF_STRING is 0, so a checked entry passes 8 and an unchecked one 0.
    platform_->append_menu(menu, checked ? TRAY_MF_STRING | TRAY_MF_CHECKED : TRAY_MF_STRING, id, label);
}

void NativeTrayIcon::_show_menu() {
    // An opening queued behind the shutdown finds no window to own the menu.
    if (hwnd_ == 0) return;
    log("TRAY_MENU_OPEN");
    // Stays 0 when the menu closes without a choice; 0 has no entry in _message_map, so nothing
    // runs, though the command line below is still logged with command=0.
    std::uint32_t chosen = 0;
    {
        const MenuHandle menu = platform_->create_popup_menu();
        // The menu is gone before any command runs, also when reading the state fails.
        struct MenuOwner {
            TrayPlatform& platform;
            MenuHandle menu;
            ~MenuOwner() {
                if (menu != 0) platform.destroy_menu(menu);
            }
        } owner{*platform_, menu};

        // Without a menu_state hook the defaults apply: not paused, autostart off, sound on, full
        // message off.
        const TrayMenuState state = app.menu_state ? app.menu_state() : TrayMenuState{};
        for (const TrayMenuItem& item : tray_menu_items(state)) {
            if (item.separator) {
                platform_->append_menu(menu, TRAY_MF_SEPARATOR, 0, {});
            } else {
                _append_menu_item(menu, item.id, item.label, item.checked);
            }
        }
        // The position is read before the window takes the foreground, and the menu opens there.
        const CursorPosition at = platform_->get_cursor_pos();
        // Without the foreground the menu would not close on a click elsewhere.
        platform_->set_foreground_window(hwnd_);
        chosen = platform_->track_popup_menu(menu, TRAY_TPM_RETURNCMD | TRAY_TPM_RIGHTBUTTON, at.x, at.y, hwnd_);
        // Lets the window leave the menu mode for good before the next right click.
        platform_->post_message(hwnd_, TRAY_WM_NULL);
    }
    log("TRAY_MENU_COMMAND command=" + std::to_string(chosen));
    const auto found = _message_map.find(chosen);
    if (found != _message_map.end()) _invoke_action(chosen, found->second);
}

// The id is logged as a number, since no names are kept for the commands.
void NativeTrayIcon::_invoke_action(std::uint32_t id, const std::function<void()>& command) {
    const std::string name = std::to_string(id);
    try {
        log("TRAY_ACTION_START command=" + name);
        // Whatever the user chose, the spoken reminders stop first.
        if (app.suppress_sound_reminder_on_user_action) app.suppress_sound_reminder_on_user_action();
        if (command) command();
        log("TRAY_ACTION_DONE command=" + name);
    } catch (...) {
        log(failure_entry("TRAY_ACTION_FAILED command=" + name, current_exception_report()));
        throw;
    }
}

}  // namespace quarn
