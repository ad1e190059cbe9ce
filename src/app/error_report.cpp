#include "app/error_report.h"

#include <algorithm>
#include <cstdint>
#include <system_error>
#include <utility>

#include "alerting/push.h"
#include "common/app_info.h"
#include "common/base64.h"
#include "common/error.h"
#include "common/text.h"
#include "common/utf8.h"
#include "storage/config.h"
#include "storage/file_ops.h"
#include "storage/files.h"
#include "storage/paths.h"

namespace quarn {
namespace {

// --- The registry report ------------------------------------------------------------------------

// Number types the store hands over as raw bytes.
constexpr std::uint32_t TYPE_DWORD_BIG_ENDIAN = 5;
constexpr std::uint32_t TYPE_QWORD = 11;

// REG_MULTI_SZ data: UTF-16LE strings, each ending in NUL, the list ending in an empty string.
// Data that other programs wrote without the final NULs (or with an odd last byte) still gives the
// strings it holds; unpaired surrogates become U+FFFD.
std::vector<std::string> multi_string_list(const RegistryBytes& bytes) {
    std::vector<std::string> strings;
    std::string current;
    const std::size_t units = bytes.size() / 2;
    const auto unit_at = [&](std::size_t i) {
        return static_cast<char32_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
    };
    for (std::size_t i = 0; i < units; ++i) {
        const char32_t unit = unit_at(i);
        if (unit == 0) {
            if (current.empty()) break;  // the empty string that ends the list
            strings.push_back(std::move(current));
            current.clear();
            continue;
        }
        char32_t cp = unit;
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < units && unit_at(i + 1) >= 0xDC00 &&
            unit_at(i + 1) <= 0xDFFF) {
            cp = 0x10000 + ((unit - 0xD800) << 10) + (unit_at(i + 1) - 0xDC00);
            ++i;
        }
        append_utf8(current, cp);  // a lone surrogate comes out as U+FFFD
    }
    if (!current.empty()) strings.push_back(std::move(current));
    return strings;
}

std::uint64_t little_endian(const RegistryBytes& bytes) {
    std::uint64_t number = 0;
    for (std::size_t i = bytes.size(); i-- > 0;) number = (number << 8) | bytes[i];
    return number;
}

// Raw bytes by their registry type. Raw data of any other type (REG_BINARY, REG_NONE, a number of
// the wrong length) is shown as upper-case hexadecimal text, as the diagnostics record shows
// approval data, so that the two sections of the report read alike.
Json bytes_json(std::uint32_t type, const RegistryBytes& bytes) {
    if (type == REG_TYPE_MULTI_SZ) {
        Json list = Json::array();
        for (auto& text : multi_string_list(bytes)) list.push_back(std::move(text));
        return list;
    }
    if (type == TYPE_DWORD_BIG_ENDIAN && bytes.size() == 4) {
        RegistryBytes reversed(bytes.rbegin(), bytes.rend());
        return little_endian(reversed);
    }
    if (type == TYPE_QWORD && bytes.size() == 8) return little_endian(bytes);
    return hex_upper(bytes);
}

// The snapshot gives raw bytes without their type; the type is asked for separately. Should the
// value have been rewritten in between with data of another form, the snapshot's bytes are shown
// as they are.
Json value_json(const SettingsStore& store, const std::string& name, const RegistryData& data) {
    if (const auto* number = std::get_if<std::int64_t>(&data)) return *number;
    if (const auto* text = std::get_if<std::string>(&data)) return *text;
    const auto& bytes = std::get<RegistryBytes>(data);
    const auto queried = store.reg_query(name);
    if (queried) {
        if (const auto* now_bytes = std::get_if<RegistryBytes>(&queried->data)) {
            return bytes_json(queried->type, *now_bytes);
        }
    }
    return hex_upper(bytes);
}

// The push address may carry a secret (an ntfy topic, a token in the query): the report shows its
// scheme and host only, and no more than that a value is there when it is no usable address.
Json push_url_json(const RegistryData& data) {
    const auto* text = std::get_if<std::string>(&data);
    if (text != nullptr && trim(*text).empty()) return *text;
    const std::string masked = text != nullptr ? masked_url(*text) : std::string();
    return masked.empty() ? std::string("(keine http- oder https-Adresse)") : masked;
}

// A credential: the report says only whether one is set.
Json secret_json(const RegistryData& data) {
    const auto* text = std::get_if<std::string>(&data);
    if (text != nullptr && trim(*text).empty()) return *text;
    return std::string("(verborgen)");
}

Json registry_values_json(const SettingsStore* store) {
    Json values = Json::object();
    if (store == nullptr) return values;
    for (const auto& [name, data] : store->registry_snapshot()) {
        if (iequals_ascii(name, "PushUrl")) {
            values[name] = push_url_json(data);
        } else if (iequals_ascii(name, "PushToken") || iequals_ascii(name, "PushAckSecret")) {
            values[name] = secret_json(data);
        } else {
            values[name] = value_json(*store, name, data);
        }
    }
    return values;
}

// A copy with the members of every object in code-point order (UTF-8 byte order is code-point
// order) and every text made valid UTF-8, so that the report is always a readable JSON file.
Json sorted_json(const Json& value) {
    if (value.is_object()) {
        std::vector<std::pair<std::string, const Json*>> members;
        members.reserve(value.size());
        for (const auto& [key, member] : value.items()) members.emplace_back(utf8_sanitize(key), &member);
        std::stable_sort(members.begin(), members.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        Json sorted = Json::object();
        for (const auto& [key, member] : members) sorted[key] = sorted_json(*member);
        return sorted;
    }
    if (value.is_array()) {
        Json sorted = Json::array();
        for (const auto& element : value) sorted.push_back(sorted_json(element));
        return sorted;
    }
    if (value.is_string()) return utf8_sanitize(value.get_ref<const std::string&>());
    return value;
}

LocalTime report_moment(const ErrorReportInputs& inputs) {
    return inputs.clock ? inputs.clock() : local_now();
}

// The messages below reach the user in the error box of the report command.
[[noreturn]] void raise_file_error(const std::filesystem::path& file, std::string_view what) {
    throw Error("FileSystemError", "Datei " + path_to_utf8(file) + " konnte nicht " + std::string(what) + " werden");
}

void ensure_data_folder() {
    try {
        ensure_appdata_dir();
    } catch (const Error&) {
        throw Error("FileSystemError", "Datenordner " + path_to_utf8(appdata_dir()) + " konnte nicht angelegt werden");
    }
}

// --- The e-mail message -------------------------------------------------------------------------

// Cannot occur in any part: base64 never has "=" anywhere but in its final padding, and
// quoted-printable follows every "=" with two hexadecimal digits or a line break, so neither can
// contain "=_"; the part headers are this file's own. A fixed boundary therefore needs no search
// through the content and keeps the output reproducible.
constexpr std::string_view BOUNDARY = "=_quarn-fehlerbericht-teil";

// RFC 5322 recommends lines of at most 78 characters; 998 is the hard limit.
constexpr std::size_t HEADER_LINE_TARGET = 78;

constexpr char HEX_DIGITS[] = "0123456789ABCDEF";

// Base64 in lines of 76 characters joined by LF, without a line break after the last.
std::string base64_lines(std::string_view bytes) {
    const std::string encoded = base64_encode(bytes);
    std::string out;
    out.reserve(encoded.size() + encoded.size() / 76 + 1);
    for (std::size_t i = 0; i < encoded.size(); i += 76) {
        if (i) out += '\n';
        out.append(encoded, i, 76);
    }
    return out;
}

// Quoted-printable (RFC 2045) for the body: the text stays readable in the file, and its line feeds
// are the message's own line breaks, so the text comes back exactly as it went in. Encoded lines
// are at most 76 characters; white space at the end of a line is encoded so that no transport can
// strip it.
std::string quoted_printable(std::string_view text) {
    std::string out;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = std::min(text.find('\n', start), text.size());
        const std::string_view line = text.substr(start, end - start);
        std::size_t column = 0;
        for (std::size_t i = 0; i < line.size(); ++i) {
            const auto c = static_cast<unsigned char>(line[i]);
            const bool last = i + 1 == line.size();
            std::string token;
            if ((c >= 33 && c <= 126 && c != '=') || ((c == ' ' || c == '\t') && !last)) {
                token = static_cast<char>(c);
            } else {
                token = {'=', HEX_DIGITS[c >> 4], HEX_DIGITS[c & 15]};
            }
            // A soft break ("=" at the end) leaves 75 characters for text; the line's last token
            // may use the 76th.
            if (column + token.size() > (last ? 76u : 75u)) {
                out += "=\n";
                column = 0;
            }
            out += token;
            column += token.size();
        }
        if (end < text.size()) out += '\n';
        start = end + 1;
    }
    return out;
}

// Header text may come from the registry (the support address): control characters would end the
// header line or start a new one, so they become spaces; invalid UTF-8 becomes U+FFFD.
std::string header_safe(std::string_view text) { return control_characters_to_spaces(utf8_sanitize(text)); }

// "Name: value", folded before spaces where a line would grow beyond 78 characters. Unfolding
// (removing the inserted line feeds) gives the original line back.
std::string folded_header(std::string_view name, std::string_view value) {
    std::string line = std::string(name) + ":";
    if (!value.empty()) line += " " + std::string(value);
    std::string out;
    std::size_t line_start = 0;   // in `out`
    std::size_t pos = 0;
    while (pos < line.size()) {
        std::size_t next = line.find(' ', pos + 1);
        if (next == std::string::npos) next = line.size();
        const std::string_view piece = std::string_view(line).substr(pos, next - pos);  // " word"
        const std::string_view current = std::string_view(out).substr(line_start);
        const bool only_space = current.find_first_not_of(' ') == std::string_view::npos;
        if (!only_space && current.size() + piece.size() > HEADER_LINE_TARGET) {
            out += '\n';
            line_start = out.size();
        }
        out += piece;
        pos = next;
    }
    return out;
}

bool is_plain_header_text(std::string_view text) {
    if (text.find("=?") != std::string_view::npos) return false;  // would read as an encoded-word
    if (!text.empty() && (text.front() == ' ' || text.back() == ' ')) return false;  // parsers trim it
    std::size_t word = 0;
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x20 || c > 0x7E) return false;
        word = c == ' ' ? 0 : word + 1;
        if (word > 70) return false;  // could not be folded onto a line of its own
    }
    return true;
}

// The subject as plain text when it is printable ASCII, otherwise as RFC 2047 encoded-words of
// whole UTF-8 characters, one per line. 39 bytes give 52 base64 characters, so each encoded-word has
// 64 characters (the limit is 75) and even the first line, after "Subject: ", stays within 78.
std::string subject_header(std::string_view subject) {
    const std::string text = header_safe(subject);
    if (is_plain_header_text(text)) return folded_header("Subject", text);
    constexpr std::size_t CHUNK_BYTES = 39;
    std::string out = "Subject:";
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = start;
        while (end < text.size()) {
            std::size_t next = end;
            next_code_point(text, next);
            if (next - start > CHUNK_BYTES) break;
            end = next;
        }
        out += start == 0 ? " " : "\n ";
        out += "=?utf-8?b?" + base64_encode(std::string_view(text).substr(start, end - start)) + "?=";
        start = end;
    }
    return out;
}

// RFC 2045 token characters: printable ASCII without space and tspecials.
bool is_token(std::string_view text) {
    if (text.empty()) return false;
    return std::all_of(text.begin(), text.end(), [](char ch) {
        const auto c = static_cast<unsigned char>(ch);
        return c > 0x20 && c < 0x7F && std::string_view("()<>@,;:\\\"/[]?=").find(ch) == std::string_view::npos;
    });
}

// The content type of an attachment as a bare "type/subtype". What the platform answers is the
// user's machine's business and may be anything; only a well-formed type goes into the header.
std::string attachment_content_type(std::string_view given) {
    const auto first = given.find_first_not_of(" \t");
    const auto last = given.find_last_not_of(" \t");
    if (first != std::string_view::npos) {
        const std::string_view type = given.substr(first, last - first + 1);
        const auto slash = type.find('/');
        if (slash != std::string_view::npos && is_token(type.substr(0, slash)) && is_token(type.substr(slash + 1))) {
            return std::string(type);
        }
    }
    return "application/octet-stream";
}

// A MIME parameter: a quoted string (quotation marks and backslashes escaped) for printable ASCII,
// the RFC 2231 form name*=utf-8''%XX for anything else.
std::string mime_parameter(std::string_view name, std::string_view value) {
    const std::string text = header_safe(value);
    const bool ascii = std::all_of(text.begin(), text.end(), [](char ch) {
        return static_cast<unsigned char>(ch) < 0x80;
    });
    std::string out(name);
    if (ascii) {
        out += "=\"";
        for (const char ch : text) {
            if (ch == '"' || ch == '\\') out += '\\';
            out += ch;
        }
        out += '"';
        return out;
    }
    out += "*=utf-8''";
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        const bool plain = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                           std::string_view("!#$&+-.^_`|~").find(ch) != std::string_view::npos;
        if (plain) {
            out += ch;
        } else {
            out += '%';
            out += HEX_DIGITS[c >> 4];
            out += HEX_DIGITS[c & 15];
        }
    }
    return out;
}

}  // namespace

std::string registry_report_text(const ErrorReportInputs& inputs, std::string_view created_at) {
    Json report = Json::object();
    report["registry_path"] = "HKCU\\" + std::string(REG_PATH);
    report["created_at"] = std::string(created_at);
    report["values"] = registry_values_json(inputs.settings);
    report["autostart_diagnostics"] = inputs.autostart_diagnostics;
    return document_json(sorted_json(report));
}

std::filesystem::path write_registry_report(const ErrorReportInputs& inputs) {
    ensure_data_folder();
    const std::filesystem::path file = appdata_file(REGISTRY_REPORT_FILE);
    const std::string text = registry_report_text(inputs, format_timestamp(report_moment(inputs)));
    if (!write_bytes_replacing(file, to_crlf(text))) raise_file_error(file, "geschrieben");
    return file;
}

std::string serialize_error_report_email(std::string_view to, std::string_view subject, std::string_view body,
                                         const std::vector<EmailAttachment>& attachments) {
    const std::string delimiter = "--" + std::string(BOUNDARY);
    std::string out;
    out += folded_header("To", header_safe(to)) + "\n";
    out += subject_header(subject) + "\n";
    out += "MIME-Version: 1.0\n";
    out += "Content-Type: multipart/mixed;\n boundary=\"" + std::string(BOUNDARY) + "\"\n";
    out += "\n";

    out += delimiter + "\n";
    out += "Content-Type: text/plain; charset=\"utf-8\"\n";
    out += "Content-Transfer-Encoding: quoted-printable\n";
    out += "\n";
    out += quoted_printable(utf8_sanitize(body));

    for (const auto& attachment : attachments) {
        // The line feed before a delimiter belongs to the delimiter, not to the part before it.
        out += "\n" + delimiter + "\n";
        out += "Content-Type: " + attachment_content_type(attachment.content_type) + ";\n " +
               mime_parameter("name", attachment.file_name) + "\n";
        out += "Content-Transfer-Encoding: base64\n";
        out += "Content-Disposition: attachment;\n " + mime_parameter("filename", attachment.file_name) + "\n";
        out += "\n";
        out += base64_lines(attachment.bytes);
    }
    out += "\n" + delimiter + "--\n";
    return out;
}

std::string error_report_body(std::string_view now, const std::string& autostart_diagnostics_text) {
    std::string body;
    body += "Bei " + std::string(APP_NAME) + " ist ein Fehler aufgetreten.\n";
    body += "\n";
    body += "Bitte beschreiben Sie hier, was passiert ist, und f\xC3\xBC" "gen Sie nach M\xC3\xB6" "glichkeit "
            "Screenshots des Fehlerereignisses bei.\n";
    body += "\n";
    body += "Programmversion: " + std::string(APP_VERSION) + "\n";
    body += "Zeitpunkt: " + std::string(now) + "\n";
    body += "\n";
    body += autostart_diagnostics_text;
    if (!body.ends_with('\n')) body += '\n';
    return body;
}

std::filesystem::path build_error_report_email(const ErrorReportInputs& inputs) {
    const std::filesystem::path report = write_registry_report(inputs);

    const LocalTime now = report_moment(inputs);
    const std::function<std::string(std::string_view)> content_type_of =
        inputs.content_type ? inputs.content_type : associated_content_type;
    std::vector<EmailAttachment> attachments;
    for (const auto& file : {appdata_file(LOG_FILE), report}) {
        auto bytes = file_ops::read_file(file);
        if (!bytes) {
            // Missing is fine (no log yet); present but unreadable is a failure.
            std::error_code ec;
            if (!std::filesystem::exists(file, ec) && !ec) continue;
            raise_file_error(file, "gelesen");
        }
        const std::string name = path_to_utf8(file.filename());
        attachments.push_back(EmailAttachment{name, std::move(*bytes), content_type_of(name)});
    }

    MemorySettingsStore no_settings;  // no key: the built-in support address
    const SettingsStore& settings = inputs.settings != nullptr ? *inputs.settings : no_settings;
    const std::string message = serialize_error_report_email(
        configured_support_email(settings), std::string(APP_NAME) + " Fehlerbericht " + APP_VERSION,
        error_report_body(format_timestamp(now), inputs.autostart_diagnostics_text), attachments);

    const std::filesystem::path email =
        appdata_file("quarn-faehre-fehlerbericht-" + format_file_stamp(now) + ".eml");
    if (!write_bytes_replacing(email, message)) raise_file_error(email, "geschrieben");
    return email;
}

}  // namespace quarn
