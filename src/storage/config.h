#pragma once
// The ten configurable addresses and the four user settings, all values of the settings key.
// Nothing is cached: every accessor reads the store when it is called, so an address edited in the
// registry takes effect at its next use. Only `Settings` is read once at start and then held by the
// controller.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "storage/settings_store.h"

namespace quarn {

// The real hosts are configured through the registry; the built-in defaults use the reserved
// ".example" domain so that an unconfigured copy never reaches anybody's server.
inline constexpr std::string_view DEFAULT_BASE_URL = "https://www.quarn-faehre.example";
inline constexpr std::string_view DEFAULT_WEBSITE_BASE_URL = "https://www.quarn-davode.example/tray-lite/";
inline constexpr std::string_view DEFAULT_SUPPORT_EMAIL = "support@quarn-davode.example";
inline constexpr std::string_view DEFAULT_LICENSE_URL = "https://www.gnu.org/licenses/gpl-3.0.html";

struct ConfigDefault {
    std::string_view name;
    std::string_view value;
};

// In the order in which they are filled in. The page addresses are the default WebsiteBaseUrl with
// the page name resolved against it (a base ending in "/" plus a relative name is plain
// concatenation), fixed at build time: a WebsiteBaseUrl changed in the registry does not move them.
inline constexpr std::array<ConfigDefault, 10> CONFIG_DEFAULTS = {{
    {"BaseUrl", DEFAULT_BASE_URL},
    {"ListUrl", "https://www.quarn-faehre.example/news-service/aktuelle-meldungen"},
    {"WebsiteBaseUrl", DEFAULT_WEBSITE_BASE_URL},
    {"VersionUrl", "https://www.quarn-davode.example/tray-lite/versionen.html"},
    {"HelpUrl", "https://www.quarn-davode.example/tray-lite/hilfe.html"},
    {"SetupUrl", "https://www.quarn-davode.example/tray-lite/downloads/QUARNDavodeSetup.exe"},
    {"UpdateManifestUrl", "https://www.quarn-davode.example/tray-lite/update.json"},
    {"StatsUrl", "https://www.quarn-davode.example/tray-lite/QUARNDavode.txt"},
    {"SupportEmail", DEFAULT_SUPPORT_EMAIL},
    {"LicenseUrl", DEFAULT_LICENSE_URL},
}};

// Writes the built-in default of every configuration value that is missing or the empty text.
// Anything else stored there (another address, a number) is left alone. Write failures are ignored.
void ensure_registry_constants(SettingsStore& store);

// The stored value as text (numbers in decimal, bytes as upper-case hexadecimal), or the built-in
// default when missing or unreadable. A name outside CONFIG_DEFAULTS has the empty text as default.
std::string config_value(const SettingsStore& store, std::string_view name);

std::string configured_list_url(const SettingsStore& store);
std::string configured_version_url(const SettingsStore& store);
std::string configured_help_url(const SettingsStore& store);
std::string configured_setup_url(const SettingsStore& store);
std::string configured_update_manifest_url(const SettingsStore& store);
std::string configured_stats_url(const SettingsStore& store);
std::string configured_support_email(const SettingsStore& store);
// The stored WebsiteBaseUrl with `page` resolved against it; with the empty page the stored value
// itself, unchanged.
std::string configured_website_url(const SettingsStore& store, std::string_view page = "");

inline constexpr std::int64_t MIN_INTERVAL_MINUTES = 10;
inline constexpr std::int64_t DEFAULT_INTERVAL_MINUTES = 231;
inline constexpr bool DEFAULT_SOUND_ENABLED = true;
inline constexpr bool DEFAULT_READ_FULL_MESSAGE_ENABLED = false;

struct Settings {
    // At least MIN_INTERVAL_MINUTES once loaded. Wider than the registry's 0..4294967295: the
    // interval prompt may hand in more, which then stays in memory while the save reports failure.
    std::int64_t interval_minutes = DEFAULT_INTERVAL_MINUTES;
    bool paused = false;
    bool sound_enabled = DEFAULT_SOUND_ENABLED;
    bool read_full_message_enabled = DEFAULT_READ_FULL_MESSAGE_ENABLED;

    friend bool operator==(const Settings&, const Settings&) = default;
};

// Two switches of the tray's notices, read from the store at each use and never written: Windows
// notifications are shown unless "NotificationsEnabled" is 0; "FailureNoticeAfter" failed check
// passes in a row make the watch count as blind (0: never). A missing or unusable value gives the
// default, as does a negative number.
inline constexpr std::int64_t DEFAULT_FAILURE_NOTICE_AFTER = 3;
bool notifications_enabled(const SettingsStore& store);
std::int64_t failure_notice_after(const SettingsStore& store);

// Reads the four settings (stored text that is a whole number counts, anything unusable gives the
// default, an interval below 10 becomes 10 and is written back at once), then saves them so that all
// four exist as REG_DWORD afterwards. Never fails.
Settings load_settings(SettingsStore& store);

// Writes all four values as REG_DWORD, each attempted whatever the others returned; true only when
// all four were written.
bool save_settings(SettingsStore& store, const Settings& settings);

}  // namespace quarn
