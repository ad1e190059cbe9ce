#pragma once
// Autostart: the program starts at the user's log-on through the shortcut "QUARN Rodezo Zevov.lnk"
// in the user's Startup folder, marked as switched on in Explorer's start-up approval list. The
// shortcut is a copy of the Start-menu shortcut the setup program installed; when there is none, the
// program makes one that points at itself. Two older mechanisms (a value under the per-user Run key
// and a script in the Startup folder) are removed at every switch, and an installation that still
// uses them is moved to the shortcut at start.
//
// Nothing is held in memory: every query reads the files and the registry when asked. Queries never
// fail toward the caller and never log; actions answer true or false and log their failures.
//
// Threads: UI thread only (the start-up steps run during the controller's construction, the toggle
// and the diagnostics on user commands). No worker touches these places, so there is no lock.

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "storage/settings_store.h"

namespace quarn {

inline constexpr std::string_view STARTUP_SHORTCUT_NAME = "QUARN Rodezo Zevov.lnk";
inline constexpr std::string_view STARTUP_SCRIPT_NAME = "QUARN Rodezo Zevov Lite.vbs";

// Keys below HKEY_CURRENT_USER.
inline constexpr std::string_view RUN_REG_PATH = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
inline constexpr std::string_view RUN_VALUE_NAME = "QUARN Rozava Razu Lite";
inline constexpr std::string_view STARTUP_APPROVED_RUN_REG_PATH =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\Run";
inline constexpr std::string_view STARTUP_APPROVED_STARTUP_FOLDER_REG_PATH =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\StartupFolder";

// The approval data this program writes (switched on); Windows' own start-up management writes data
// whose first byte is 3 when the user switched the entry off there.
inline constexpr std::array<std::uint8_t, 12> STARTUP_APPROVED_ENABLED = {0x02, 0, 0, 0, 0, 0,
                                                                         0,    0, 0, 0, 0, 0};
inline constexpr std::uint8_t STARTUP_APPROVED_DISABLED_MARKER = 3;

// The file steps under autostart. Platform steps: the Win32 form in autostart_win32.cpp, a
// std::filesystem form natively (which cannot make shortcuts). Raising steps raise quarn::Error
// (kind "FileSystemError") with a one-line message naming the path.
class AutostartFiles {
public:
    AutostartFiles() = default;
    AutostartFiles(const AutostartFiles&) = delete;
    AutostartFiles& operator=(const AutostartFiles&) = delete;
    virtual ~AutostartFiles() = default;

    // True when `file` exists as a regular file; false when not or when that cannot be told.
    virtual bool exists(const std::filesystem::path& file) = 0;
    // Creates `folder` with its missing parents; an existing folder is fine. Raises.
    virtual void create_directories(const std::filesystem::path& folder) = 0;
    // Copies `source` to `target` byte for byte with its time stamps, replacing an existing `target`.
    // Raises.
    virtual void copy_file(const std::filesystem::path& source, const std::filesystem::path& target) = 0;
    // Deletes `file`: true when deleted, false when it did not exist. Raises on any other failure.
    virtual bool remove_file(const std::filesystem::path& file) = 0;
    // Writes a shell shortcut at `shortcut` (replacing one there) that starts `target` without
    // arguments, in `target`'s folder, with `target`'s icon. Raises.
    virtual void create_shortcut(const std::filesystem::path& shortcut, const std::filesystem::path& target) = 0;
};

std::unique_ptr<AutostartFiles> make_system_autostart_files();

// Where autostart lives. The settings key is the program's own (shared with the controller); the
// three other keys and the file steps are owned.
struct AutostartPlaces {
    SettingsStore* settings = nullptr;                        // "AutostartEnabled" and the setup's values
    std::unique_ptr<SettingsStore> run;                       // RUN_REG_PATH
    std::unique_ptr<SettingsStore> run_approved;              // STARTUP_APPROVED_RUN_REG_PATH
    std::unique_ptr<SettingsStore> startup_folder_approved;   // STARTUP_APPROVED_STARTUP_FOLDER_REG_PATH
    std::unique_ptr<AutostartFiles> files;
    std::filesystem::path appdata;     // %APPDATA%, or the data folder when that is not set
    std::filesystem::path executable;  // the running program, absolute, links resolved
};

// The real places: the HKCU keys, APPDATA from the environment (the data folder when it is not
// set), the running executable (data_paths()). Defined in the Windows build only.
AutostartPlaces system_autostart_places(SettingsStore& settings);

class Autostart {
public:
    explicit Autostart(AutostartPlaces places);
    Autostart(const Autostart&) = delete;
    Autostart& operator=(const Autostart&) = delete;

    // Queries.
    // The running executable's path in double quotes, nothing else.
    std::string autostart_command() const;
    std::filesystem::path startup_folder() const;
    std::filesystem::path startup_script_path() const;
    std::filesystem::path startup_folder_shortcut_path() const;
    std::vector<std::filesystem::path> start_menu_shortcut_candidates() const;
    bool startup_folder_fallback_supported() const;
    bool is_run_autostart_enabled() const;
    std::optional<RegistryBytes> startup_approved_value() const;
    bool is_autostart_blocked_by_windows() const;
    std::optional<RegistryBytes> startup_folder_approved_value() const;
    bool is_startup_folder_blocked_by_windows() const;
    bool is_startup_folder_autostart_enabled() const;
    bool is_autostart_fully_configured() const;
    bool is_autostart_enabled() const;
    // The diagnostics record, keys in their fixed order, and its eleven-line German text.
    Json autostart_diagnostics() const;
    std::string autostart_diagnostics_text() const;

    // Actions: true on success.
    bool delete_run_autostart();
    bool set_windows_autostart_approved(bool enabled);
    bool set_startup_folder_approved(bool enabled);
    bool delete_legacy_startup_script();
    bool apply_startup_folder_shortcut(bool enabled);
    bool set_autostart(bool enabled);

    // The three start-up steps, in this order, during the controller's construction.
    void migrate_legacy_autostart();
    void apply_installer_autostart_preference();
    void repair_saved_autostart_preference();

private:
    AutostartPlaces places_;
};

}  // namespace quarn
