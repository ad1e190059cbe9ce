#include "app/info_texts.h"

#include <exception>
#include <optional>
#include <string>

#include "common/app_info.h"
#include "common/error.h"
#include "common/html_entities.h"
#include "common/text.h"
#include "common/utf8.h"
#include "storage/config.h"
#include "storage/file_ops.h"
#include "storage/files.h"
#include "storage/log.h"
#include "storage/paths.h"
#include "update/file_sha256.h"

namespace quarn {

// --- Help and info ---------------------------------------------------------------------------------

LinkWindowContent help_window_content(const SettingsStore& store) {
    LinkWindowContent content;
    content.title = "Hilfe";
    content.body =
        "QUARN Rudad Evuro l\xC3\xA4" "uft im Infobereich der Taskleiste und pr\xC3\xBC" "ft die "
        "sichtbaren Meldungen auf der QUARN-Seite. Linksklick zeigt die letzten Meldungen. "
        "Rechtsklick \xC3\xB6" "ffnet das Men\xC3\xBC" " f\xC3\xBC" "r Pr\xC3\xBC" "fung, Pause, "
        "Intervall, Sound, Vorlesen, Autostart, Protokoll, Meldungsarchiv und Fehlerbericht.";
    content.links = {
        {"Ausf\xC3\xBC" "hrliche Hilfe", configured_help_url(store)},
        {"Versionsliste", configured_version_url(store)},
        {"QUARN-Meldungsseite", configured_list_url(store)},
    };
    // Only the minimum comes from its constant: the reminder figures are the words of the help, and
    // the reminder code has its own constants.
    content.details =
        "Das Intervall muss mindestens " + std::to_string(MIN_INTERVAL_MINUTES) +
        " Minuten betragen. Automatische Pr\xC3\xBC" "fungen werden mit +/- 1/8 Zufallsabweichung "
        "verteilt. Bei neuen Meldungen kann die App per Windows-Sprachausgabe ansagen; Erinnerungen "
        "starten nach 30 Sekunden, wachsen um Faktor 1,5 und enden nach dem Anw\xC3\xA4" "hlen des "
        "Tray-Symbols oder sp\xC3\xA4" "testens nach drei Stunden.";
    return content;
}

LinkWindowContent info_window_content(const SettingsStore& store, const std::filesystem::path& executable,
                                      const std::string& executable_hash, const Json& runtime_document,
                                      const std::string& autostart_diagnostics_text) {
    LinkWindowContent content;
    content.title = "Info";
    const std::vector<std::string> lines = {
        APP_NAME,
        std::string("Version: ") + APP_VERSION,
        "",
        "Hersteller/Autor: " + std::string(APP_AUTHOR),
        "",
        "Programmdatei: " + path_to_utf8(executable),
        "Installationsordner: " + path_to_utf8(executable.parent_path()),
        "SHA256: " + executable_hash,
        "",
        describe_tray_status(runtime_document),
        "",
        autostart_diagnostics_text,
    };
    content.body = join(lines, "\n");
    content.links = {
        {"Versionsliste", configured_version_url(store)},
        {"Webseite", configured_website_url(store)},
        // The licence never moves, so a stored address (which anyone may edit) is not trusted.
        {"Lizenztext", std::string(DEFAULT_LICENSE_URL)},
        {"Quelle der Meldungen", configured_list_url(store)},
    };
    return content;
}

std::string current_executable_hash(const std::filesystem::path& executable) {
    try {
        return file_sha256(executable);
    } catch (const std::exception& e) {
        return "nicht lesbar (" + error_message(e) + ")";
    }
}

// --- Tray status -----------------------------------------------------------------------------------

namespace {

bool is_json_true(const Json& document, const char* key) {
    const auto it = document.find(key);
    return it != document.end() && it->is_boolean() && it->get<bool>();
}

// Null, the empty text and empty containers count as not given.
bool is_empty_value(const Json& value) {
    return value.is_null() || (value.is_string() && value.get_ref<const std::string&>().empty()) ||
           (value.is_structured() && value.empty());
}

// Zero means "no error" whether the record holds it as a number or as text.
bool is_zero(const Json& value) { return (value.is_number() && value == 0) || value == "0"; }

// Text as it is; numbers and anything else as their JSON text, so that a time stamp written as a
// string and an error code written as a number both read naturally.
std::string shown_value(const Json& value) {
    if (value.is_string()) return utf8_sanitize(value.get_ref<const std::string&>());
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace

std::string describe_tray_status(const Json& runtime_document) {
    const std::string prefix = "Tray-Status der laufenden Instanz: ";
    if (!runtime_document.is_object() || runtime_document.empty()) return prefix + "unbekannt.";

    std::string suffix;
    if (const auto it = runtime_document.find("tray_icon_checked_at");
        it != runtime_document.end() && !is_empty_value(*it)) {
        suffix = " (Stand: " + shown_value(*it) + ")";
    }
    if (is_json_true(runtime_document, "tray_icon_visible")) {
        return prefix + "Symbol von Windows bestaetigt" + suffix + ".";
    }
    if (is_json_true(runtime_document, "tray_icon_registered")) {
        return prefix + "Symbol registriert, sichtbare Position aber nicht bestaetigt" + suffix + ".";
    }
    std::string error_suffix;
    if (const auto it = runtime_document.find("tray_icon_last_error");
        it != runtime_document.end() && !is_empty_value(*it) && !is_zero(*it)) {
        error_suffix = ", Fehlercode: " + shown_value(*it);
    }
    return prefix + "Symbol nicht registriert" + suffix + error_suffix + ".";
}

// --- Version page ----------------------------------------------------------------------------------
//
// Each step below is one left-to-right pass that stands for one regular-expression substitution of
// the conversion, with the same meaning: the leftmost match wins, matches do not overlap, letter case
// of tag names is ignored (ASCII, as HTML does), "[^>]*" stops at the first ">" and may cross lines.
// Written by hand because std::regex recurses per character and overflows its stack on large pages,
// and because every step must stay linear in the page's size.

namespace {

constexpr std::size_t npos = std::string_view::npos;

bool is_word_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// "\b" after a literal that ends in a word character: the next character is not one, or there is
// none.
bool word_boundary_at(std::string_view text, std::size_t pos) {
    return pos >= text.size() || !is_word_char(text[pos]);
}

// First case-insensitive `opening` ("<main", "<script") at or after `from` that is followed by a word
// boundary.
std::size_t find_opening(std::string_view text, std::string_view opening, std::size_t from) {
    for (std::size_t pos = find_ascii_ci(text, opening, from); pos != npos;
         pos = find_ascii_ci(text, opening, pos + 1)) {
        if (word_boundary_at(text, pos + opening.size())) return pos;
    }
    return npos;
}

// The first ">" at or after a position, for callers whose positions never decrease: the answer is
// kept until a question passes it, so that many tags without a ">" after them stay linear.
class NextGreater {
public:
    explicit NextGreater(std::string_view text) : text_(text) {}
    std::size_t at_or_after(std::size_t pos) {
        const bool known = searched_from_ <= pos && (found_ == npos || found_ >= pos);
        if (!known) {
            found_ = text_.find('>', pos);
            searched_from_ = pos;
        }
        return found_;
    }

private:
    std::string_view text_;
    std::size_t searched_from_ = npos;  // npos: nothing searched yet
    std::size_t found_ = npos;          // the first ">" at or after searched_from_
};

// Replaces every match of a pattern that begins with "<". `match(text, pos, next_greater)` gives the
// length of the match at the "<" at `pos`, or 0 when there is none there.
template <typename Match>
std::string replace_tags(std::string_view text, std::string_view replacement, Match match) {
    std::string out;
    out.reserve(text.size());
    NextGreater next_greater(text);
    std::size_t copied = 0;
    for (std::size_t pos = text.find('<'); pos != npos;) {
        const std::size_t length = match(text, pos, next_greater);
        if (length == 0) {
            pos = text.find('<', pos + 1);
            continue;
        }
        out.append(text.substr(copied, pos - copied));
        out.append(replacement);
        copied = pos + length;
        pos = text.find('<', copied);
    }
    out.append(text.substr(copied));
    return out;
}

// Length of "{literal}[^>]*>" at `pos`, where a literal of `literal_length` characters has matched.
std::size_t tag_to_greater(std::size_t pos, std::size_t literal_length, NextGreater& next_greater) {
    const std::size_t gt = next_greater.at_or_after(pos + literal_length);
    return gt == npos ? 0 : gt + 1 - pos;
}

// "<main\b[^>]*>(.*?)</main>": the inner text of the first main element, or no value.
std::optional<std::string_view> main_part(std::string_view html) {
    constexpr std::string_view OPENING = "<main";
    constexpr std::string_view CLOSING = "</main>";
    const std::size_t start = find_opening(html, OPENING, 0);
    if (start == npos) return std::nullopt;
    // A later "<main" would find the same ">" or a later one, and no "</main>" after it either: the
    // first candidate decides.
    const std::size_t gt = html.find('>', start + OPENING.size());
    if (gt == npos) return std::nullopt;
    const std::size_t end = find_ascii_ci(html, CLOSING, gt + 1);
    if (end == npos) return std::nullopt;
    return html.substr(gt + 1, end - gt - 1);
}

// "<name\b.*?</name>" across lines: every element from its opening to the nearest closing tag.
std::string remove_elements(std::string_view text, std::string_view opening, std::string_view closing) {
    std::string out;
    out.reserve(text.size());
    std::size_t copied = 0;
    for (std::size_t start = find_opening(text, opening, 0); start != npos;
         start = find_opening(text, opening, copied)) {
        const std::size_t end = find_ascii_ci(text, closing, start + opening.size());
        // Without a closing tag after it no later opening has one either. The opening tag stays and
        // later goes as an ordinary tag, its content stays as text.
        if (end == npos) break;
        out.append(text.substr(copied, start - copied));
        copied = end + closing.size();
    }
    out.append(text.substr(copied));
    return out;
}

bool is_heading_digit(char c) { return c == '1' || c == '2'; }

// "</h[12]>"
std::size_t closing_heading(std::string_view text, std::size_t pos, NextGreater&) {
    if (pos + 5 > text.size() || text[pos + 1] != '/' || ascii_lower(text[pos + 2]) != 'h' ||
        !is_heading_digit(text[pos + 3]) || text[pos + 4] != '>') {
        return 0;
    }
    return 5;
}

// "<h[12][^>]*>"
std::size_t opening_heading(std::string_view text, std::size_t pos, NextGreater& next_greater) {
    if (pos + 3 > text.size() || ascii_lower(text[pos + 1]) != 'h' || !is_heading_digit(text[pos + 2])) {
        return 0;
    }
    return tag_to_greater(pos, 3, next_greater);
}

// A fixed tag such as "</li>", case-insensitive.
auto literal_tag(std::string_view tag) {
    return [tag](std::string_view text, std::size_t pos, NextGreater&) -> std::size_t {
        return starts_with_ascii_ci(text.substr(pos), tag) ? tag.size() : 0;
    };
}

// "<li[^>]*>": any tag that begins with "<li", "<link" included, as the pattern says.
std::size_t opening_list_item(std::string_view text, std::size_t pos, NextGreater& next_greater) {
    if (!starts_with_ascii_ci(text.substr(pos), "<li")) return 0;
    return tag_to_greater(pos, 3, next_greater);
}

// "<br\s*/?>", "\s" being Unicode white space.
std::size_t line_break_tag(std::string_view text, std::size_t pos, NextGreater&) {
    if (!starts_with_ascii_ci(text.substr(pos), "<br")) return 0;
    std::size_t i = pos + 3;
    while (i < text.size()) {
        std::size_t next = i;
        if (!is_unicode_space(next_code_point(text, next))) break;
        i = next;
    }
    if (i < text.size() && text[i] == '/') ++i;
    return i < text.size() && text[i] == '>' ? i + 1 - pos : 0;
}

// "<[^>]+>": at least one character before the ">".
std::size_t any_tag(std::string_view, std::size_t pos, NextGreater& next_greater) {
    const std::size_t gt = next_greater.at_or_after(pos + 1);
    return gt == npos || gt == pos + 1 ? 0 : gt + 1 - pos;
}

bool is_horizontal_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v'; }

// "[ \t\r\f\v]+" becomes one space.
std::string collapse_horizontal_space(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        if (!is_horizontal_space(text[i])) {
            out += text[i++];
            continue;
        }
        out += ' ';
        while (i < text.size() && is_horizontal_space(text[i])) ++i;
    }
    return out;
}

// "\n\s+" becomes "\n": white space after a line feed, further line feeds included, goes.
std::string drop_space_after_line_feeds(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t copied = 0;
    for (std::size_t lf = text.find('\n'); lf != npos; lf = text.find('\n', copied)) {
        std::size_t end = lf + 1;
        while (end < text.size()) {
            std::size_t next = end;
            if (!is_unicode_space(next_code_point(text, next))) break;
            end = next;
        }
        out.append(text.substr(copied, lf + 1 - copied));
        copied = end;
    }
    out.append(text.substr(copied));
    return out;
}

}  // namespace

std::string versions_text_from_html(std::string_view html) {
    const std::string heading_rule = "\n" + std::string(72, '=') + "\n";
    std::string text(main_part(html).value_or(html));
    text = remove_elements(text, "<script", "</script>");
    text = remove_elements(text, "<style", "</style>");
    text = replace_tags(text, heading_rule, closing_heading);
    text = replace_tags(text, "\n", opening_heading);
    text = replace_tags(text, "\n", literal_tag("</li>"));
    text = replace_tags(text, "- ", opening_list_item);
    text = replace_tags(text, "\n", literal_tag("</p>"));
    text = replace_tags(text, "\n", line_break_tag);
    text = replace_tags(text, " ", any_tag);
    text = decode_html_entities(text);
    text = collapse_horizontal_space(text);
    text = drop_space_after_line_feeds(text);
    const std::string_view result = trim(text);
    return result.empty() ? std::string(NO_VERSION_INFORMATION) : std::string(result);
}

// --- Log viewer ------------------------------------------------------------------------------------

namespace {

// CR LF and lone CRs become LF, as a text reader with universal line ends would give them.
std::string with_line_feeds(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\r') {
            out += text[i];
            continue;
        }
        out += '\n';
        if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    }
    return out;
}

}  // namespace

std::string log_view_text() {
    const std::string cannot_read = "Logdatei konnte nicht gelesen werden: ";
    const std::filesystem::path file = appdata_file(LOG_FILE);
    std::error_code ec;
    const auto status = std::filesystem::status(file, ec);
    if (status.type() == std::filesystem::file_type::not_found) return std::string(NO_LOG_FILE_YET);
    // The system's message may come in the ANSI code page on Windows.
    if (ec) return cannot_read + path_to_utf8(file) + ": " + utf8_sanitize(ec.message());
    const std::optional<std::string> bytes = file_ops::read_file(file);
    if (!bytes) return cannot_read + "Datei " + path_to_utf8(file) + " ist nicht lesbar";
    return with_line_feeds(utf8_sanitize(*bytes));
}

void clear_log() {
    ensure_appdata_dir();
    const std::filesystem::path file = appdata_file(LOG_FILE);
    // Emptied in place and under the log's lock, "LOG_CLEARED" becoming the first entry: no other
    // thread's entry can come before it, and a log viewer holding the file open does not stop it.
    if (!clear_log_in_place("LOG_CLEARED")) {
        throw Error("FileSystemError", "Datei " + path_to_utf8(file) + " konnte nicht geleert werden");
    }
}

}  // namespace quarn
