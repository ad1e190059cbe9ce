// The error report's e-mail: the built message read back by a small MIME reader, part by part.

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "app/error_report.h"
#include "checks/check.h"
#include "checks/fuzz_targets.h"
#include "common/utf8.h"

namespace quarn::fuzz {
namespace {

// Target name shown in every violation from this file.
constexpr std::string_view T = "error_email";
// "--" plus the boundary declared in the Content-Type field checked below; lines are compared
// against it whole.
constexpr std::string_view DELIMITER = "--=_quarn-fehlerbericht-teil";
constexpr std::size_t MAX_LINE = 998;  // the hard limit of a message line, line break excluded

// What the program hands over, bounded as the real values are: an address (at most 254
// characters), its own short subject, its own short file names, and content types from the
// system's registry (a type and subtype of at most 127 each). A parameter is one line (no RFC 2231
// continuations) and a header is folded only at spaces, so a much longer name, word or run of
// spaces could not stay below the line limit: 100 bytes of a name that is not UTF-8 become 100
// U+FFFD, 900 characters percent-encoded.
constexpr std::size_t MAX_ADDRESS = 254;
// Subjects are cut to this many bytes when read from the input.
constexpr std::size_t MAX_SUBJECT = 254;
// At 100 bytes even the U+FFFD expansion or percent-encoding named above stays within one line.
constexpr std::size_t MAX_FILE_NAME = 100;
// A type and a subtype of 127 each plus the slash: 127 + 1 + 127 = 255.
constexpr std::size_t MAX_TYPE = 255;
// At most four attachments are read; input left after the fourth is ignored.
constexpr std::size_t MAX_ATTACHMENTS = 4;

// Header text as the message must carry it: UTF-8, control characters as spaces.
std::string header_text(std::string_view text) {
    // Sanitized to UTF-8 first; then each C0 control byte and DEL becomes a space, while bytes
    // from 0x80 up are kept.
    std::string safe = utf8_sanitize(text);
    for (char& ch : safe) {
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x20 || c == 0x7F) ch = ' ';
    }
    return safe;
}

// Strict: a length that is not a multiple of 4, a character outside the alphabet, "=" anywhere but
// the last two places of the final group, or a digit after "=" gives nullopt.
std::optional<std::string> base64_decode(std::string_view text) {
    static constexpr std::string_view DIGITS = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    if (text.size() % 4 != 0) return std::nullopt;
    std::string out;
    for (std::size_t i = 0; i < text.size(); i += 4) {
        std::uint32_t n = 0;
        int padding = 0;
        for (std::size_t k = 0; k < 4; ++k) {
            const char c = text[i + k];
            std::size_t value = 0;
            // A padding "=" shifts in zero bits: "QQ==" gives n with 65 in its top byte, and two
            // padding characters keep one byte, "A".
            if (c == '=' && i + 4 == text.size() && k >= 2) {
                ++padding;
            } else {
                if (padding > 0) return std::nullopt;
                value = DIGITS.find(c);
                if (value == std::string_view::npos) return std::nullopt;
            }
            n = (n << 6) | static_cast<std::uint32_t>(value);
        }
        // Three bytes per group, one fewer per padding character.
        out += static_cast<char>((n >> 16) & 0xFF);
        if (padding < 2) out += static_cast<char>((n >> 8) & 0xFF);
        if (padding < 1) out += static_cast<char>(n & 0xFF);
    }
    return out;
}

// Returns -1 for anything else, lower-case a to f included, so "=3d" is not an escape here.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;  // the encoder writes upper case only
}

// Splits on LF only; a final LF adds no empty line, so "a\nb\n" gives "a" and "b", while "a\n\nb"
// keeps the empty middle line. Empty text gives no lines.
std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t end = std::min(text.find('\n', pos), text.size());
        lines.push_back(text.substr(pos, end - pos));
        pos = end + 1;
    }
    return lines;
}

// Header fields with their continuation lines joined: the line feed before a folded line's
// leading space is removed.
std::vector<std::string> unfolded_fields(std::string_view block) {
    std::vector<std::string> fields;
    for (const std::string_view line : lines_of(block)) {
        // A continuation line keeps its leading space; a line starting with a space before any
        // field becomes a field of its own.
        if (!line.empty() && line.front() == ' ' && !fields.empty()) {
            fields.back().append(line);
        } else {
            fields.emplace_back(line);
        }
    }
    return fields;
}

// problem keeps the last finding and is never cleared; decoding carries on regardless, so the
// caller tests problem after the call.
std::string quoted_printable_decode(std::string_view text, std::string& problem) {
    std::string out;
    for (const std::string_view line : lines_of(text)) {
        // Physical lines are checked before decoding: length, trailing white space and bytes other
        // than printable ASCII, space and tab.
        if (line.size() > 76) problem = "a quoted-printable line longer than 76 characters";
        if (!line.empty() && (line.back() == ' ' || line.back() == '\t')) problem = "white space at a line end";
        for (const char c : line) {
            const auto u = static_cast<unsigned char>(c);
            if (!(u >= 33 && u <= 126) && c != ' ' && c != '\t') problem = "a raw byte in quoted-printable text";
        }
    }
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '=') {
            out += text[i];
        } else if (i + 1 < text.size() && text[i + 1] == '\n') {
            // "=" directly before a LF joins the lines and vanishes.
            ++i;  // a soft line break
        } else if (i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
            // "=41" decodes to "A"; both hex digits must be upper case.
            out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
            i += 2;
        } else {
            problem = "an \"=\" that is neither an escape nor a soft line break";
        }
    }
    return out;
}

// A parameter "name=..." at the end of a header: a quoted string with backslash escapes, or the
// extended form name*=utf-8''%XX...
std::optional<std::string> parameter_value(std::string_view field, std::string_view name) {
    // Matches "; name=\"" or "; name*=utf-8''" anywhere in the field; the quoted form is tried
    // first.
    const std::string quoted = "; " + std::string(name) + "=\"";
    const std::string extended = "; " + std::string(name) + "*=utf-8''";
    std::string out;
    if (const std::size_t at = field.find(quoted); at != std::string_view::npos) {
        std::string_view rest = field.substr(at + quoted.size());
        // The quoted string must reach the end of the field.
        if (!rest.ends_with('"')) return std::nullopt;
        rest.remove_suffix(1);
        for (std::size_t i = 0; i < rest.size(); ++i) {
            if (rest[i] == '"') return std::nullopt;
            // A backslash escapes the next character; a backslash at the very end, or an unescaped
            // quote inside, gives nullopt.
            if (rest[i] == '\\' && ++i == rest.size()) return std::nullopt;
            out += rest[i];
        }
        return out;
    }
    if (const std::size_t at = field.find(extended); at != std::string_view::npos) {
        const std::string_view rest = field.substr(at + extended.size());
        // Percent escapes need two upper-case hex digits: "%41" gives "A", "%4" at the end gives
        // nullopt; other bytes are copied.
        for (std::size_t i = 0; i < rest.size(); ++i) {
            if (rest[i] != '%') {
                out += rest[i];
            } else if (i + 2 < rest.size() && hex_value(rest[i + 1]) >= 0 && hex_value(rest[i + 2]) >= 0) {
                out += static_cast<char>(hex_value(rest[i + 1]) * 16 + hex_value(rest[i + 2]));
                i += 2;
            } else {
                return std::nullopt;
            }
        }
        return out;
    }
    return std::nullopt;
}

// A MIME token: non-empty, printable ASCII without space and without any of the listed specials.
bool is_token(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char ch) {
        const auto c = static_cast<unsigned char>(ch);
        return c > 0x20 && c < 0x7F && std::string_view("()<>@,;:\\\"/[]?=").find(ch) == std::string_view::npos;
    });
}

// The subject as a reader decodes it: encoded-words (whose separating white space does not count)
// or plain text.
std::optional<std::string> subject_text(std::string_view value, std::string& problem) {
    // Without "=?" the value is taken as plain text, unchanged.
    if (value.find("=?") == std::string_view::npos) return std::string(value);
    std::string out;
    std::size_t pos = 0;
    while (pos < value.size()) {
        // Spaces between encoded-words are skipped and add nothing to the text.
        if (value[pos] == ' ') {
            ++pos;
            continue;
        }
        const std::size_t end = std::min(value.find(' ', pos), value.size());
        const std::string_view word = value.substr(pos, end - pos);
        constexpr std::string_view OPEN = "=?utf-8?b?";
        // Every space-separated word must be a whole encoded-word in lower-case "utf-8" and "b",
        // at most 75 characters; one plain word among them fails.
        if (!word.starts_with(OPEN) || !word.ends_with("?=") || word.size() > 75) {
            problem = "not an encoded-word of at most 75 characters: " + printable(word);
            return std::nullopt;
        }
        // The base64 between the prefix and "?=" must decode, and each word on its own must be
        // valid UTF-8, so a character may not be split across words.
        const auto decoded = base64_decode(word.substr(OPEN.size(), word.size() - OPEN.size() - 2));
        if (!decoded || !is_valid_utf8(*decoded)) {
            problem = "an encoded-word that is not base64 of whole UTF-8 characters: " + printable(word);
            return std::nullopt;
        }
        out += *decoded;
        pos = end;
    }
    return out;
}

void check_message(std::string_view to, std::string_view subject, std::string_view body,
                   const std::vector<EmailAttachment>& attachments) {
    // Every check reads this one serialized string; fail_with adds it, escaped and cut near 3000
    // bytes, to each detail.
    const std::string message = serialize_error_report_email(to, subject, body, attachments);
    const auto fail_with = [&](std::string_view property, const std::string& detail) {
        fail(T, property, detail + "\n  message: " + printable(message, 3000));
    };
    // No CR anywhere, and the last byte must be a LF.
    if (message.find('\r') != std::string::npos) fail_with("lines end in a bare LF", "a CR in the message");
    if (!message.ends_with('\n')) fail_with("the message ends with a line break", "");
    const std::vector<std::string_view> lines = lines_of(message);
    // Line lengths exclude the LF; line numbers in the detail start at 1.
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].size() > MAX_LINE) {
            fail_with("every line is at most 998 characters",
                      "line " + std::to_string(i + 1) + " has " + std::to_string(lines[i].size()));
        }
    }

    // The boundary occurs only as a delimiter line: one before each part, the closing one last.
    std::size_t delimiters = 0;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        // A delimiter is recognized at the start of a line only.
        if (!lines[i].starts_with(DELIMITER)) continue;
        // A line starting with the delimiter must be exactly it or it plus "--"; any other line
        // beginning with it fails.
        const bool closing = lines[i] == std::string(DELIMITER) + "--";
        if (lines[i] != DELIMITER && !closing) fail_with("the boundary occurs only as a delimiter", printable(lines[i]));
        // The closing form must be the last line; the check after the loop also requires it at the
        // very end, preceded by a LF.
        if (closing && i + 1 != lines.size()) fail_with("the closing delimiter is the last line", "");
        if (!closing) ++delimiters;
    }
    if (!message.ends_with("\n" + std::string(DELIMITER) + "--\n")) fail_with("the closing delimiter is the last line", "");
    // One delimiter opens the text part and one opens each attachment: two attachments need three.
    if (delimiters != attachments.size() + 1) {
        fail_with("one part for the text and one per attachment", std::to_string(delimiters) + " delimiters");
    }

    // The message's own header.
    const std::size_t header_end = message.find("\n\n");
    if (header_end == std::string::npos) fail_with("a header and a body", "");
    const std::vector<std::string> fields = unfolded_fields(std::string_view(message).substr(0, header_end));
    // After unfolding, exactly four fields, in this order.
    if (fields.size() != 4) fail_with("To, Subject, MIME-Version and Content-Type", std::to_string(fields.size()) + " fields");
    const std::string safe_to = header_text(to);
    // An empty address gives "To:" with no trailing space.
    if (fields[0] != "To:" + (safe_to.empty() ? std::string() : " " + safe_to)) {
        fail_with("To reads back as the address", difference("To: " + safe_to, fields[0]));
    }
    if (!fields[1].starts_with("Subject:")) fail_with("To, Subject, MIME-Version and Content-Type", fields[1]);
    // Subject lines keep to the recommended 78 characters. Folding happens only before a space
    // that follows other text, so a plain subject with a run of spaces longer than a line is the
    // one known exception (the program's own subject has single spaces); it still keeps to 998.
    const bool space_run = header_text(subject).find("  ") != std::string::npos;
    bool in_subject = false;
    for (const std::string_view line : lines_of(std::string_view(message).substr(0, header_end))) {
        // An unindented line starts a new field; in_subject stays true through the Subject field's
        // continuation lines.
        if (!line.starts_with(' ')) in_subject = line.starts_with("Subject:");
        const bool encoded = fields[1].find("=?") != std::string::npos;
        if (in_subject && (encoded || !space_run) && line.size() > 78) {
            fail_with("subject lines are at most 78 characters", printable(line));
        }
    }
    // Drops "Subject:" (8 characters) and one space after it.
    std::string subject_value = fields[1].substr(8);
    if (subject_value.starts_with(' ')) subject_value.erase(0, 1);
    std::string problem;
    const std::optional<std::string> decoded_subject = subject_text(subject_value, problem);
    if (!decoded_subject) fail_with("the subject is plain text or encoded-words", problem);
    // The decoded subject must equal the sanitized input subject exactly.
    if (*decoded_subject != header_text(subject)) {
        fail_with("Subject reads back as the subject", difference(header_text(subject), *decoded_subject));
    }
    if (fields[2] != "MIME-Version: 1.0" ||
        fields[3] != "Content-Type: multipart/mixed; boundary=\"=_quarn-fehlerbericht-teil\"") {
        fail_with("a MIME 1.0 multipart/mixed message with its boundary", fields[2] + " / " + fields[3]);
    }

    // The parts: everything after "\n--boundary\n" up to the next "\n--boundary".
    const std::string separator = "\n" + std::string(DELIMITER);
    std::vector<std::string_view> parts;
    // The first delimiter line must follow the header's empty line directly.
    std::size_t at = message.find(separator, header_end);
    if (at != header_end + 1) fail_with("the first part follows the header", "");
    while (at != std::string::npos) {
        const std::size_t content = at + separator.size();
        // "--" right after the delimiter marks the closing one and ends the parts.
        if (std::string_view(message).substr(content).starts_with("--")) break;
        const std::size_t next = message.find(separator, content);
        // content + 1 skips the LF after the delimiter; the part runs to the LF before the next
        // delimiter.
        parts.push_back(std::string_view(message).substr(content + 1, next - content - 1));
        at = next;
    }
    if (parts.size() != attachments.size() + 1) fail_with("one part for the text and one per attachment", "");

    // A part's header is the text before its first empty line; its content starts after that empty
    // line.
    const auto split_part = [&](std::string_view part) {
        const std::size_t end = part.find("\n\n");
        if (end == std::string_view::npos) fail_with("every part has a header", printable(part));
        return std::make_pair(unfolded_fields(part.substr(0, end)), part.substr(end + 2));
    };

    const auto [text_header, text_content] = split_part(parts[0]);
    // The text part has exactly these two fields.
    if (text_header != std::vector<std::string>{"Content-Type: text/plain; charset=\"utf-8\"",
                                                "Content-Transfer-Encoding: quoted-printable"}) {
        fail_with("the text part is UTF-8 in quoted-printable", printable(parts[0].substr(0, 200)));
    }
    const std::string text = quoted_printable_decode(text_content, problem);
    if (!problem.empty()) fail_with("the text is quoted-printable", problem);
    // The decoded text must equal the sanitized body.
    if (text != utf8_sanitize(body)) fail_with("the text reads back as the body", difference(utf8_sanitize(body), text));

    for (std::size_t k = 0; k < attachments.size(); ++k) {
        const EmailAttachment& attachment = attachments[k];
        const auto [header, content] = split_part(parts[k + 1]);
        // The expected file name, as header_text makes it.
        const std::string name = header_text(attachment.file_name);
        if (header.size() != 3 || !header[0].starts_with("Content-Type: ") ||
            header[1] != "Content-Transfer-Encoding: base64" ||
            !header[2].starts_with("Content-Disposition: attachment; ")) {
            fail_with("an attachment has its type, base64 and its disposition", printable(parts[k + 1].substr(0, 300)));
        }
        // Skips "Content-Type: " (14 characters); the type ends at the first ";".
        const std::string_view type_field = std::string_view(header[0]).substr(14);
        const std::string_view type = type_field.substr(0, type_field.find(';'));
        const std::size_t slash = type.find('/');
        if (slash == std::string_view::npos || !is_token(type.substr(0, slash)) || !is_token(type.substr(slash + 1))) {
            fail_with("an attachment's type is type/subtype", printable(type));
        }
        // The given type trimmed of spaces and tabs at both ends: " text/plain\t" becomes
        // "text/plain", and an all-blank one becomes empty.
        std::string_view given = attachment.content_type;
        given.remove_prefix(std::min(given.size(), given.find_first_not_of(" \t")));
        given = given.substr(0, given.find_last_not_of(" \t") + 1);
        // Either the given type as is, or the fallback application/octet-stream.
        if (type != given && type != "application/octet-stream") {
            fail_with("an attachment's type is the one given or application/octet-stream", printable(type));
        }
        const auto name_value = parameter_value(header[0], "name");
        const auto filename_value = parameter_value(header[2], "filename");
        // Both name and filename must decode to the same expected file name.
        if (!name_value || *name_value != name || !filename_value || *filename_value != name) {
            fail_with("the file name reads back from name and filename",
                      "expected " + printable(name) + " in " + printable(header[0]) + " and " + printable(header[2]));
        }
        const std::vector<std::string_view> base64_lines = lines_of(content);
        std::string joined;
        for (std::size_t i = 0; i < base64_lines.size(); ++i) {
            const bool last = i + 1 == base64_lines.size();
            // Every base64 line but the last has exactly 76 characters; the last at most 76.
            if (base64_lines[i].size() > 76 || (!last && base64_lines[i].size() != 76)) {
                fail_with("base64 in lines of 76", printable(base64_lines[i]));
            }
            joined.append(base64_lines[i]);
        }
        // The joined lines must decode to the attachment's exact bytes.
        const std::optional<std::string> bytes = base64_decode(joined);
        if (!bytes || *bytes != attachment.bytes) fail_with("an attachment reads back as its bytes", printable(joined));
    }
}

}  // namespace

void fuzz_error_email(const std::uint8_t* data, std::size_t size) {
    const std::string_view input = as_text(data, size);
    set_current_input(input);
    // Input layout: address, subject, body, then repeated file name, bytes and content type, each
    // one FieldReader field.
    FieldReader fields(input);
    // Cut to the limits above; a missing field reads as empty.
    const std::string to = fields.next().substr(0, MAX_ADDRESS);
    const std::string subject = fields.next().substr(0, MAX_SUBJECT);
    const std::string body = fields.next();
    std::vector<EmailAttachment> attachments;
    // A new attachment starts only while input is left; the last one may get empty bytes or type
    // when the input runs out.
    while (!fields.empty() && attachments.size() < MAX_ATTACHMENTS) {
        EmailAttachment attachment;
        // Name and type are cut to their limits; the bytes are kept whole.
        attachment.file_name = fields.next().substr(0, MAX_FILE_NAME);
        attachment.bytes = fields.next();
        attachment.content_type = fields.next().substr(0, MAX_TYPE);
        attachments.push_back(std::move(attachment));
    }
    check_message(to, subject, body, attachments);
}

}  // namespace quarn::fuzz
