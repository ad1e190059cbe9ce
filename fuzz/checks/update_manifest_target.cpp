// The update manifest: the JSON text from the maker's site, read into the update record.

#include <string>

#include "checks/check.h"
#include "checks/fuzz_targets.h"
#include "common/app_info.h"
#include "common/error.h"
#include "common/json.h"
#include "common/text.h"
#include "common/utf8.h"
#include "storage/config.h"
#include "storage/settings_store.h"
#include "update/update_discovery.h"

namespace quarn::fuzz {
namespace {

// Tag that names this target in every failure this file reports through QUARN_FUZZ_CHECK.
constexpr std::string_view T = "update_manifest";

// Counts only the ASCII letters a to z, so a checksum such as "ab12" fails the upper-case check
// while bytes outside ASCII are not counted.
bool has_lower_case_ascii(std::string_view text) {
    return text.find_first_of("abcdefghijklmnopqrstuvwxyz") != std::string_view::npos;
}

// A manifest text as the record holds it: UTF-8, trimmed.
bool is_record_text(std::string_view text) { return is_valid_utf8(text) && trim(text) == text; }

// One-line summary of the record for failure messages; printable limits addresses to 120
// characters and checksums to 80, so a huge manifest field cannot flood the report.
std::string describe(const UpdateInfo& info) {
    return "{version " + printable(info.version, 120) + ", setup " + printable(info.setup_url, 120) + " " +
           printable(info.setup_sha256, 80) + " " + std::to_string(info.setup_size) + ", standalone " +
           printable(info.standalone_url, 120) + " " + printable(info.standalone_sha256, 80) + " " +
           std::to_string(info.standalone_size) + "}";
}

// Each tuple part must be non-empty, and only "0" itself may start with a zero ("07" fails).
// Comparison against APP_VERSION must be antisymmetric and reflexive, and is_newer_version must
// agree with it.
void check_versions(std::string_view version) {
    const VersionTuple tuple = version_tuple(version);
    const VersionTuple current = version_tuple(APP_VERSION);
    for (const std::string& number : tuple) {
        QUARN_FUZZ_CHECK(!number.empty() && (number == "0" || number.front() != '0'), T,
                         "version numbers are digit runs without leading zeros", printable(version));
    }
    const int forward = compare_version_tuples(tuple, current);
    const int backward = compare_version_tuples(current, tuple);
    // The two directions must be exact negatives: if forward is 1, backward must be -1.
    QUARN_FUZZ_CHECK(forward == -backward && compare_version_tuples(tuple, tuple) == 0, T,
                     "version comparison is an order", printable(version));
    // Newer holds exactly when the text is non-empty and its tuple compares above the current
    // version's.
    QUARN_FUZZ_CHECK(is_newer_version(version, APP_VERSION) == (!version.empty() && forward > 0), T,
                     "newer means greater", printable(version));
}

}  // namespace

// Input that does not parse as JSON is skipped, so only parsed manifests reach
// update_info_from_manifest.
void fuzz_update_manifest(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = as_text(data, size);
    set_current_input(text);
    const std::optional<Json> manifest = parse_json(text);
    if (!manifest) return;

    const MemorySettingsStore store;  // nothing configured: the built-in addresses
    const auto version = manifest->is_object() ? manifest->find("version") : manifest->end();
    // These two flags predict the outcome: a non-blank string "version" is a text version, and if
    // its trimmed form also passes is_usable_version, reading must succeed.
    const bool has_text_version = manifest->is_object() && version != manifest->end() && version->is_string() &&
                                  !trim(version->get_ref<const std::string&>()).empty();
    const bool has_usable_version = has_text_version && is_usable_version(trim(version->get_ref<const std::string&>()));
    UpdateInfo info;
    // The only failure allowed is an Error of kind "UpdateError", and only when the manifest has
    // no usable version.
    try {
        info = update_info_from_manifest(*manifest, store);
    } catch (const Error& e) {
        QUARN_FUZZ_CHECK(e.kind() == "UpdateError", T, "a manifest fails only for want of a version", e.message());
        QUARN_FUZZ_CHECK(!has_usable_version, T, "a manifest with a usable version text gives a record", e.message());
        // An unusable version is quoted as one log field: no blank, no line break.
        if (e.message().starts_with("Update-Manifest enthaelt keine brauchbare Version: ")) {
            // The fixed prefix holds exactly one ": ", so the text after the first one is the
            // quoted version itself.
            const std::string quoted = e.message().substr(e.message().find(": ") + 2);
            QUARN_FUZZ_CHECK(quoted.find_first_of(" \t\r\n") == std::string::npos, T,
                             "an unusable version is quoted as one field", e.message());
        }
        return;
    }
    // On success the version is never empty, is trimmed UTF-8 and is usable, whether or not it
    // came from a text field.
    QUARN_FUZZ_CHECK(!info.version.empty() && is_record_text(info.version) && is_usable_version(info.version), T,
                     "the version is a usable version", describe(info));
    if (has_text_version) {
        // For example, a field holding "  1.2 " must give the record version "1.2".
        QUARN_FUZZ_CHECK(info.version == trim(version->get_ref<const std::string&>()), T,
                         "a version text is taken as it is, trimmed", describe(info));
    }
    // With the empty store, manifest_url must equal the address configured_update_manifest_url
    // derives from it.
    QUARN_FUZZ_CHECK(info.source == "manifest" && info.manifest_url == configured_update_manifest_url(store), T,
                     "the record names the manifest", describe(info));
    QUARN_FUZZ_CHECK(!info.setup_url.empty() && is_record_text(info.setup_url), T,
                     "the setup address is trimmed text, the configured one when none is given", describe(info));
    // These three may be empty but must be valid UTF-8 with nothing left to trim.
    for (const std::string* field : {&info.setup_sha256, &info.standalone_sha256, &info.standalone_url}) {
        QUARN_FUZZ_CHECK(is_record_text(*field), T, "texts are trimmed UTF-8", describe(info));
    }
    QUARN_FUZZ_CHECK(!has_lower_case_ascii(info.setup_sha256) && !has_lower_case_ascii(info.standalone_sha256), T,
                     "checksums are upper case", describe(info));
    QUARN_FUZZ_CHECK(info.setup_size >= 0 && info.standalone_size >= 0, T, "sizes are not negative", describe(info));
    // The ordering checks run last, on a version the record already accepted.
    check_versions(info.version);
}

}  // namespace quarn::fuzz
