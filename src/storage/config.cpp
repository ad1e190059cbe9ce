/*
 * Reads the settings key through SettingsStore and turns its values into addresses, switches and
 * the four user settings. Addresses fall back to their CONFIG_DEFAULTS entry. Whole numbers fall
 * back to a default given per value. load_settings raises a too-small interval to the minimum and
 * then saves all four settings back. No value is cached, so every call reads the store again.
 */
#include "storage/config.h"

#include "common/url.h"

namespace quarn {
namespace {

// A linear search over CONFIG_DEFAULTS; a name not listed there gives the empty view, so
// config_value falls back to the empty text for it.
std::string_view built_in_default(std::string_view name) {
    for (const auto& entry : CONFIG_DEFAULTS) {
        if (entry.name == name) return entry.value;
    }
    return {};
}

// A whole number read with `fallback` for a value that is missing, unreadable or no whole number.
std::int64_t read_whole_number(const SettingsStore& store, std::string_view name, std::int64_t fallback) {
    // The fallback is handed to reg_get and also used when registry_whole_number yields no value,
    // so a missing value and an unreadable one both end at `fallback`.
    return registry_whole_number(store.reg_get(name, fallback)).value_or(fallback);
}

}  // namespace

void ensure_registry_constants(SettingsStore& store) {
    for (const auto& [name, value] : CONFIG_DEFAULTS) {
        const auto stored = store.reg_get(name);
        const auto* text = stored ? std::get_if<std::string>(&*stored) : nullptr;
        // A stored value of another type, such as a number, counts as set and is kept; only a
        // missing value or empty text is replaced.
        if (!stored || (text != nullptr && text->empty())) {
            store.reg_set(name, std::string(value), REG_TYPE_SZ);
        }
    }
}

std::string config_value(const SettingsStore& store, std::string_view name) {
    return format_registry_value(store.reg_get(name, std::string(built_in_default(name))));
}

std::string configured_list_url(const SettingsStore& store) { return config_value(store, "ListUrl"); }
std::string configured_version_url(const SettingsStore& store) { return config_value(store, "VersionUrl"); }
std::string configured_help_url(const SettingsStore& store) { return config_value(store, "HelpUrl"); }
std::string configured_setup_url(const SettingsStore& store) { return config_value(store, "SetupUrl"); }
std::string configured_update_manifest_url(const SettingsStore& store) {
    return config_value(store, "UpdateManifestUrl");
}
std::string configured_stats_url(const SettingsStore& store) { return config_value(store, "StatsUrl"); }
std::string configured_support_email(const SettingsStore& store) {
    return config_value(store, "SupportEmail");
}

std::string configured_website_url(const SettingsStore& store, std::string_view page) {
    std::string base = config_value(store, "WebsiteBaseUrl");
    // Resolving the empty reference would drop a fragment; the stored address is wanted unchanged.
    if (page.empty()) return base;
    return resolve_url(base, page);
}

bool notifications_enabled(const SettingsStore& store) {
    return read_whole_number(store, "NotificationsEnabled", 1) != 0;
}

std::int64_t failure_notice_after(const SettingsStore& store) {
    const std::int64_t value = read_whole_number(store, "FailureNoticeAfter", DEFAULT_FAILURE_NOTICE_AFTER);
    // Example: a stored -1 gives 3, while a stored 0 stays 0 and means never.
    return value < 0 ? DEFAULT_FAILURE_NOTICE_AFTER : value;
}

Settings load_settings(SettingsStore& store) {
    Settings settings;
    settings.interval_minutes = read_whole_number(store, "IntervalMinutes", DEFAULT_INTERVAL_MINUTES);
    // Example: a stored 5 becomes 10 and 10 is written back at once; save_settings below writes it
    // once more.
    if (settings.interval_minutes < MIN_INTERVAL_MINUTES) {
        settings.interval_minutes = MIN_INTERVAL_MINUTES;
        store.reg_set("IntervalMinutes", MIN_INTERVAL_MINUTES, REG_TYPE_DWORD);
    }
    settings.paused = read_whole_number(store, "Paused", 0) != 0;
    settings.sound_enabled = read_whole_number(store, "SoundEnabled", DEFAULT_SOUND_ENABLED ? 1 : 0) != 0;
    settings.read_full_message_enabled =
        read_whole_number(store, "ReadFullMessageEnabled", DEFAULT_READ_FULL_MESSAGE_ENABLED ? 1 : 0) != 0;
    // Rewrites every value as a proper REG_DWORD, whatever type or content it had.
    save_settings(store, settings);
    return settings;
}

bool save_settings(SettingsStore& store, const Settings& settings) {
    const auto flag = [](bool on) { return std::int64_t{on ? 1 : 0}; };
    bool ok = store.reg_set("IntervalMinutes", settings.interval_minutes, REG_TYPE_DWORD);
    // The call comes before `&& ok` so that each write is still attempted after an earlier
    // failure; `ok && reg_set(...)` would skip it.
    ok = store.reg_set("Paused", flag(settings.paused), REG_TYPE_DWORD) && ok;
    ok = store.reg_set("SoundEnabled", flag(settings.sound_enabled), REG_TYPE_DWORD) && ok;
    ok = store.reg_set("ReadFullMessageEnabled", flag(settings.read_full_message_enabled), REG_TYPE_DWORD) && ok;
    return ok;
}

}  // namespace quarn
