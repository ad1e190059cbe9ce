#pragma once
// The tray icon's popup menu: nineteen entries and two separators, built anew from the current state
// at every opening and destroyed as soon as it closes, before the chosen command runs. The table
// below fixes the order, the command ids (which are not in menu order) and the labels; the
// operations that show it and run the chosen command are NativeTrayIcon's (shell/native_tray_icon.h).
//
// Threads: UI thread only.

#include <cstdint>
#include <string_view>
#include <vector>

namespace quarn {

// windows.h defines the Win32 names of these values as macros; the Win32 side checks each against
// its macro.
inline constexpr std::uint32_t TRAY_MF_STRING = 0;           // MF_STRING
inline constexpr std::uint32_t TRAY_MF_CHECKED = 8;          // MF_CHECKED
inline constexpr std::uint32_t TRAY_MF_SEPARATOR = 0x800;    // MF_SEPARATOR
inline constexpr std::uint32_t TRAY_TPM_RETURNCMD = 0x100;   // TPM_RETURNCMD: the call returns the id
inline constexpr std::uint32_t TRAY_TPM_RIGHTBUTTON = 2;     // TPM_RIGHTBUTTON: either button chooses
inline constexpr std::uint32_t TRAY_WM_NULL = 0;             // WM_NULL

// Command ids.
inline constexpr std::uint32_t MENU_SHOW_WINDOW = 1001;
inline constexpr std::uint32_t MENU_CHECK_NOW = 1002;
inline constexpr std::uint32_t MENU_TOGGLE_PAUSE = 1003;
inline constexpr std::uint32_t MENU_SET_INTERVAL = 1004;
inline constexpr std::uint32_t MENU_TOGGLE_AUTOSTART = 1005;
inline constexpr std::uint32_t MENU_OPEN_LIST_PAGE = 1006;
inline constexpr std::uint32_t MENU_SHOW_HELP = 1007;
inline constexpr std::uint32_t MENU_SHOW_INFO = 1008;
inline constexpr std::uint32_t MENU_EXIT = 1009;
inline constexpr std::uint32_t MENU_CHECK_FOR_UPDATES = 1010;
inline constexpr std::uint32_t MENU_SHOW_LOG = 1011;
inline constexpr std::uint32_t MENU_REPORT_ERROR = 1012;
inline constexpr std::uint32_t MENU_SHOW_MESSAGE_ARCHIVE = 1013;
inline constexpr std::uint32_t MENU_SHOW_VERSIONS = 1014;
inline constexpr std::uint32_t MENU_TOGGLE_SOUND = 1015;
inline constexpr std::uint32_t MENU_TOGGLE_READ_FULL_MESSAGE = 1016;
inline constexpr std::uint32_t MENU_READ_ALOUD = 1017;
inline constexpr std::uint32_t MENU_STOP_SPEECH = 1018;
inline constexpr std::uint32_t MENU_SHOW_SETTINGS = 1019;

// What the label of entry 3 and the check marks show, read at the moment the menu opens.
struct TrayMenuState {
    bool paused = false;
    bool autostart_enabled = false;
    bool sound_enabled = true;
    bool read_full_message_enabled = false;
};

// One line of the menu; a separator has id 0 and no label.
struct TrayMenuItem {
    std::uint32_t id = 0;
    std::string_view label;  // UTF-8
    bool checked = false;
    bool separator = false;
    friend bool operator==(const TrayMenuItem&, const TrayMenuItem&) = default;
};

// The menu, top to bottom, for `state`.
std::vector<TrayMenuItem> tray_menu_items(const TrayMenuState& state);

}  // namespace quarn
