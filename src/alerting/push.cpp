/*
 * Builds push notifications and sends them to one configured receiver. read_push_setup turns the
 * stored settings (PushUrl, PushFormat, PushToken) into a PushTarget, or into a refusal with a
 * reason. notices_push_message, site_push_message and test_push_message build a PushMessage.
 * push_request renders that message as a JSON POST, either for an ntfy server or in the generic
 * "json" shape. attempt_once posts the request once and turns any status or exception into one
 * masked error line. Every text that leaves this code for a log or the user is first passed
 * through mask_push_secrets and mask_request_secrets, so address parts, credentials and tokens are
 * replaced by the masked host or "***".
 */
#include "alerting/push.h"

#include <algorithm>
#include <map>
#include <utility>

#include "alerting/phone_ack.h"
#include "common/app_info.h"
#include "common/base64.h"
#include "common/error.h"
#include "common/json.h"
#include "common/text.h"
#include "common/time_text.h"
#include "common/url.h"
#include "common/utf8.h"
#include "storage/config.h"
#include "storage/log.h"

namespace quarn {
namespace {

constexpr std::string_view ELLIPSIS = "\xE2\x80\xA6";  // "…"
constexpr std::string_view NO_TARGET_TEXT = "Kein Push-Ziel eingerichtet (Registry-Wert PushUrl).";
constexpr std::string_view NOT_SENT_TEXT = "Testnachricht konnte nicht gesendet werden: ";
constexpr std::string_view CONTENT_TYPE = "application/json; charset=utf-8";
// A receiver's answer quoted in an error line.
constexpr std::size_t ANSWER_QUOTE_MAX_BYTES = 200;
// Upper bound for one error line, applied after masking so that cutting cannot leave half of a
// secret behind unmasked.
constexpr std::size_t ERROR_MAX_BYTES = 500;
// Parts of the address shorter than this are not hunted down in error texts: a two-letter path
// segment is no secret, and replacing it everywhere would garble the text.
constexpr std::size_t SECRET_MIN_BYTES = 6;

// Returns a copy with each byte passed through ascii_lower. Used so that scheme, host and
// PushFormat compare without regard to case, e.g. "HTTPS" matches "https".
std::string ascii_lower_text(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = ascii_lower(c);
    return out;
}

// The search resumes after the inserted replacement, so a replacement that contains the needle is
// not matched again and cannot loop. An empty needle would match at every position, hence the
// early return.
void replace_all(std::string& text, std::string_view needle, std::string_view replacement) {
    if (needle.empty()) return;
    std::size_t pos = 0;
    while ((pos = text.find(needle, pos)) != std::string::npos) {
        text.replace(pos, needle.size(), replacement);
        pos += replacement.size();
    }
}

// Only these two schemes are accepted; masked_url treats any other scheme as no push address at
// all.
bool is_http_scheme(std::string_view scheme) {
    const std::string lower = ascii_lower_text(scheme);
    return lower == "http" || lower == "https";
}

// One line, valid UTF-8, cut: for texts from outside that go into a log line or a message line.
std::string one_line(std::string_view text, std::size_t max_bytes) {
    // The text is made valid UTF-8 first so the later steps work on whole characters. Control
    // characters, line breaks included, become spaces before whitespace is compacted. The byte cut
    // comes last, so the limit applies to the final text.
    return fit_utf8_bytes(compact_whitespace(control_characters_to_spaces(utf8_sanitize(text))), max_bytes);
}

// "dd.mm.yyyy HH:MM | Kategorie", leaving out what is empty.
std::string when_and_category(const NoticeItem& item) {
    // Each part is trimmed and joined only when present, so no separator dangles. With an empty
    // date, time "10:00" and category "X", the result is "10:00 | X".
    std::string line = std::string(trim(item.date));
    const std::string_view time = trim(item.time);
    if (!time.empty()) line += (line.empty() ? "" : " ") + std::string(time);
    const std::string_view category = trim(item.category);
    if (!category.empty()) line += (line.empty() ? "" : " | ") + std::string(category);
    return one_line(line, PUSH_CHANGE_LINE_MAX_BYTES);
}

// The trimmed address is kept only when masked_url accepts it (http or https with a usable host);
// otherwise the message gets no click target.
std::string http_click(std::string_view url) {
    const std::string_view trimmed = trim(url);
    return masked_url(trimmed).empty() ? std::string() : std::string(trimmed);
}

// Lines are trimmed and blank lines dropped, so changes in indentation or blank lines alone do not
// show up as changed text.
std::vector<std::string> detail_lines(const std::string& detail) {
    std::vector<std::string> lines;
    for (const auto line : split_lines(detail)) {
        const std::string_view trimmed = trim(line);
        if (!trimmed.empty()) lines.emplace_back(trimmed);
    }
    return lines;
}

// The lines of `from` that `against` lacks, as many times as they are missing there, in order.
std::vector<std::string> missing_lines(const std::vector<std::string>& from, const std::vector<std::string>& against) {
    // Counts how often each line of `against` occurs and uses one count per match. With from = [a,
    // a, b] and against = [a], the result is [a, b]. The map's keys are views into `against`,
    // which outlives the map.
    std::map<std::string_view, int> available;
    for (const auto& line : against) ++available[line];
    std::vector<std::string> missing;
    for (const auto& line : from) {
        auto it = available.find(line);
        if (it != available.end() && it->second > 0) {
            --it->second;
        } else {
            missing.push_back(line);
        }
    }
    return missing;
}

// The start of a new notice's text for the message: its first lines, at most `max_lines` of them
// and `max_bytes` in all, "…" where more follows.
std::string text_excerpt(const std::optional<std::string>& detail, std::size_t max_lines, std::size_t max_bytes) {
    // A missing detail yields an empty excerpt, and the caller then adds nothing.
    if (!detail) return {};
    const std::vector<std::string> lines = detail_lines(*detail);
    std::string excerpt;
    std::size_t taken = 0;
    for (; taken < lines.size() && taken < max_lines; ++taken) {
        std::string line = one_line(lines[taken], max_bytes);
        // The first line is always taken, since one_line has already cut it to max_bytes. Each
        // later line must fit together with its '\n' separator, or the loop stops early.
        if (!excerpt.empty() && excerpt.size() + 1 + line.size() > max_bytes) break;
        if (!excerpt.empty()) excerpt += '\n';
        excerpt += line;
    }
    // Reached when lines were left over, either through max_lines or through the byte break. The
    // excerpt is shortened to leave room for the mark. If fit_utf8_bytes had to cut, it has
    // already appended the ellipsis, so the check avoids a second one. Example: three lines with
    // max_lines 2 gives the first two lines plus the ellipsis.
    if (taken < lines.size()) {
        excerpt = fit_utf8_bytes(excerpt, max_bytes > ELLIPSIS.size() ? max_bytes - ELLIPSIS.size() : 0);
        if (!excerpt.ends_with(ELLIPSIS)) excerpt += ELLIPSIS;
    }
    return excerpt;
}

// "1 neue, 2 geänderte QUARN-Meldungen": the noun goes with the last number, as German has it.
std::string notices_title(std::size_t added, std::size_t changed) {
    // (1, 0) gives the fixed singular title and (3, 0) gives "3 neue QUARN-Meldungen". In (2, 1)
    // the noun follows the 1, so it is singular. The caller only calls this with at least one
    // changed notice, so (0, 0) is never asked for.
    const auto noun = [](std::size_t n) { return n == 1 ? std::string("QUARN-Meldung") : std::string("QUARN-Meldungen"); };
    if (changed == 0) return added == 1 ? std::string("Neue QUARN-Meldung") : std::to_string(added) + " neue " + noun(added);
    if (added == 0) {
        return changed == 1 ? std::string("QUARN-Meldung ge\xC3\xA4ndert")
                            : std::to_string(changed) + " QUARN-Meldungen ge\xC3\xA4ndert";
    }
    return std::to_string(added) + " neue, " + std::to_string(changed) + " ge\xC3\xA4nderte " + noun(changed);
}

// The ASCII letters, digits, '-' and '_'; any other byte, including non-ASCII, makes is_ntfy_topic
// false.
bool is_ntfy_topic_character(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

// The ntfy server's address for `url`: scheme, authority without user information and the path
// before the topic (its last segment), ending in "/", with the query kept.
std::string ntfy_server_address(std::string_view url) {
    // Trailing slashes are stripped before the last segment is dropped. A path "/a/topic/" becomes
    // "/a/topic", the last '/' is at index 2, and the result path is "/a/". A path with no '/' at
    // all becomes "/". User information is removed from the authority; it travels as an
    // Authorization header instead.
    UrlParts parts = split_url(trim(url));
    parts.scheme = ascii_lower_text(parts.scheme);
    parts.authority = std::string(split_authority(parts.authority).host_and_port);
    std::string_view path = parts.path;
    while (path.ends_with('/')) path.remove_suffix(1);
    const std::size_t slash = path.rfind('/');
    parts.path = slash == std::string_view::npos ? std::string("/") : std::string(path.substr(0, slash + 1));
    parts.has_fragment = false;
    parts.fragment.clear();
    return join_url(parts);
}

// The last non-empty segment of the path.
std::string last_path_segment(std::string_view path) {
    while (path.ends_with('/')) path.remove_suffix(1);
    // "/x/topic//" gives "topic". "/" and "" give an empty string, which read_push_setup reports
    // as "no topic".
    const std::size_t slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// Outcome of one POST. Only statuses 200 to 299 count as success, so redirects and other statuses
// are failures with an error line.
struct Answer {
    std::optional<int> status;  // no value: no status arrived
    std::string error;          // one line, masked; empty on success
    bool ok() const { return status && *status >= 200 && *status <= 299; }
};

// The receiver's body is quoted as one line of at most ANSWER_QUOTE_MAX_BYTES. An empty body adds
// no ": " part, leaving just the status and, for 3xx, the note that redirects are not followed.
std::string status_error(const HttpPostResponse& response) {
    std::string error = "HTTP-Status " + std::to_string(response.status);
    if (response.status >= 300 && response.status <= 399) error += " (Weiterleitungen werden nicht verfolgt)";
    const std::string quoted = one_line(response.body, ANSWER_QUOTE_MAX_BYTES);
    if (!quoted.empty()) error += ": " + quoted;
    return error;
}

// One attempt; never raises. Any thread.
Answer attempt_once(HttpPoster& poster, const HttpPostRequest& request, const std::string& push_url) {
    // Every exception is caught. The status is cleared so that a failure before any answer never
    // looks like an HTTP status. An exception with no message gets a fixed fallback text so the
    // error line is never empty.
    Answer answer;
    try {
        const HttpPostResponse response = poster.post(request, PUSH_TIMEOUT_SECONDS);
        answer.status = response.status;
        if (!answer.ok()) answer.error = status_error(response);
    } catch (...) {
        answer.status.reset();
        answer.error = current_exception_message();
        if (answer.error.empty()) answer.error = "Unbekannter Fehler";
    }
    if (!answer.error.empty()) {
        // Both status errors and exception texts are masked, since a receiver's body or a network
        // error may echo the address or the token. Masking runs before the byte cut.
        answer.error = one_line(mask_request_secrets(answer.error, request, push_url), ERROR_MAX_BYTES);
    }
    return answer;
}

// Logs one line per refused setup with the event name and the reason; callers pass reasons that do
// not carry the secret topic.
void log_refused(PushEvent event, const std::string& reason) {
    append_log("PUSH_REFUSED event=" + std::string(push_event_name(event)) + " reason=" + reason);
}

}  // namespace

std::string masked_url(std::string_view url) {
    const UrlParts parts = split_url(trim(url));
    if (!is_http_scheme(parts.scheme) || !parts.has_authority) return {};
    const UrlHost split = split_authority(parts.authority);
    if (!split.well_formed) return {};
    const std::string_view host = split.host;
    const std::string_view port = split.port;
    // For a bracketed IPv6 host, the brackets are stripped before the character check, so brackets
    // inside the address are rejected.
    const std::string_view inner = host.starts_with('[') ? host.substr(1, host.size() - 2) : host;
    if (inner.empty() || !is_valid_utf8(host)) return {};
    for (const char c : inner) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte <= 0x20 || byte == 0x7F || std::string_view("/?#@[]\\\"<>{}|^`").find(c) != std::string_view::npos) {
            return {};
        }
    }
    // The port may be empty, or up to five ASCII digits.
    if (port.size() > 5 || !std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return {};
    }
    std::string masked = ascii_lower_text(parts.scheme) + "://" + ascii_lower_text(host);
    if (!port.empty()) masked += ":" + std::string(port);
    return masked;
}

// Masks in two passes. First, the whole push address and the posted address are replaced by the
// masked host, or by "***" when there is none. Then every piece of the push address that could
// identify or unlock the target is replaced by "***": the user information, user, password (raw
// and percent-decoded), path plus query, query, each query key and value, the path, and each path
// segment.
std::string mask_push_secrets(std::string_view text, std::string_view push_url, std::string_view posted_url) {
    std::string out(text);
    const std::string_view url = trim(push_url);
    const std::string masked = masked_url(url);
    // The longest first: a whole address goes before its parts, so it leaves its masked form.
    std::vector<std::string> addresses = {std::string(url), std::string(trim(posted_url))};
    std::sort(addresses.begin(), addresses.end(), [](const auto& a, const auto& b) { return a.size() > b.size(); });
    for (const auto& address : addresses) replace_all(out, address, masked.empty() ? "***" : masked);

    const UrlParts parts = split_url(url);
    std::vector<std::string> secrets;
    if (const std::size_t at = parts.authority.rfind('@'); at != std::string::npos) {
        const std::string user_information = parts.authority.substr(0, at);
        secrets.push_back(user_information);
        const std::size_t colon = user_information.find(':');
        // Without a colon, substr(0, npos) is the whole user information again, and that is
        // harmless.
        secrets.push_back(user_information.substr(0, colon));
        if (colon != std::string::npos) {
            secrets.push_back(user_information.substr(colon + 1));
            secrets.push_back(percent_decode(user_information.substr(colon + 1)));
        }
    }
    if (parts.has_query) {
        secrets.push_back(parts.path + "?" + parts.query);
        secrets.push_back(parts.query);
        std::string_view rest = parts.query;
        while (!rest.empty()) {
            // Query pieces are split at '&', '=' and ';'. "key=abcdef&t=ghijkl" yields "key",
            // "abcdef", "t" and "ghijkl"; only the two six-byte values are long enough to be
            // replaced.
            const std::size_t end = rest.find_first_of("&=;");
            secrets.emplace_back(rest.substr(0, end));
            if (end == std::string_view::npos) break;
            rest.remove_prefix(end + 1);
        }
    }
    secrets.push_back(parts.path);
    std::string_view path = parts.path;
    while (!path.empty()) {
        const std::size_t end = path.find('/');
        secrets.emplace_back(path.substr(0, end));
        if (end == std::string_view::npos) break;
        path.remove_prefix(end + 1);
    }
    // Longer secrets go first, so "path?query" is replaced whole before its pieces could break it
    // apart and leave fragments visible. A secret equal to the masked host is skipped, so the
    // masked form put in during the first pass survives.
    std::sort(secrets.begin(), secrets.end(), [](const auto& a, const auto& b) { return a.size() > b.size(); });
    for (const auto& secret : secrets) {
        if (secret.size() >= SECRET_MIN_BYTES && secret != masked) replace_all(out, secret, "***");
    }
    return out;
}

// Builds on mask_push_secrets and also hides the Authorization header. The whole value is
// replaced, e.g. "Bearer abcdefgh", and so is its credential after the first space when that is at
// least SECRET_MIN_BYTES long, in case a receiver echoes only the token.
std::string mask_request_secrets(std::string_view text, const HttpPostRequest& request, std::string_view push_url) {
    std::string out = mask_push_secrets(text, push_url, request.url);
    // The credentials of the Authorization header, should a receiver echo them.
    for (const auto& [name, value] : request.headers) {
        if (!iequals_ascii(name, "Authorization")) continue;
        replace_all(out, value, "***");
        const std::size_t blank = value.find(' ');
        if (blank != std::string::npos && value.size() - blank - 1 >= SECRET_MIN_BYTES) {
            replace_all(out, value.substr(blank + 1), "***");
        }
    }
    return out;
}

// Text within the limit comes back sanitized but uncut. With max_bytes 10 and a 14-byte ASCII
// text, 7 bytes are kept and the 3-byte ellipsis is added, giving 10 bytes. Limits below the
// mark's size cut without a mark.
std::string fit_utf8_bytes(std::string_view text, std::size_t max_bytes) {
    std::string clean = utf8_sanitize(text);
    if (clean.size() <= max_bytes) return clean;
    const bool mark = max_bytes >= ELLIPSIS.size();
    clean.resize(utf8_prefix_length(clean, mark ? max_bytes - ELLIPSIS.size() : max_bytes));
    if (mark) clean += ELLIPSIS;
    return clean;
}

// The characters are ASCII, so the size in bytes is also the number of characters checked against
// PUSH_NTFY_TOPIC_MAX_CHARACTERS.
bool is_ntfy_topic(std::string_view topic) {
    return !topic.empty() && topic.size() <= PUSH_NTFY_TOPIC_MAX_CHARACTERS &&
           std::all_of(topic.begin(), topic.end(), is_ntfy_topic_character);
}

// An empty PushUrl returns the setup as constructed, which run_push_test treats as off. From here
// on the state is refused until every check passes. target.url is set early so that callers can
// mask the address in any reason they log. The checks run in this order: address, format,
// credentials, token, topic.
PushSetup read_push_setup(const SettingsStore& store) {
    PushSetup setup;
    const std::string url(trim(config_value(store, "PushUrl")));
    if (url.empty()) return setup;
    setup.state = PushSetup::State::refused;
    setup.target.url = url;
    if (masked_url(url).empty()) {
        setup.reason = "PushUrl ist keine http- oder https-Adresse mit Rechnername.";
        return setup;
    }
    const std::string format = ascii_lower_text(trim(config_value(store, "PushFormat")));
    // An empty PushFormat means ntfy.
    if (format.empty() || format == "ntfy") {
        setup.target.format = PushFormat::ntfy;
    } else if (format == "json") {
        setup.target.format = PushFormat::json;
    } else {
        // The unknown value is quoted as one line of at most 40 bytes.
        setup.reason = "PushFormat \"" + one_line(format, 40) + "\" ist unbekannt (erlaubt: ntfy oder json).";
        return setup;
    }
    const UrlParts parts = split_url(url);
    // "user:password@" in the address is sent as HTTP Basic authentication; "PushToken" as a
    // bearer token, which wins when both are there.
    if (const std::size_t at = parts.authority.rfind('@'); at != std::string::npos) {
        // Both parts are percent-decoded before encoding, e.g. "a%20b:pw" gives the user "a b".
        // With no colon the password is empty, and "user:" is encoded.
        const std::string_view user_information = std::string_view(parts.authority).substr(0, at);
        const std::size_t colon = user_information.find(':');
        const std::string user = percent_decode(user_information.substr(0, colon));
        const std::string password =
            colon == std::string_view::npos ? std::string() : percent_decode(user_information.substr(colon + 1));
        setup.target.authorization = "Basic " + base64_encode(user + ":" + password);
    }
    const std::string token(trim(config_value(store, "PushToken")));
    if (!token.empty()) {
        // Only bytes 0x21 to 0x7E are allowed, so spaces and line breaks are refused; they could
        // not be sent inside the header value.
        const bool printable = std::all_of(token.begin(), token.end(), [](char c) {
            const auto byte = static_cast<unsigned char>(c);
            return byte > 0x20 && byte < 0x7F;
        });
        if (!printable) {
            setup.reason = "PushToken darf nur sichtbare ASCII-Zeichen ohne Leerzeichen enthalten.";
            return setup;
        }
        // Replaces any Basic value set just above.
        setup.target.authorization = "Bearer " + token;
    }
    if (setup.target.format == PushFormat::ntfy) {
        setup.target.topic = last_path_segment(parts.path);
        if (setup.target.topic.empty()) {
            setup.reason = "PushUrl nennt kein ntfy-Thema (https://Server/Thema).";
            return setup;
        }
        if (!is_ntfy_topic(setup.target.topic)) {
            // The topic itself is a secret and stays out of the reason.
            setup.target.topic.clear();
            setup.reason =
                "Das ntfy-Thema in PushUrl ist ung\xC3\xBCltig: ntfy nimmt 1 bis 64 Zeichen aus Buchstaben "
                "(A-Z, a-z), Ziffern, \"-\" und \"_\".";
            return setup;
        }
        setup.target.server_url = ntfy_server_address(url);
        // An acknowledgement topic exists only when a phone-ack secret is stored. Otherwise
        // ack_topic stays empty and push_request drops the acknowledgement button.
        if (const auto secret = read_phone_ack_secret(store)) setup.target.ack_topic = phone_ack_topic(*secret);
    }
    // Reached only after every check has passed.
    setup.state = PushSetup::State::ready;
    return setup;
}

// A missing value, one that registry_whole_number cannot read, or one outside 1 to 5 falls back to
// PUSH_NOTICE_PRIORITY.
int read_push_priority(const SettingsStore& store) {
    const auto stored = store.reg_get("PushPriority");
    const std::optional<std::int64_t> value = stored ? registry_whole_number(*stored) : std::nullopt;
    return value && *value >= 1 && *value <= 5 ? static_cast<int>(*value) : PUSH_NOTICE_PRIORITY;
}

// Values outside the enum fall through the switch to "unknown".
std::string_view push_event_name(PushEvent event) {
    switch (event) {
        case PushEvent::notices: return "notices";
        case PushEvent::failing: return "failing";
        case PushEvent::recovered: return "recovered";
        case PushEvent::test: return "test";
    }
    return "unknown";
}

// Compares field by field, and only trimmed values that differ produce a line. An old title "A"
// and an empty new one give "Titel: A -> (leer)". SIDE_MAX_BYTES reserves 20 bytes for label and
// arrow and splits the rest between old and new.
std::vector<std::string> notice_change_lines(const NoticeItem& before, const NoticeItem& after) {
    std::vector<std::string> lines;
    // Each side gets a fair share of the line.
    constexpr std::size_t SIDE_MAX_BYTES = (PUSH_CHANGE_LINE_MAX_BYTES - 20) / 2;
    const auto field = [&lines](const char* label, const std::string& old_value, const std::string& new_value) {
        const std::string_view a = trim(old_value);
        const std::string_view b = trim(new_value);
        if (a == b) return;
        const auto side = [](std::string_view value) {
            return value.empty() ? std::string("(leer)") : one_line(value, SIDE_MAX_BYTES);
        };
        lines.push_back(std::string(label) + ": " + side(a) + " -> " + side(b));
    };
    field("Datum", before.date, after.date);
    field("Uhrzeit", before.time, after.time);
    field("Kategorie", before.category, after.category);
    field("Titel", before.title, after.title);

    const std::string_view old_text = before.detail ? trim(*before.detail) : std::string_view();
    const std::string_view new_text = after.detail ? trim(*after.detail) : std::string_view();
    if (old_text != new_text) {
        std::vector<std::string> changed;
        // A line diff is made only when both sides have a detail text. If one side has none,
        // `changed` stays empty and the generic line is used.
        if (before.detail && after.detail) {
            const std::vector<std::string> old_lines = detail_lines(*before.detail);
            const std::vector<std::string> new_lines = detail_lines(*after.detail);
            for (const auto& line : missing_lines(old_lines, new_lines)) changed.push_back("- " + line);
            for (const auto& line : missing_lines(new_lines, old_lines)) changed.push_back("+ " + line);
        }
        // Also taken when both texts hold the same lines in another order, since missing_lines
        // then finds nothing on either side.
        if (changed.empty()) {
            lines.emplace_back("Text ge\xC3\xA4ndert");
        } else {
            // At most PUSH_MAX_DETAIL_LINES diff lines are shown, then a count line. With 7
            // changed lines and a limit of 5, two are summed up as "2 weitere Zeilen".
            const std::size_t shown = std::min(changed.size(), PUSH_MAX_DETAIL_LINES);
            for (std::size_t i = 0; i < shown; ++i) lines.push_back(one_line(changed[i], PUSH_CHANGE_LINE_MAX_BYTES));
            if (changed.size() > shown) {
                lines.push_back(std::string(ELLIPSIS) + " und " + std::to_string(changed.size() - shown) +
                                " weitere Zeilen");
            }
        }
    }
    // A notice that differs only in fields not compared here, e.g. its URL, still gets one line,
    // so its block is never bare.
    if (lines.empty()) lines.emplace_back("Text ge\xC3\xA4ndert");
    return lines;
}

// `changed` and `previous` are matched by index: an entry with no previous, or a previous beyond
// the vector's end, counts as new. Returns nothing when there is nothing to report. Withdrawn
// notices are collected in one final block, and blocks are separated by a blank line.
std::optional<PushMessage> notices_push_message(const std::vector<NoticeItem>& changed,
                                                const std::vector<std::optional<NoticeItem>>& previous,
                                                const std::vector<NoticeItem>& withdrawn,
                                                std::string_view checked_at, std::string_view list_url,
                                                int notice_priority) {
    if (changed.empty() && withdrawn.empty()) return std::nullopt;
    PushMessage message;
    message.event = PushEvent::notices;
    message.checked_at = std::string(checked_at);
    message.tags = {"ship"};
    std::vector<std::string> blocks;
    std::size_t added = 0;
    for (std::size_t i = 0; i < changed.size(); ++i) {
        // Example: three changed entries and previous = [x, none]. Index 1 is empty and index 2 is
        // out of range, so added is 2.
        if (i >= previous.size() || !previous[i]) ++added;
    }
    // One new notice may tell more of its text than each of several.
    const bool alone = added == 1;
    for (std::size_t i = 0; i < changed.size(); ++i) {
        PushNotice notice;
        notice.item = changed[i];
        // The full text is not carried in the message's notice list. Only the excerpt in the
        // message text, or the change lines, tell of it.
        notice.item.detail.reset();
        const std::string title = one_line(changed[i].title, PUSH_TITLE_MAX_BYTES);
        std::string block;
        std::string excerpt;
        if (i < previous.size() && previous[i]) {
            notice.kind = "changed";
            notice.changes = notice_change_lines(*previous[i], changed[i]);
            block = "Ge\xC3\xA4ndert: " + title;
        } else {
            notice.kind = "new";
            block = "Neu: " + title;
            excerpt = text_excerpt(changed[i].detail, alone ? PUSH_NEW_TEXT_MAX_LINES : PUSH_NEW_TEXT_MAX_LINES_EACH,
                                   alone ? PUSH_NEW_TEXT_MAX_BYTES : PUSH_NEW_TEXT_MAX_BYTES_EACH);
        }
        const std::string when = when_and_category(changed[i]);
        if (!when.empty()) block += "\n" + when;
        for (const auto& line : notice.changes) block += "\n" + line;
        if (!excerpt.empty()) block += "\n" + excerpt;
        blocks.push_back(std::move(block));
        message.notices.push_back(std::move(notice));
    }
    std::vector<std::string> gone;
    for (const auto& item : withdrawn) {
        // Withdrawn entries carry no change lines.
        PushNotice notice{"withdrawn", item, {}};
        notice.item.detail.reset();
        gone.push_back("Zur\xC3\xBC" "ckgezogen: " + one_line(item.title, PUSH_TITLE_MAX_BYTES));
        message.notices.push_back(std::move(notice));
    }
    if (!gone.empty()) blocks.push_back(join(gone, "\n"));
    message.message = join(blocks, "\n\n");

    const std::size_t n = changed.size();
    if (n > 0) {
        // The priority is set only when changed notices are present. A message with only
        // withdrawals keeps the PushMessage default.
        message.title = notices_title(added, n - added);
        message.priority = notice_priority >= 1 && notice_priority <= 5 ? notice_priority : PUSH_NOTICE_PRIORITY;
    } else if (withdrawn.size() == 1) {
        message.title = "QUARN-Meldung zur\xC3\xBC" "ckgezogen";
    } else {
        message.title = std::to_string(withdrawn.size()) + " QUARN-Meldungen zur\xC3\xBC" "ckgezogen";
    }
    // A single changed notice links to its own page; otherwise the list is linked. Either link is
    // dropped when it is not an http or https address.
    message.click = http_click(n == 1 ? std::string_view(changed.front().url) : list_url);
    if (n > 0 && !message.click.empty()) message.actions.push_back({"view", "Meldung \xC3\xB6" "ffnen", message.click, "", "", false});
    return message;
}

// Sets no priority and no actions. The tag depends only on whether the event is failing.
PushMessage site_push_message(PushEvent event, std::string_view title, std::string_view text,
                              std::string_view at, std::string_view list_url) {
    PushMessage message;
    message.event = event;
    message.title = std::string(title);
    message.message = std::string(text);
    message.click = http_click(list_url);
    message.tags = {event == PushEvent::failing ? "warning" : "white_check_mark"};
    message.checked_at = std::string(at);
    return message;
}

// The send time serves as both the visible line and checked_at.
PushMessage test_push_message(std::string_view now) {
    PushMessage message;
    message.event = PushEvent::test;
    message.title = "QUARN-Testnachricht";
    message.message = std::string(APP_NAME) + " kann Meldungen an dieses Ziel senden.\nGesendet: " + std::string(now);
    message.tags = {"bell"};
    message.checked_at = std::string(now);
    return message;
}

// Both formats send the Authorization header and the same cut title. ntfy posts to the server
// address with the topic in the body. The json format posts to the configured address itself, with
// credentials and fragment removed, and describes each notice in the body.
HttpPostRequest push_request(const PushMessage& message, const PushTarget& target) {
    HttpPostRequest request;
    request.content_type = std::string(CONTENT_TYPE);
    if (!target.authorization.empty()) request.headers.emplace_back("Authorization", target.authorization);
    const std::string title = fit_utf8_bytes(control_characters_to_spaces(message.title), PUSH_TITLE_MAX_BYTES);
    Json tags = Json::array();
    for (const auto& tag : message.tags) tags.push_back(fit_utf8_bytes(tag, 64));

    if (target.format == PushFormat::ntfy) {
        // Falls back to deriving the server address when the target carries none.
        request.url = target.server_url.empty() ? ntfy_server_address(target.url) : target.server_url;
        Json actions = Json::array();
        for (const auto& action : message.actions) {
            // The limit counts only the actions actually kept, not any that were skipped.
            if (actions.size() == PUSH_MAX_ACTIONS) break;
            // No secret, no acknowledgement topic: a button that silences nothing is left out.
            if (action.action == "http" && action.url.empty() && (target.ack_topic.empty() || target.server_url.empty())) {
                continue;
            }
            Json entry = Json::object();
            entry["action"] = action.action;
            entry["label"] = fit_utf8_bytes(control_characters_to_spaces(action.label), 40);
            entry["url"] = fit_utf8_bytes(action.url, 2000);
            if (action.action == "http") {
                entry["method"] = action.method.empty() ? std::string("POST") : action.method;
                if (action.url.empty()) {
                    // The acknowledgement button: the phone posts to the acknowledgement topic
                    // with the push's own credentials. Neither is stored with the message.
                    entry["url"] = ntfy_server_url(target, target.ack_topic);
                    if (!target.authorization.empty()) {
                        entry["headers"] = Json{{"Authorization", target.authorization}};
                    }
                }
                entry["body"] = fit_utf8_bytes(action.body, 500);
            }
            entry["clear"] = action.clear;
            actions.push_back(std::move(entry));
        }
        // Escapes (every line break is two bytes in JSON) can make the body longer than the texts:
        // the message is cut further until the whole body fits.
        std::size_t budget = PUSH_MESSAGE_MAX_BYTES;
        for (;;) {
            Json body = Json::object();
            body["topic"] = utf8_sanitize(target.topic);
            body["title"] = title;
            body["message"] = fit_utf8_bytes(message.message, budget);
            // Clamped here as well, so a priority set outside 1 to 5 elsewhere cannot reach the
            // server.
            body["priority"] = std::clamp(message.priority, 1, 5);
            if (!message.click.empty()) body["click"] = fit_utf8_bytes(message.click, 2000);
            if (!actions.empty()) body["actions"] = actions;
            body["tags"] = tags;
            if (!message.sequence_id.empty()) body["sequence_id"] = utf8_sanitize(message.sequence_id);
            request.body = body.dump();
            if (request.body.size() <= PUSH_NTFY_BODY_LIMIT || budget == 0) break;
            budget -= std::min(budget, request.body.size() - PUSH_NTFY_BODY_LIMIT + ELLIPSIS.size());
        }
        return request;
    }

    // The query stays part of the address; only user information and fragment are removed.
    UrlParts parts = split_url(trim(target.url));
    parts.scheme = ascii_lower_text(parts.scheme);
    parts.authority = std::string(split_authority(parts.authority).host_and_port);  // credentials go as a header
    parts.has_fragment = false;
    parts.fragment.clear();
    request.url = join_url(parts);
    Json notices = Json::array();
    // Notice details were already dropped when the message was built, so only the metadata and the
    // change lines are sent.
    for (const auto& notice : message.notices) {
        Json changes = Json::array();
        for (const auto& line : notice.changes) changes.push_back(fit_utf8_bytes(line, PUSH_CHANGE_LINE_MAX_BYTES));
        Json entry = Json::object();
        entry["kind"] = notice.kind;
        entry["date"] = fit_utf8_bytes(notice.item.date, PUSH_TITLE_MAX_BYTES);
        entry["time"] = fit_utf8_bytes(notice.item.time, PUSH_TITLE_MAX_BYTES);
        entry["category"] = fit_utf8_bytes(notice.item.category, PUSH_TITLE_MAX_BYTES);
        entry["title"] = fit_utf8_bytes(notice.item.title, PUSH_TITLE_MAX_BYTES);
        entry["url"] = fit_utf8_bytes(notice.item.url, 2000);
        entry["changes"] = std::move(changes);
        notices.push_back(std::move(entry));
    }
    Json body = Json::object();
    body["event"] = std::string(push_event_name(message.event));
    body["title"] = title;
    body["message"] = fit_utf8_bytes(message.message, PUSH_MESSAGE_MAX_BYTES);
    body["checked_at"] = fit_utf8_bytes(message.checked_at, 64);
    body["notices"] = std::move(notices);
    request.body = body.dump();
    return request;
}

// Makes exactly one attempt, with no retry. The result pairs success with a user-facing text, and
// every address shown in it is the masked host.
PushTestResult run_push_test(const SettingsStore& store, HttpPoster& poster) {
    const PushSetup setup = read_push_setup(store);
    if (setup.state == PushSetup::State::off) return {false, std::string(NO_TARGET_TEXT)};
    if (setup.state == PushSetup::State::refused) {
        log_refused(PushEvent::test, setup.reason);
        return {false, std::string(NOT_SENT_TEXT) + setup.reason};
    }
    const HttpPostRequest request = push_request(test_push_message(now_text()), setup.target);
    const Answer answer = attempt_once(poster, request, setup.target.url);
    // A plain http address is allowed (a server at home), but the user should know what it means.
    std::string warning;
    // Note that the warning is appended on success and on failure alike.
    if (masked_url(setup.target.url).starts_with("http:")) {
        warning = std::string("\n\nHinweis: Die Adresse beginnt mit http://, die Verbindung ist unverschl\xC3\xBCsselt: ") +
                  (setup.target.format == PushFormat::ntfy ? "das ntfy-Thema" : "die Adresse") +
                  (setup.target.authorization.empty() ? "" : ", die Zugangsdaten") +
                  " und die Nachrichten sind unterwegs lesbar.";
    }
    if (answer.ok()) {
        append_log("PUSH_SENT event=test status=" + std::to_string(*answer.status));
        return {true, "Testnachricht gesendet an " + masked_url(setup.target.url) + "." + warning};
    }
    append_log("PUSH_FAILED event=test attempt=1 error=" + answer.error);
    return {false, std::string(NOT_SENT_TEXT) + answer.error + warning};
}

// --- For the delivery (alerting/push_delivery.cpp) ----------------------------------------------

PushAnswer push_attempt(HttpPoster& poster, const HttpPostRequest& request, const std::string& push_url) {
    // Exposes attempt_once with the result split into status and masked error line.
    Answer answer = attempt_once(poster, request, push_url);
    return {answer.status, std::move(answer.error)};
}

// Lets callers outside this file log refusals in the same "PUSH_REFUSED" line format.
void log_push_refused(PushEvent event, const std::string& reason) { log_refused(event, reason); }

}  // namespace quarn
