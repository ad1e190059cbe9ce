#include "update/update_discovery.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstddef>
#include <ctime>
#include <limits>

#include "common/error.h"
#include "common/text.h"
#include "common/time_text.h"
#include "common/url.h"
#include "storage/config.h"
#include "storage/log.h"

namespace quarn {
namespace {

constexpr bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// Word characters for the whole-word rule of the version page: ASCII only, so that a version next
// to an umlaut or any other non-ASCII letter still counts as standing on its own.
constexpr bool is_word_char(char c) {
    return is_ascii_digit(c) || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}

std::string ascii_upper(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
}

// ---------------------------------------------------------------------------------------------
// The version page

// "20dd.dd.dd." with 'd' standing for any decimal digit; at least one more digit must follow.
constexpr std::string_view VERSION_SHAPE = "20dd.dd.dd.";

// The length of the version that starts at `at` (whose left neighbour has already been checked), or
// 0 when none starts there. The build number takes every digit that follows; when a word character
// comes after them there is no version here at all: a shorter build number would end before a
// digit, which is a word character too.
std::size_t version_length_at(std::string_view page, std::size_t at) {
    if (page.size() - at <= VERSION_SHAPE.size()) return 0;
    for (std::size_t i = 0; i < VERSION_SHAPE.size(); ++i) {
        const char c = page[at + i];
        if (VERSION_SHAPE[i] == 'd' ? !is_ascii_digit(c) : c != VERSION_SHAPE[i]) return 0;
    }
    std::size_t end = at + VERSION_SHAPE.size();
    while (end < page.size() && is_ascii_digit(page[end])) ++end;
    if (end == at + VERSION_SHAPE.size()) return 0;
    if (end < page.size() && is_word_char(page[end])) return 0;
    return end - at;
}

// ---------------------------------------------------------------------------------------------
// The manifest

// The member `key` of `object`, or null when `object` is not an object or has no such member.
const Json* member(const Json& object, const char* key) {
    if (!object.is_object()) return nullptr;
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

// A member that must be an object: anything else reads as the empty object.
const Json& object_member(const Json& object, const char* key) {
    static const Json EMPTY = Json::object();
    const Json* value = member(object, key);
    return value != nullptr && value->is_object() ? *value : EMPTY;
}

// The values that count as "not given" in a manifest: null, false, zero, and empty text, arrays
// and objects. A member written as 0 or false is a placeholder, never an address or a version.
bool says_nothing(const Json& value) {
    if (value.is_null()) return true;
    if (value.is_boolean()) return !value.get<bool>();
    if (value.is_number()) return value.get<double>() == 0.0;  // 0, -0 and 0.0 alike
    if (value.is_string() || value.is_array() || value.is_object()) return value.empty();
    return false;
}

// A text member, trimmed: a string as it is, any other value in its compact JSON text (a version
// written as the number 2026 reads "2026"); the empty text when the member is missing or says
// nothing.
std::string manifest_text(const Json& object, const char* key) {
    const Json* value = member(object, key);
    if (value == nullptr || says_nothing(*value)) return {};
    if (value->is_string()) return std::string(trim(value->get_ref<const std::string&>()));
    return std::string(trim(value->dump(-1, ' ', false, Json::error_handler_t::replace)));
}

std::int64_t manifest_size(const Json& object, const char* key) {
    const Json* value = member(object, key);
    return value == nullptr ? 0 : parse_positive_int(*value, 0);
}

// ---------------------------------------------------------------------------------------------
// The due rule

struct Stamp {
    int year, month, day, hour, minute, second;
};

constexpr bool is_leap_year(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

constexpr int days_in_month(int year, int month) {
    constexpr int DAYS[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && is_leap_year(year) ? 29 : DAYS[month - 1];
}

// Exactly "YYYY-mm-dd HH:MM:SS" with every field in range (year 1..9999, the day valid for its
// month): the form now_text writes, and nothing else.
std::optional<Stamp> parse_stamp(std::string_view text) {
    constexpr std::string_view SHAPE = "dddd-dd-dd dd:dd:dd";
    if (text.size() != SHAPE.size()) return std::nullopt;
    for (std::size_t i = 0; i < SHAPE.size(); ++i) {
        if (SHAPE[i] == 'd' ? !is_ascii_digit(text[i]) : text[i] != SHAPE[i]) return std::nullopt;
    }
    const auto field = [text](std::size_t at, std::size_t length) {
        int value = 0;
        for (std::size_t i = at; i < at + length; ++i) value = value * 10 + (text[i] - '0');
        return value;
    };
    const Stamp stamp{field(0, 4), field(5, 2), field(8, 2), field(11, 2), field(14, 2), field(17, 2)};
    if (stamp.year < 1 || stamp.month < 1 || stamp.month > 12 || stamp.day < 1 ||
        stamp.day > days_in_month(stamp.year, stamp.month) || stamp.hour > 23 || stamp.minute > 59 ||
        stamp.second > 59) {
        return std::nullopt;
    }
    return stamp;
}

// Days from 1970-01-01 to the given date of the proleptic Gregorian calendar.
constexpr std::int64_t days_from_civil(std::int64_t year, int month, int day) {
    year -= month <= 2 ? 1 : 0;
    const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
    const std::int64_t year_of_era = year - era * 400;
    const std::int64_t day_of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const std::int64_t day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
    return era * 146097 + day_of_era - 719468;
}

// A wall-clock reading as seconds on a calendar without time zones.
std::int64_t wall_clock_seconds(int year, int month, int day, int hour, int minute, int second) {
    return days_from_civil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Version numbers

VersionTuple version_tuple(std::string_view text) {
    VersionTuple tuple;
    std::size_t i = 0;
    while (i < text.size()) {
        if (!is_ascii_digit(text[i])) {
            ++i;
            continue;
        }
        std::size_t end = i;
        while (end < text.size() && is_ascii_digit(text[end])) ++end;
        std::size_t first = i;
        while (first + 1 < end && text[first] == '0') ++first;  // "000" keeps its last zero
        tuple.emplace_back(text.substr(first, end - first));
        i = end;
    }
    return tuple;
}

int compare_version_tuples(const VersionTuple& a, const VersionTuple& b) {
    const std::size_t common = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < common; ++i) {
        // Without leading zeros the longer digit text is the greater number.
        if (a[i].size() != b[i].size()) return a[i].size() < b[i].size() ? -1 : 1;
        const int order = a[i].compare(b[i]);
        if (order != 0) return order < 0 ? -1 : 1;
    }
    if (a.size() == b.size()) return 0;
    return a.size() < b.size() ? -1 : 1;
}

bool is_newer_version(std::string_view latest, std::string_view current) {
    return !latest.empty() && compare_version_tuples(version_tuple(latest), version_tuple(current)) > 0;
}

std::optional<std::string> latest_version_from_html(std::string_view page) {
    std::optional<std::string_view> best;
    VersionTuple best_tuple;
    std::size_t at = 0;
    // Every step either moves past a rejected start or past a whole version, and the digit runs
    // read by different starts do not overlap, so the scan stays linear in the page's size.
    while ((at = page.find("20", at)) != std::string_view::npos) {
        if (at > 0 && is_word_char(page[at - 1])) {
            ++at;
            continue;
        }
        const std::size_t length = version_length_at(page, at);
        if (length == 0) {
            ++at;
            continue;
        }
        const std::string_view found = page.substr(at, length);
        VersionTuple tuple = version_tuple(found);
        if (!best || compare_version_tuples(tuple, best_tuple) > 0) {  // the first of equals stays
            best = found;
            best_tuple = std::move(tuple);
        }
        at += length;
    }
    if (!best) return std::nullopt;
    return std::string(*best);
}

std::int64_t parse_positive_int(const Json& value, std::int64_t default_value) {
    constexpr std::int64_t MAX = std::numeric_limits<std::int64_t>::max();
    std::int64_t result = default_value;
    if (value.is_boolean()) {
        result = value.get<bool>() ? 1 : 0;
    } else if (value.is_number_unsigned()) {
        const std::uint64_t number = value.get<std::uint64_t>();
        result = number > static_cast<std::uint64_t>(MAX) ? MAX : static_cast<std::int64_t>(number);
    } else if (value.is_number_integer()) {
        result = value.get<std::int64_t>();
    } else if (value.is_number_float()) {
        const double number = value.get<double>();
        // 2^63 is the first double beyond the range; beyond it the number saturates, below 1 it is
        // 0 or negative either way. NaN (never produced by the parser) is no number: the default.
        if (std::isnan(number)) {
            result = default_value;
        } else if (number >= 9223372036854775808.0) {
            result = MAX;
        } else if (number < 1.0) {
            result = 0;
        } else {
            result = static_cast<std::int64_t>(std::trunc(number));
        }
    } else if (value.is_string()) {
        // The same rule as whole numbers stored as registry text: Unicode white space around, an
        // optional sign, ASCII digits only, saturating.
        result = registry_whole_number(RegistryData{value.get<std::string>()}).value_or(default_value);
    }
    return std::max<std::int64_t>(result, 0);
}

bool is_usable_version(std::string_view text) {
    // Runs of digits joined by single dots, then at most a short suffix ("-beta2", "rc1").
    constexpr std::size_t MAX_SUFFIX = 16;
    std::size_t pos = 0;
    const auto digits = [&] {
        const std::size_t start = pos;
        while (pos < text.size() && is_ascii_digit(text[pos])) ++pos;
        return pos > start;
    };
    if (text.size() > 64 || !digits()) return false;
    while (pos + 1 < text.size() && text[pos] == '.' && is_ascii_digit(text[pos + 1])) {
        ++pos;
        digits();
    }
    const std::string_view suffix = text.substr(pos);
    if (suffix.size() > MAX_SUFFIX) return false;
    if (!suffix.empty() && !std::isalpha(static_cast<unsigned char>(suffix.front())) && suffix.front() != '-' &&
        suffix.front() != '+' && suffix.front() != '_') {
        return false;
    }
    return std::all_of(suffix.begin(), suffix.end(), [](char c) {
        return is_ascii_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' || c == '.' || c == '+' || c == '_';
    });
}

UpdateInfo update_info_from_manifest(const Json& manifest, const SettingsStore& store) {
    const Json& downloads = object_member(manifest, "downloads");
    const Json& setup = object_member(downloads, "setup");
    const Json& standalone = object_member(downloads, "standalone");

    UpdateInfo info;
    info.version = manifest_text(manifest, "version");
    if (info.version.empty()) throw Error("UpdateError", "Update-Manifest enthaelt keine Version.");
    if (!is_usable_version(info.version)) {
        throw Error("UpdateError", "Update-Manifest enthaelt keine brauchbare Version: " + log_field(info.version));
    }
    info.source = "manifest";
    info.manifest_url = configured_update_manifest_url(store);
    info.setup_url = manifest_text(setup, "url");
    info.setup_url_from_manifest = !info.setup_url.empty();
    if (info.setup_url.empty()) info.setup_url = configured_setup_url(store);
    info.setup_sha256 = ascii_upper(manifest_text(setup, "sha256"));
    info.setup_size = manifest_size(setup, "size");
    info.standalone_url = manifest_text(standalone, "url");
    info.standalone_sha256 = ascii_upper(manifest_text(standalone, "sha256"));
    info.standalone_size = manifest_size(standalone, "size");
    return info;
}

UpdateInfo fetch_update_info(HttpClient& http, const SettingsStore& store) {
    try {
        const std::string manifest_url = configured_update_manifest_url(store);
        const std::optional<Json> manifest =
            parse_json(http.fetch(manifest_url, UPDATE_FETCH_TIMEOUT_SECONDS, /*no_cache=*/true));
        if (!manifest) throw Error("UpdateError", "Update-Manifest ist kein gueltiges JSON.");
        if (!manifest->is_object()) throw Error("UpdateError", "Update-Manifest ist kein JSON-Objekt.");
        UpdateInfo info = update_info_from_manifest(*manifest, store);
        // The address actually fetched, should the registry have changed in between.
        info.manifest_url = manifest_url;
        info.manifest_over_https = iequals_ascii(split_url(manifest_url).scheme, "https");
        // The version is the server's text: on one line, it cannot pass for an entry of its own.
        append_log("UPDATE_MANIFEST_OK version=" + log_field(info.version) +
                   " setup_size=" + std::to_string(info.setup_size));
        return info;
    } catch (...) {
        // Whatever went wrong with the manifest, the version page may still know the answer.
        append_log("UPDATE_MANIFEST_FAILED error=" + log_text(current_exception_message()));
    }

    // Not caught: without the page there is nothing left to ask.
    const std::string page =
        http.fetch(configured_version_url(store), UPDATE_FETCH_TIMEOUT_SECONDS, /*no_cache=*/false);
    std::optional<std::string> latest = latest_version_from_html(page);
    if (!latest) throw Error("UpdateError", "Keine Versionsinformation gefunden.");

    UpdateInfo info;
    info.source = "versionen_html";
    info.version = std::move(*latest);
    info.setup_url = configured_setup_url(store);
    return info;
}

bool setup_sha256_vouches(const UpdateInfo& info) {
    return info.manifest_over_https && !trim(info.setup_sha256).empty();
}

bool is_web_address(std::string_view address) {
    for (const char c : address) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte <= 0x20 || byte == 0x7F) return false;
    }
    const UrlParts parts = split_url(address);
    if (!iequals_ascii(parts.scheme, "http") && !iequals_ascii(parts.scheme, "https")) return false;
    if (!parts.has_authority) return false;  // a share written "https:\\server\share", "https:/x"
    const UrlHost host = split_authority(parts.authority);
    return host.well_formed && !host.host.empty() && host.host != "[]";
}

bool last_update_check_due(const StateDocument& state, std::chrono::system_clock::time_point now) {
    const std::optional<std::string> text = json_optional_text(state, "last_update_checked_at");
    if (!text) return true;
    const std::optional<Stamp> stamp = parse_stamp(*text);
    if (!stamp) return true;

    constexpr std::int64_t INTERVAL_SECONDS = std::int64_t{UPDATE_CHECK_INTERVAL_DAYS} * 24 * 3600;
    // Whole seconds counted with the C library's epoch, as mktime answers; flooring keeps the
    // boundary exact for a `now` between two seconds.
    const std::int64_t now_seconds =
        std::chrono::floor<std::chrono::seconds>(now).time_since_epoch().count();

    // The stamp is local time; mktime turns it into an instant with the same time-zone rules that
    // to_local_time used when writing it, so the age is measured in real hours even across a
    // daylight-saving change (a stamp from the repeated autumn hour is taken as whichever of the
    // two instants the C library chooses, an hour's difference at most).
    std::tm tm{};
    tm.tm_year = stamp->year - 1900;
    tm.tm_mon = stamp->month - 1;
    tm.tm_mday = stamp->day;
    tm.tm_hour = stamp->hour;
    tm.tm_min = stamp->minute;
    tm.tm_sec = stamp->second;
    tm.tm_isdst = -1;
    const std::time_t checked_at = std::mktime(&tm);
    if (checked_at != static_cast<std::time_t>(-1)) {
        return now_seconds - static_cast<std::int64_t>(checked_at) >= INTERVAL_SECONDS;
    }

    // Outside what the C library can convert (the Windows runtime stops at 1970 and 3000): compare
    // wall-clock readings instead, which cannot be off by more than the zone's daylight-saving
    // hour and decides such far-away stamps all the same.
    const LocalTime local = to_local_time(now);
    const std::int64_t now_wall =
        wall_clock_seconds(local.year, local.month, local.day, local.hour, local.minute, local.second);
    const std::int64_t stamp_wall =
        wall_clock_seconds(stamp->year, stamp->month, stamp->day, stamp->hour, stamp->minute, stamp->second);
    return now_wall - stamp_wall >= INTERVAL_SECONDS;
}

}  // namespace quarn
