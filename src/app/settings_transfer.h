#pragma once
// "Sichern" in the "Einstellungen" window: every value of the settings key exported to a UTF-8
// JSON document, and such a document imported again.
//
//   {"format": "quarn-einstellungen", "version": 1, "exported_at": "2026-05-25 08:00:00",
//    "secrets_included": false,
//    "values": {"ListUrl": {"type": "REG_SZ", "data": "https://..."},
//               "IntervalMinutes": {"type": "REG_DWORD", "data": 231},
//               "Blob": {"type": "REG_BINARY", "data": "00FF"}}}
//
// The file may be shared, so the secrets (the push address, its token and the acknowledgement
// secret) go into it only when asked. An import reads the document without trusting it (size,
// UTF-8, format name, version, the type of every value), takes only the settings the program
// knows, checks them as the window checks its fields, and says what it would change; it changes
// nothing by itself. Its writes go through apply_settings_writes (all or nothing); its Settings
// through the controller's own save path, as the window's do.
//
// Portable and without state; any thread (the store calls follow SettingsStore's rules, the file
// functions block on the disk).

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/settings_form.h"
#include "storage/config.h"
#include "storage/settings_store.h"

namespace quarn {

inline constexpr std::string_view SETTINGS_DOCUMENT_FORMAT = "quarn-einstellungen";
// Raised only when an older program could no longer read a newer document right; a program
// refuses a version above its own. Members it does not know are left alone.
inline constexpr std::int64_t SETTINGS_DOCUMENT_VERSION = 1;
// Far above any real key (a few kilobytes); an import refuses larger files without reading them.
inline constexpr std::size_t SETTINGS_DOCUMENT_MAX_BYTES = 1024 * 1024;

// PushUrl, PushToken and PushAckSecret (letter case aside): exported only when asked, and never
// shown in clear in the list of changes.
bool is_secret_setting(std::string_view name);

// The document (LF line breaks, a final one included) for every value of the key in enumeration
// order, the secrets only with `include_secrets`. REG_DWORD data is a number, REG_SZ and
// REG_EXPAND_SZ data text, any other type's bytes upper-case hexadecimal (the type then as
// registry_type_name has it). `exported_at` is the local time "%Y-%m-%d %H:%M:%S".
std::string settings_document(const SettingsStore& store, bool include_secrets, std::string_view exported_at);

// What an import would do.
struct SettingsImport {
    // German, why the document is refused; empty when it can be taken. A refused document has no
    // writes and no changes.
    std::string error;
    // The registry writes, for apply_settings_writes.
    SettingsWrites writes;
    // The controller's four settings after the import (IntervalMinutes, Paused, SoundEnabled,
    // ReadFullMessageEnabled), to save through its own path.
    Settings settings;
    // One German line per value that changes, "ListUrl: https://a -> https://b", in the window's
    // field order, the controller's settings last; secrets masked as in the error report.
    std::vector<std::string> changes;
    // The names in the document that are not imported: not a setting this program takes (the
    // autostart values, the acknowledgement secret, anything foreign).
    std::vector<std::string> not_taken;

    bool ok() const noexcept { return error.empty(); }
};

// Reads `bytes` as a settings document against what is stored and the controller's `current`
// settings. Refused: more than SETTINGS_DOCUMENT_MAX_BYTES; not UTF-8 (one leading byte-order mark
// is allowed); not JSON; another "format"; a "version" that is no whole number of at least 1 or is
// newer than SETTINGS_DOCUMENT_VERSION; no "values" object; a value without a "type" text and a
// "data" member, or one named twice. The settings taken are the window's fields, IntervalMinutes,
// Paused and the addresses of CONFIG_DEFAULTS; each must have its type (text as REG_SZ or
// REG_EXPAND_SZ; numbers as REG_DWORD, or as text holding a whole number, which is how the program
// reads them) and pass the window's checks (the addresses of CONFIG_DEFAULTS: http or https, the
// WebsiteBaseUrl ending in "/", SupportEmail an address with "@"). A value the document leaves out
// stays as it is; a text the program may lack (the push address and token, the filter lists, the
// quiet time) given as "" is deleted. A problem the store already had in a field the document does
// not touch does not refuse it.
SettingsImport read_settings_document(std::string_view bytes, const SettingsStore& store, const Settings& current);

// The document written to `file` (CR LF line breaks; the whole file replaced in one step). No value
// when written, otherwise the German reason.
std::optional<std::string> export_settings_file(const std::filesystem::path& file, const SettingsStore& store,
                                                bool include_secrets, std::string_view exported_at);

// read_settings_document over the file's bytes; a file larger than SETTINGS_DOCUMENT_MAX_BYTES is
// refused without being read.
SettingsImport import_settings_file(const std::filesystem::path& file, const SettingsStore& store,
                                    const Settings& current);

}  // namespace quarn
