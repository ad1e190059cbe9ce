#include "shell/autostart.h"

#include <exception>
#include <utility>
#include <variant>

#include "common/app_info.h"
#include "common/error.h"
#include "common/text.h"
#include "storage/log.h"
#include "storage/paths.h"

namespace quarn {
namespace {

// Values in the program's settings key; the setup program writes the last two.
constexpr std::string_view AUTOSTART_ENABLED_VALUE = "AutostartEnabled";
constexpr std::string_view INSTALLER_CHOICE_VALUE = "InstallerAutostartChoice";
constexpr std::string_view FIRST_RUN_VALUE = "FirstRunAfterInstall";

// The Start menu's programs folder below %APPDATA%, and the maker's folder in it where the setup
// program puts its shortcuts.
constexpr std::string_view START_MENU_PROGRAMS[] = {"Microsoft", "Windows", "Start Menu", "Programs"};
constexpr std::string_view MAKER_FOLDER = "FenmorSoftware";

std::filesystem::path start_menu_programs(const std::filesystem::path& appdata) {
    std::filesystem::path folder = appdata;
    for (const std::string_view part : START_MENU_PROGRAMS) folder /= path_from_utf8(part);
    return folder;
}

RegistryBytes enabled_approval() {
    return RegistryBytes(STARTUP_APPROVED_ENABLED.begin(), STARTUP_APPROVED_ENABLED.end());
}

std::string hkcu(std::string_view key_path) { return "HKCU\\" + std::string(key_path); }

// A file step that raises counts as "not there" for the queries, which never fail.
bool file_exists(AutostartFiles& files, const std::filesystem::path& file) noexcept {
    try {
        return files.exists(file);
    } catch (...) {
        return false;
    }
}

std::optional<RegistryBytes> binary_value(const SettingsStore& store, std::string_view name) {
    auto value = store.reg_query(name);
    if (!value || value->type != REG_TYPE_BINARY) return std::nullopt;
    auto* bytes = std::get_if<RegistryBytes>(&value->data);
    if (bytes == nullptr) return std::nullopt;
    return std::move(*bytes);
}

// Windows' own start-up management writes a first byte of 3 when the user switches an entry off
// there; everything else (also empty data) leaves the entry as the program put it.
bool blocked(const std::optional<RegistryBytes>& approval) {
    return approval && !approval->empty() && (*approval)[0] == STARTUP_APPROVED_DISABLED_MARKER;
}

// Settings values as whole numbers; data that is no whole number counts as the default.
std::int64_t whole_number(const SettingsStore& store, std::string_view name, std::int64_t default_value) {
    const auto data = store.reg_get(name);
    if (!data) return default_value;
    return registry_whole_number(*data).value_or(default_value);
}

// Registry data in the diagnostics record: numbers and text as they are, bytes as upper-case
// hexadecimal, null when missing.
Json data_json(const std::optional<RegistryData>& data) {
    if (!data) return nullptr;
    if (const auto* number = std::get_if<std::int64_t>(&*data)) return *number;
    if (const auto* text = std::get_if<std::string>(&*data)) return *text;
    return hex_upper(std::get<RegistryBytes>(*data));
}

// The record's data field back as registry data, so the text shows it through the one formatter.
std::optional<RegistryData> shown_data(const Json& field) {
    if (field.is_null()) return std::nullopt;
    if (field.is_number_integer()) return RegistryData(field.get<std::int64_t>());
    if (field.is_string()) return RegistryData(field.get<std::string>());
    return RegistryData(field.dump());
}

std::string yes_no(const Json& field) { return field.is_boolean() && field.get<bool>() ? "ja" : "nein"; }

// A registry write that answered false has no exception of its own; its failure entry still
// carries a report, so that the log reads like every other failure.
void log_registry_failure(std::string_view event, std::string message) noexcept {
    try {
        log_exception(event, std::make_exception_ptr(Error("RegistryError", std::move(message))));
    } catch (...) {
    }
}

// Switching an approval on writes the data Explorer writes for "on"; switching off deletes the value
// rather than writing the blocked form, which is the user's own decision in Windows and never the
// program's.
bool set_approval(SettingsStore& key, std::string_view key_path, std::string_view name, bool enabled,
                  std::string_view failure_event) {
    const bool ok = enabled ? key.reg_set(name, enabled_approval(), REG_TYPE_BINARY) : key.reg_delete(name);
    if (!ok) {
        log_registry_failure(failure_event, std::string(enabled ? "cannot write" : "cannot delete") +
                                                " the value \"" + std::string(name) + "\" in " + hkcu(key_path));
    }
    return ok;
}

}  // namespace

Autostart::Autostart(AutostartPlaces places) : places_(std::move(places)) {
    if (places_.settings == nullptr || !places_.run || !places_.run_approved ||
        !places_.startup_folder_approved || !places_.files) {
        throw Error("ValueError",
                    "autostart needs the settings key, the three registry keys and the file steps");
    }
}

// --- Queries -----------------------------------------------------------------------------------------

std::string Autostart::autostart_command() const { return "\"" + path_to_utf8(places_.executable) + "\""; }

std::filesystem::path Autostart::startup_folder() const {
    return start_menu_programs(places_.appdata) / path_from_utf8("Startup");
}

std::filesystem::path Autostart::startup_script_path() const {
    return startup_folder() / path_from_utf8(STARTUP_SCRIPT_NAME);
}

std::filesystem::path Autostart::startup_folder_shortcut_path() const {
    return startup_folder() / path_from_utf8(STARTUP_SHORTCUT_NAME);
}

std::vector<std::filesystem::path> Autostart::start_menu_shortcut_candidates() const {
    // Folder and shortcut names the setup program has used over the years, newest naming last. The
    // third follows the program's current name and today equals the second; it stays so that a
    // future rename still finds the setup's shortcut.
    const std::string app_name(APP_NAME);
    const std::pair<std::string, std::string> names[] = {
        {"QUARN Rudad Evuro", "QUARN Rudad Evuro.lnk"},
        {"QUARN Rudad Evuro Lite", "QUARN Rudad Evuro Lite.lnk"},
        {app_name, app_name + ".lnk"},
        {"QUARN Rodezo Zevov Lite", "QUARN Rodezo Zevov.lnk"},
    };
    const std::filesystem::path maker = start_menu_programs(places_.appdata) / path_from_utf8(MAKER_FOLDER);
    std::vector<std::filesystem::path> candidates;
    candidates.reserve(std::size(names));
    for (const auto& [folder, file] : names) {
        candidates.push_back(maker / path_from_utf8(folder) / path_from_utf8(file));
    }
    return candidates;
}

bool Autostart::startup_folder_fallback_supported() const {
    if (file_exists(*places_.files, startup_folder_shortcut_path())) return true;
    for (const auto& candidate : start_menu_shortcut_candidates()) {
        if (file_exists(*places_.files, candidate)) return true;
    }
    return false;
}

bool Autostart::is_run_autostart_enabled() const {
    const auto data = places_.run->reg_get(RUN_VALUE_NAME);
    const auto* text = data ? std::get_if<std::string>(&*data) : nullptr;
    return text != nullptr && *text == autostart_command();
}

std::optional<RegistryBytes> Autostart::startup_approved_value() const {
    return binary_value(*places_.run_approved, RUN_VALUE_NAME);
}

bool Autostart::is_autostart_blocked_by_windows() const { return blocked(startup_approved_value()); }

std::optional<RegistryBytes> Autostart::startup_folder_approved_value() const {
    return binary_value(*places_.startup_folder_approved, STARTUP_SHORTCUT_NAME);
}

bool Autostart::is_startup_folder_blocked_by_windows() const {
    return blocked(startup_folder_approved_value());
}

bool Autostart::is_startup_folder_autostart_enabled() const {
    return file_exists(*places_.files, startup_folder_shortcut_path()) &&
           !is_startup_folder_blocked_by_windows();
}

bool Autostart::is_autostart_fully_configured() const {
    return startup_folder_fallback_supported() && is_startup_folder_autostart_enabled();
}

bool Autostart::is_autostart_enabled() const {
    // An installation still started by the old script counts as on until the script is migrated.
    if (file_exists(*places_.files, startup_script_path())) return true;
    return is_startup_folder_autostart_enabled();
}

Json Autostart::autostart_diagnostics() const {
    const auto [run_data, run_type] = registry_value(*places_.run, RUN_VALUE_NAME);
    const auto [approved_data, approved_type] = registry_value(*places_.run_approved, RUN_VALUE_NAME);
    const auto [folder_data, folder_type] =
        registry_value(*places_.startup_folder_approved, STARTUP_SHORTCUT_NAME);

    Json record = Json::object();
    record["app_registry_path"] = hkcu(REG_PATH);
    record["autostart_enabled_setting"] = data_json(places_.settings->reg_get(AUTOSTART_ENABLED_VALUE));
    record["installer_autostart_choice"] = data_json(places_.settings->reg_get(INSTALLER_CHOICE_VALUE));
    record["run_registry_path"] = hkcu(RUN_REG_PATH);
    record["run_value_name"] = std::string(RUN_VALUE_NAME);
    record["run_value"] = data_json(run_data);
    record["run_value_type"] = run_type;
    record["startup_approved_registry_path"] = hkcu(STARTUP_APPROVED_RUN_REG_PATH);
    record["startup_approved_value"] = data_json(approved_data);
    record["startup_approved_value_type"] = approved_type;
    record["startup_approved_blocked"] = is_autostart_blocked_by_windows();
    record["startup_folder_shortcut_path"] = path_to_utf8(startup_folder_shortcut_path());
    record["startup_folder_shortcut_exists"] = file_exists(*places_.files, startup_folder_shortcut_path());
    record["startup_folder_approved_registry_path"] = hkcu(STARTUP_APPROVED_STARTUP_FOLDER_REG_PATH);
    record["startup_folder_approved_value"] = data_json(folder_data);
    record["startup_folder_approved_value_type"] = folder_type;
    record["startup_folder_blocked"] = is_startup_folder_blocked_by_windows();
    record["legacy_startup_script_path"] = path_to_utf8(startup_script_path());
    record["legacy_startup_script_exists"] = file_exists(*places_.files, startup_script_path());
    record["current_autostart_command"] = autostart_command();
    record["is_autostart_enabled"] = is_autostart_enabled();
    return record;
}

std::string Autostart::autostart_diagnostics_text() const {
    // From one record, so that the lines agree with each other and with what the report sends.
    const Json record = autostart_diagnostics();
    const auto shown = [&](const char* key) { return format_registry_value(shown_data(record[key])); };
    const std::vector<std::string> lines = {
        "Autostart-Diagnose:",
        "- Einstellung AutostartEnabled: " + shown("autostart_enabled_setting"),
        "- InstallerAutostartChoice: " + shown("installer_autostart_choice"),
        "- Alter Windows-Run-Eintrag: " + shown("run_value"),
        "- StartupApproved Run: " + shown("startup_approved_value"),
        "- Run von Windows blockiert: " + yes_no(record["startup_approved_blocked"]),
        "- Startup-Ordner-Link vorhanden: " + yes_no(record["startup_folder_shortcut_exists"]),
        "- StartupApproved Startup-Ordner: " + shown("startup_folder_approved_value"),
        "- Startup-Ordner von Windows blockiert: " + yes_no(record["startup_folder_blocked"]),
        "- Alter Startup-VBS vorhanden: " + yes_no(record["legacy_startup_script_exists"]),
        "- Installierter Autostart aktiv: " + yes_no(record["is_autostart_enabled"]),
    };
    return join(lines, "\n");
}

// --- Actions -----------------------------------------------------------------------------------------

bool Autostart::delete_run_autostart() { return places_.run->reg_delete(RUN_VALUE_NAME); }

bool Autostart::set_windows_autostart_approved(bool enabled) {
    // The program no longer starts through the Run key and only ever clears this approval; the flag
    // keeps the call symmetric with the Startup-folder approval.
    return set_approval(*places_.run_approved, STARTUP_APPROVED_RUN_REG_PATH, RUN_VALUE_NAME, enabled,
                        "STARTUP_APPROVED_FAILED");
}

bool Autostart::set_startup_folder_approved(bool enabled) {
    return set_approval(*places_.startup_folder_approved, STARTUP_APPROVED_STARTUP_FOLDER_REG_PATH,
                        STARTUP_SHORTCUT_NAME, enabled, "STARTUP_FOLDER_APPROVED_FAILED");
}

bool Autostart::delete_legacy_startup_script() {
    try {
        places_.files->remove_file(startup_script_path());  // a script that is not there is fine
        return true;
    } catch (...) {
        log_current_exception("AUTOSTART_LEGACY_STARTUP_DELETE_FAILED");
        return false;
    }
}

bool Autostart::apply_startup_folder_shortcut(bool enabled) {
    const std::filesystem::path shortcut = startup_folder_shortcut_path();
    if (!enabled) {
        try {
            places_.files->remove_file(shortcut);  // a shortcut that is not there is fine
        } catch (...) {
            log_current_exception("AUTOSTART_STARTUP_SHORTCUT_FAILED");
            return false;
        }
        return set_startup_folder_approved(false);
    }

    try {
        places_.files->create_directories(startup_folder());
        std::optional<std::filesystem::path> source;
        for (const auto& candidate : start_menu_shortcut_candidates()) {
            if (file_exists(*places_.files, candidate)) {
                source = candidate;
                break;
            }
        }
        if (source) {
            // A copy of the setup's shortcut keeps whatever the setup put into it (icon, working
            // folder, description); the name is always the program's own, so one name is managed.
            places_.files->copy_file(*source, shortcut);
        } else {
            // Without the setup's shortcut (a copied program folder, a removed Start-menu entry)
            // an approval alone would start nothing at log-on, so the program points one at itself.
            append_log("AUTOSTART_STARTUP_SHORTCUT_SOURCE_MISSING");
            places_.files->create_shortcut(shortcut, places_.executable);
        }
    } catch (...) {
        log_current_exception("AUTOSTART_STARTUP_SHORTCUT_FAILED");
        return false;
    }
    // An approval that cannot be written has logged itself; the shortcut is in place either way.
    const bool approved = set_startup_folder_approved(true);
    append_log("AUTOSTART_STARTUP_SHORTCUT_SET path=" + path_to_utf8(shortcut));
    return approved;
}

bool Autostart::set_autostart(bool enabled) {
    bool ok = true;
    // Every step runs whatever the ones before it did: a partial switch is better than none, and a
    // later switch or the next start's repair finishes it.
    const auto step = [&](auto&& action) {
        try {
            if (!action()) ok = false;
        } catch (...) {
            log_current_exception("AUTOSTART_FAILED");
            ok = false;
        }
    };
    step([&] { return delete_run_autostart(); });
    step([&] { return set_windows_autostart_approved(false); });
    step([&] { return apply_startup_folder_shortcut(enabled); });
    step([&] { return delete_legacy_startup_script(); });
    step([&] {
        return places_.settings->reg_set(AUTOSTART_ENABLED_VALUE, std::int64_t{enabled ? 1 : 0},
                                         REG_TYPE_DWORD);
    });
    try {
        if (enabled) {
            append_log("AUTOSTART_ENABLED startup_shortcut=" + path_to_utf8(startup_folder_shortcut_path()));
        } else {
            append_log("AUTOSTART_DISABLED run_value=" + std::string(RUN_VALUE_NAME));
        }
    } catch (...) {
        log_current_exception("AUTOSTART_FAILED");
        ok = false;
    }
    return ok;
}

// --- Start-up steps ------------------------------------------------------------------------------------

void Autostart::migrate_legacy_autostart() {
    if (file_exists(*places_.files, startup_script_path())) {
        // Switching on removes a Run value as well, so the Run test below has nothing left to do.
        if (set_autostart(true)) append_log("AUTOSTART_MIGRATED target=startup_folder_shortcut");
        return;
    }
    // Only a Run value that starts this very program is taken over; any other command is left for
    // the next switch to remove, rather than turning autostart on for a program elsewhere.
    if (is_run_autostart_enabled()) {
        if (set_autostart(true)) {
            append_log("AUTOSTART_MIGRATED target=startup_folder_shortcut source=run_registry");
        }
    }
}

void Autostart::apply_installer_autostart_preference() {
    if (whole_number(*places_.settings, FIRST_RUN_VALUE, 0) == 0) return;
    const std::int64_t choice = whole_number(*places_.settings, INSTALLER_CHOICE_VALUE, 1);
    set_autostart(choice != 0);
    // A marker that cannot be deleted makes the next start apply the setup's choice once more,
    // which is harmless.
    places_.settings->reg_delete(FIRST_RUN_VALUE);
}

void Autostart::repair_saved_autostart_preference() {
    if (whole_number(*places_.settings, AUTOSTART_ENABLED_VALUE, 0) == 0) return;
    if (is_autostart_fully_configured()) return;
    if (set_autostart(true)) append_log("AUTOSTART_REPAIRED_FROM_SAVED_PREFERENCE");
}

}  // namespace quarn
