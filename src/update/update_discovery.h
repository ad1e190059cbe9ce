#pragma once
// Finding out whether a newer version has been published: the maker's JSON manifest first, the
// version page as the fallback. Portable; fetch_update_info blocks and runs on the update-check
// thread, everything else is pure.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "monitor/fetch.h"
#include "storage/settings_store.h"
#include "storage/state.h"

namespace quarn {

inline constexpr int UPDATE_CHECK_INTERVAL_DAYS = 28;
inline constexpr int UPDATE_FETCH_TIMEOUT_SECONDS = 20;

// The result of one successful discovery.
struct UpdateInfo {
    std::string source;  // "manifest" or "versionen_html"
    std::string manifest_url;
    std::string version;
    std::string setup_url;
    // Whether setup_url is the manifest's own address rather than the configured "SetupUrl": an
    // address from the network is opened only as a web address (is_web_address).
    bool setup_url_from_manifest = false;
    std::string setup_sha256;  // upper case; empty: none given
    std::int64_t setup_size = 0;  // 0: none given
    std::string standalone_url;
    std::string standalone_sha256;
    std::int64_t standalone_size = 0;
    // Whether the manifest was requested over https. Redirects from https to http are never
    // followed, so such a manifest arrived over https; one requested over http may have been
    // redirected anywhere on the way and counts as http wherever it ended. Only a manifest that
    // arrived over https can vouch for the setup program with its checksum alone.
    bool manifest_over_https = false;
    friend bool operator==(const UpdateInfo&, const UpdateInfo&) = default;
};

// A version as the sequence of its runs of decimal digits, each a whole number without its leading
// zeros (kept as digit text, so that any length compares exactly).
using VersionTuple = std::vector<std::string>;
VersionTuple version_tuple(std::string_view text);
// Element by element; the first unequal element decides; a prefix is smaller.
int compare_version_tuples(const VersionTuple& a, const VersionTuple& b);
// True when `latest` is not empty and newer than `current`.
bool is_newer_version(std::string_view latest, std::string_view current);

// Whether `text` can be a version at all: runs of digits joined by dots ("2026.06.01.1"), then at
// most a short suffix of letters, digits and "-._+" ("-beta2"); at most 64 bytes. A manifest whose
// version is not one is unusable.
bool is_usable_version(std::string_view text);

// The highest "20YY.MM.DD.N" version standing as a whole word on the page (markup included); the
// first of equal ones; no value when there is none. Linear in the page's size.
std::optional<std::string> latest_version_from_html(std::string_view page);

// A manifest's whole number: a JSON number cut toward zero, true/false as 1/0, text holding a whole
// decimal number; anything else gives `default_value`; a negative result gives 0.
std::int64_t parse_positive_int(const Json& value, std::int64_t default_value = 0);

// The record from a manifest object, the configured "SetupUrl" standing in for a missing setup
// address. Raises quarn::Error ("Update-Manifest enthaelt keine Version.") without a version.
UpdateInfo update_info_from_manifest(const Json& manifest, const SettingsStore& store);

// The manifest (cache-busted, 20 s), else the version page (20 s); logs "UPDATE_MANIFEST_OK ..." or
// "UPDATE_MANIFEST_FAILED error=...". Raises when neither gives a version.
UpdateInfo fetch_update_info(HttpClient& http, const SettingsStore& store);

// Whether the setup program's checksum from `info` vouches for the file by itself: given, and from
// a manifest that arrived over https. Otherwise the file must also carry a trusted signature.
bool setup_sha256_vouches(const UpdateInfo& info);

// Whether `address` may be handed to the shell as a web address: an http or https URL (scheme in
// any letter case) with a host, and without control characters or spaces. A local path, a UNC
// share, "file:", "javascript:" and every other scheme are not. Addresses that come from the
// network are opened only when this holds; the user's own configured addresses need not.
bool is_web_address(std::string_view address);

// Whether the automatic check is due: "last_update_checked_at" missing, not in the local time-stamp
// form, or at least 28 days before `now`.
bool last_update_check_due(const StateDocument& state, std::chrono::system_clock::time_point now);

}  // namespace quarn
