#include "storage/archive.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <utility>

#include "common/error.h"
#include "common/text.h"
#include "common/time_text.h"
#include "common/utf8.h"
#include "storage/config.h"
#include "storage/files.h"
#include "storage/log.h"
#include "storage/paths.h"

namespace quarn {
namespace {

// ---------------------------------------------------------------------------------------------
// Reading the file

// Where the scan of a window of the file stands between two calls of scan_lines.
struct LineScan {
    std::size_t start = 0;   // where the unfinished line begins
    std::size_t pos = 0;     // how far the scan got
    bool line_valid = true;  // whether the unfinished line is well-formed UTF-8 so far
};

// split_lines over a window of the file, fast enough for the whole archive: runs of printable
// ASCII are skipped eight bytes at a time, and only control characters and non-ASCII code points
// are decoded one by one. Each finished line goes to on_line(line, well_formed). Unless `at_end`,
// the last four bytes of `data` are left for the next call, which then has every byte of a code
// point or of a CR LF pair that the window cut.
//
// Splitting the raw bytes and sanitizing each line afterwards gives the same lines as sanitizing
// the whole text first: an ill-formed sequence never swallows an ASCII byte or a lead byte, so
// every line boundary is decoded at the same place either way.
template <class OnLine>
void scan_lines(std::string_view data, bool at_end, LineScan& scan, OnLine&& on_line) {
    constexpr std::uint64_t ONES = 0x0101010101010101u;
    constexpr std::uint64_t HIGH_BITS = 0x8080808080808080u;
    const std::size_t size = data.size();
    const std::size_t scan_end = at_end ? size : size - std::min<std::size_t>(size, 4);
    std::size_t pos = scan.pos, start = scan.start;
    bool valid = scan.line_valid;
    while (pos < scan_end) {
        // A word with neither a byte >= 0x80 nor one < 0x20 holds no line boundary and nothing that
        // could be ill-formed. (The "< 0x20" test may also flag a byte above a real match, which
        // only sends that word to the slow path.)
        while (size - pos >= 8) {
            std::uint64_t word;
            std::memcpy(&word, data.data() + pos, sizeof word);
            const std::uint64_t control = (word - ONES * 0x20) & ~word & HIGH_BITS;
            if (((word & HIGH_BITS) | control) != 0) break;
            pos += 8;
        }
        if (pos >= scan_end) break;
        const auto byte = static_cast<unsigned char>(data[pos]);
        if (byte < 0x80) {
            ++pos;
            if (byte < 0x20 && is_line_boundary(byte)) {
                on_line(data.substr(start, pos - 1 - start), valid);
                if (byte == '\r' && pos < size && data[pos] == '\n') ++pos;
                start = pos;
                valid = true;
            }
            continue;
        }
        // German text has an umlaut every few words: two-byte sequences are checked in place.
        if (byte >= 0xC2 && byte <= 0xDF && pos + 1 < size &&
            (static_cast<unsigned char>(data[pos + 1]) & 0xC0) == 0x80) {
            if (byte == 0xC2 && static_cast<unsigned char>(data[pos + 1]) == 0x85) {  // U+0085
                on_line(data.substr(start, pos - start), valid);
                start = pos + 2;
                valid = true;
            }
            pos += 2;
            continue;
        }
        const std::size_t here = pos;
        const char32_t cp = next_code_point(data, pos);
        if (cp == REPLACEMENT_CHARACTER && data.substr(here, pos - here) != "\xEF\xBF\xBD") {
            valid = false;
        } else if (is_line_boundary(cp)) {
            on_line(data.substr(start, here - start), valid);
            start = pos;
            valid = true;
        }
    }
    if (at_end && start < size) {
        on_line(data.substr(start), valid);
        start = pos = size;
    }
    scan.pos = pos;
    scan.start = start;
    scan.line_valid = valid;
}

// ---------------------------------------------------------------------------------------------
// Parsing one line

// A strict JSON reader (RFC 8259) for one archive line, building the same values as nlohmann's
// parser would. It exists for speed: the lines are mostly long strings, which it copies in whole
// runs where the general parser goes character by character. The text must be valid UTF-8.
class LineReader {
public:
    // `scratch` is a buffer kept across lines for decoding strings with escapes.
    LineReader(std::string_view text, std::string& scratch)
        : pos_(text.data()), end_(text.data() + text.size()), scratch_(scratch) {}

    // The line's value; false when the line is not exactly one JSON value.
    bool read_document(Json& out) {
        skip_space();
        if (!read_value(out, 0)) return false;
        skip_space();
        return pos_ == end_;
    }

private:
    // Records nest three levels deep; anything far deeper is not one of ours, and a limit keeps the
    // recursion off the end of the stack.
    static constexpr int MAX_DEPTH = 512;

    void skip_space() {
        while (pos_ != end_ && (*pos_ == ' ' || *pos_ == '\t' || *pos_ == '\n' || *pos_ == '\r')) ++pos_;
    }

    bool consume(char c) {
        if (pos_ == end_ || *pos_ != c) return false;
        ++pos_;
        return true;
    }

    bool read_value(Json& out, int depth) {
        if (pos_ == end_) return false;
        switch (*pos_) {
        case '{': return read_object(out, depth + 1);
        case '[': return read_array(out, depth + 1);
        case '"': {
            out = Json::value_t::string;
            return read_string(out.get_ref<std::string&>());
        }
        case 't': out = true; return read_word("true");
        case 'f': out = false; return read_word("false");
        case 'n': out = nullptr; return read_word("null");
        default: return read_number(out);
        }
    }

    bool read_word(std::string_view word) {
        if (static_cast<std::size_t>(end_ - pos_) < word.size() ||
            std::string_view(pos_, word.size()) != word) {
            return false;
        }
        pos_ += word.size();
        return true;
    }

    bool read_object(Json& out, int depth) {
        if (depth > MAX_DEPTH) return false;
        ++pos_;  // '{'
        out = Json::object();
        auto& members = out.get_ref<Json::object_t&>();
        members.reserve(8);  // a notice has six members, a record five
        skip_space();
        if (consume('}')) return true;
        std::string key;
        for (;;) {
            skip_space();
            key.clear();
            if (!consume('"') || !read_string_body(key)) return false;
            skip_space();
            if (!consume(':')) return false;
            skip_space();
            // A repeated key keeps its first place and takes the later value, as nlohmann does.
            if (!read_value(members[key], depth)) return false;
            skip_space();
            if (consume(',')) continue;
            return consume('}');
        }
    }

    bool read_array(Json& out, int depth) {
        if (depth > MAX_DEPTH) return false;
        ++pos_;  // '['
        out = Json::array();
        auto& elements = out.get_ref<Json::array_t&>();
        skip_space();
        if (consume(']')) return true;
        for (;;) {
            skip_space();
            elements.emplace_back();
            if (!read_value(elements.back(), depth)) return false;
            skip_space();
            if (consume(',')) continue;
            return consume(']');
        }
    }

    bool read_string(std::string& out) { return consume('"') && read_string_body(out); }

    static bool ends_plain_run(char c) {
        return c == '"' || c == '\\' || static_cast<unsigned char>(c) < 0x20;
    }

    // The first quote, backslash or control character at or after `p`, or `end`; eight bytes at a
    // time through the long detail texts.
    static const char* find_run_end(const char* p, const char* end) {
        constexpr std::uint64_t ONES = 0x0101010101010101u;
        constexpr std::uint64_t HIGH_BITS = 0x8080808080808080u;
        for (;;) {
            while (end - p >= 8) {
                std::uint64_t word;
                std::memcpy(&word, p, sizeof word);
                const std::uint64_t quote = word ^ (ONES * '"');
                const std::uint64_t backslash = word ^ (ONES * '\\');
                const std::uint64_t flags = ((quote - ONES) & ~quote) | ((backslash - ONES) & ~backslash) |
                                            ((word - ONES * 0x20) & ~word);
                if ((flags & HIGH_BITS) != 0) break;
                p += 8;
            }
            const char* const stop = end - p >= 8 ? p + 8 : end;
            for (; p != stop; ++p) {
                if (ends_plain_run(*p)) return p;
            }
            if (p == end) return end;
        }
    }

    // After the opening quote, up to and including the closing one. A string without escapes is
    // copied straight into `out`; one with escapes is decoded in a reused buffer first, so that
    // `out` is allocated once at its final size either way.
    bool read_string_body(std::string& out) {
        const char* run = pos_;
        pos_ = find_run_end(pos_, end_);
        if (pos_ != end_ && *pos_ == '"') {
            out.assign(run, static_cast<std::size_t>(pos_ - run));
            ++pos_;
            return true;
        }
        scratch_.assign(run, static_cast<std::size_t>(pos_ - run));
        if (!read_escaped_rest(scratch_)) return false;
        out.assign(scratch_);
        return true;
    }

    bool read_escaped_rest(std::string& out) {
        for (;;) {
            const char* run = pos_;
            pos_ = find_run_end(pos_, end_);
            out.append(run, static_cast<std::size_t>(pos_ - run));
            if (pos_ == end_) return false;
            const char c = *pos_++;
            if (c == '"') return true;
            if (c != '\\') return false;  // a raw control character
            if (pos_ == end_) return false;
            switch (*pos_++) {
            case '"': out += '"'; break;
            case '\\': out += '\\'; break;
            case '/': out += '/'; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case 'u': {
                std::uint32_t unit = 0;
                if (!read_hex4(unit)) return false;
                if (unit >= 0xDC00 && unit <= 0xDFFF) return false;  // a low surrogate alone
                if (unit >= 0xD800 && unit <= 0xDBFF) {
                    std::uint32_t low = 0;
                    if (!read_word("\\u") || !read_hex4(low) || low < 0xDC00 || low > 0xDFFF) return false;
                    unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
                }
                append_utf8(out, static_cast<char32_t>(unit));
                break;
            }
            default: return false;
            }
        }
    }

    bool read_hex4(std::uint32_t& value) {
        if (end_ - pos_ < 4) return false;
        value = 0;
        for (int i = 0; i < 4; ++i) {
            const char c = *pos_++;
            int digit = -1;
            if (c >= '0' && c <= '9') digit = c - '0';
            if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
            if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
            if (digit < 0) return false;
            value = value * 16 + static_cast<std::uint32_t>(digit);
        }
        return true;
    }

    static bool is_digit(char c) { return c >= '0' && c <= '9'; }

    // The grammar is checked here; the conversion is nlohmann's, so that a number reads as the same
    // integer, unsigned or floating value it would anywhere else in the program. A record holds one
    // number, its count.
    bool read_number(Json& out) {
        const char* begin = pos_;
        consume('-');
        if (consume('0')) {
        } else if (pos_ != end_ && is_digit(*pos_)) {
            while (pos_ != end_ && is_digit(*pos_)) ++pos_;
        } else {
            return false;
        }
        if (consume('.')) {
            if (pos_ == end_ || !is_digit(*pos_)) return false;
            while (pos_ != end_ && is_digit(*pos_)) ++pos_;
        }
        if (pos_ != end_ && (*pos_ == 'e' || *pos_ == 'E')) {
            ++pos_;
            if (!consume('+')) consume('-');
            if (pos_ == end_ || !is_digit(*pos_)) return false;
            while (pos_ != end_ && is_digit(*pos_)) ++pos_;
        }
        out = Json::parse(begin, pos_, nullptr, /*allow_exceptions=*/false);
        return !out.is_discarded();
    }

    const char* pos_;
    const char* end_;
    std::string& scratch_;
};

std::string_view text_member(const Json& object, std::string_view key) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return {};
    return it->get_ref<const std::string&>();
}

// The entries in file order, each key at the place where it was first met.
class ArchiveMerge {
public:
    void add_line(std::string_view line, bool well_formed) {
        // An editor may have put a byte-order mark in front of the file; the first record is still
        // one of ours.
        if (first_line_ && line.starts_with("\xEF\xBB\xBF")) line.remove_prefix(3);
        first_line_ = false;
        if (!well_formed) {
            sanitized_ = utf8_sanitize(line);
            line = sanitized_;
        }
        if (!LineReader(line, scratch_).read_document(record_) || !record_.is_object()) return;
        // A record without items adds nothing; one whose items are not an array is not ours.
        const auto items = record_.find("items");
        if (items == record_.end() || !items->is_array()) return;
        const std::string_view checked_at = text_member(record_, "checked_at");
        for (Json& item : *items) {
            if (!item.is_object()) continue;
            std::string key = notice_key(item);
            const auto [slot, is_new] = index_.try_emplace(std::move(key), messages_.size());
            if (is_new) messages_.emplace_back();
            ArchivedMessage& message = messages_[slot->second];
            message.archived_checked_at.assign(checked_at);
            message.notice = std::move(item);  // the record is thrown away after this line
        }
    }

    std::vector<ArchivedMessage> take_sorted() {
        std::vector<std::pair<NoticeDateTime, std::size_t>> keys;
        keys.reserve(messages_.size());
        for (std::size_t i = 0; i < messages_.size(); ++i) {
            keys.emplace_back(parse_notice_datetime(messages_[i].field("date"), messages_[i].field("time")),
                              i);
        }
        std::stable_sort(keys.begin(), keys.end(),
                         [](const auto& a, const auto& b) { return a.first > b.first; });
        std::vector<ArchivedMessage> sorted;
        sorted.reserve(messages_.size());
        for (const auto& entry : keys) sorted.push_back(std::move(messages_[entry.second]));
        messages_.clear();
        index_.clear();
        return sorted;
    }

private:
    bool first_line_ = true;
    std::string sanitized_;
    std::string scratch_;
    Json record_;
    std::vector<ArchivedMessage> messages_;
    std::unordered_map<std::string, std::size_t> index_;
};

// ---------------------------------------------------------------------------------------------
// Times

bool read_digits(std::string_view text, std::size_t& pos, std::size_t min_digits, std::size_t max_digits,
                 int& value) {
    std::size_t count = 0;
    value = 0;
    while (pos < text.size() && count < max_digits && text[pos] >= '0' && text[pos] <= '9') {
        value = value * 10 + (text[pos] - '0');
        ++pos;
        ++count;
    }
    return count >= min_digits;
}

bool read_separator(std::string_view text, std::size_t& pos, char c) {
    if (pos >= text.size() || text[pos] != c) return false;
    ++pos;
    return true;
}

int days_in_month(int year, int month) {
    static constexpr int DAYS[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : DAYS[month - 1];
}

// ---------------------------------------------------------------------------------------------
// Page

constexpr std::string_view PAGE_TITLE = "QUARN Rudad Evuro Lite - lokales Meldungsarchiv";

constexpr std::string_view STYLESHEET = R"(:root {
  --ink: #182230;
  --muted: #5a6575;
  --line: #d8e1ef;
  --paper: #f5f7fb;
  --card: #ffffff;
  --accent: #0b3b63;
}
* { box-sizing: border-box; }
body {
  margin: 0;
  font-family: "Trebuchet MS", "Segoe UI", sans-serif;
  color: var(--ink);
  background: linear-gradient(135deg, #eef5ff, #fffaf2);
}
header, main { width: min(1120px, 100vw - 32px); margin: 0 auto; }
header { padding: 1.2rem 0 0.8rem; }
h1 { margin: 0 0 0.3rem; font-family: Georgia, "Times New Roman", serif; color: var(--accent); }
.meta { margin: 0 0 1rem; color: var(--muted); }
.toolbar {
  position: sticky;
  top: 0;
  z-index: 2;
  padding: 0.75rem;
  margin-bottom: 1rem;
  border: 1px solid var(--line);
  border-radius: 16px;
  background: rgba(255, 255, 255, 0.92);
  backdrop-filter: blur(8px);
}
button {
  background: #fff;
  color: #111;
  border: 1px solid #111;
  border-radius: 8px;
  padding: 0.55rem 0.8rem;
  margin-right: 0.5rem;
  cursor: pointer;
}
button.active { background: #111; color: #fff; font-weight: bold; }
button:focus-visible { outline: 3px solid #c8ac55; outline-offset: 2px; }
article {
  margin: 0 0 1rem;
  padding: 1rem;
  border: 1px solid var(--line);
  border-radius: 18px;
  background: var(--card);
  box-shadow: 0 12px 28px rgba(24, 34, 48, 0.08);
}
article h2 { margin: 0 0 0.7rem; font-size: 1.12rem; color: var(--accent); }
dl {
  display: grid;
  grid-template-columns: repeat(auto-fit, minmax(180px, 1fr));
  gap: 0.45rem;
  margin: 0 0 0.7rem;
}
dl div { padding: 0.45rem 0.55rem; border-radius: 10px; background: var(--paper); }
dt { font-weight: bold; font-size: 0.82rem; color: var(--muted); }
dd { margin: 0.15rem 0 0; }
a { color: #0645ad; overflow-wrap: anywhere; word-break: break-all; }
.detail { line-height: 1.55; }
)";

// A date-time without an offset reads as local time. Array.prototype.sort is stable in every
// current browser, which keeps equal times (and all the unreadable ones, which count as 0) in their
// present order.
constexpr std::string_view SORT_SCRIPT = R"(function sortArchive(field) {
  var section = document.getElementById('archive');
  var articles = Array.prototype.slice.call(section.querySelectorAll('.message'));
  var buttons = document.querySelectorAll('.toolbar button');
  for (var i = 0; i < buttons.length; i++) {
    var active = buttons[i].id === 'sort-' + field;
    buttons[i].classList.toggle('active', active);
    buttons[i].setAttribute('aria-pressed', active ? 'true' : 'false');
  }
  function timeOf(article) {
    var value = article.getAttribute('data-' + field);
    if (!value) return 0;
    var time = new Date(value).getTime();
    return isNaN(time) ? 0 : time;
  }
  var entries = articles.map(function (article) { return {article: article, time: timeOf(article)}; });
  entries.sort(function (a, b) { return b.time - a.time; });
  entries.forEach(function (entry) { section.appendChild(entry.article); });
}
)";

// escape_html's five replacements, appended in place and with the runs between them copied whole:
// the page of a large archive runs to megabytes. With `line_breaks`, each LF becomes "<br>" (after
// escaping, as the detail text needs it).
void append_escaped(std::string& out, std::string_view text, bool line_breaks = false) {
    std::size_t run = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        std::string_view replacement;
        switch (text[i]) {
        case '&': replacement = "&amp;"; break;
        case '<': replacement = "&lt;"; break;
        case '>': replacement = "&gt;"; break;
        case '"': replacement = "&quot;"; break;
        case '\'': replacement = "&#x27;"; break;
        case '\n':
            if (!line_breaks) continue;
            replacement = "<br>";
            break;
        default: continue;
        }
        out.append(text.substr(run, i - run));
        out.append(replacement);
        run = i + 1;
    }
    out.append(text.substr(run));
}

// trim() for the texts of loaded entries. Those are well-formed UTF-8, so their end can be read
// backwards instead of walking the whole detail text forwards as trim_right must in general.
std::string_view trim_loaded(std::string_view text) {
    text = trim_left(text);
    while (!text.empty()) {
        std::size_t start = text.size() - 1;
        while (start > 0 && text.size() - start < 4 &&
               (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) {
            --start;
        }
        std::size_t end = start;
        const char32_t cp = next_code_point(text, end);
        if (end != text.size()) return trim_right(text);  // not well-formed after all
        if (!is_unicode_space(cp)) break;
        text = text.substr(0, start);
    }
    return text;
}

std::string published_text(const ArchivedMessage& message) {
    std::string text(message.field("date"));
    text += ' ';
    text.append(message.field("time"));
    return std::string(trim_loaded(text));
}

void append_article(std::string& out, const ArchivedMessage& message, std::size_t index) {
    const std::string_view url = message.field("url");
    out += "<article class=\"message\" data-published=\"";
    out += html_datetime_value(parse_notice_datetime(message.field("date"), message.field("time")));
    out += "\" data-archived=\"";
    out += html_datetime_value(archived_sort_datetime(message));
    out += "\">\n<h2>";
    out += std::to_string(index);
    out += ". ";
    append_escaped(out, message.field("title"));
    out += "</h2>\n<dl>\n<div><dt>Ver\u00f6ffentlicht</dt><dd>";
    append_escaped(out, published_text(message));
    out += "</dd></div>\n<div><dt>Archiviert</dt><dd>";
    append_escaped(out, trim_loaded(message.archived_checked_at));
    out += "</dd></div>\n<div><dt>Kategorie</dt><dd>";
    append_escaped(out, message.field("category"));
    out += "</dd></div>\n</dl>\n<p>";
    if (is_web_link(url)) {
        out += "<a href=\"";
        append_escaped(out, url);
        out += "\">";
    } else {
        out += "<a>";  // shown, not followed: see is_web_link
    }
    append_escaped(out, url);
    out += "</a></p>\n<div class=\"detail\">";
    append_escaped(out, trim_loaded(message.field("detail")), /*line_breaks=*/true);
    out += "</div>\n</article>\n";
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Records

Json to_json(const ArchiveRecord& record) {
    Json object = Json::object();
    object["checked_at"] = record.checked_at;
    object["source"] = record.source;
    object["fingerprint"] = record.fingerprint;
    object["count"] = record.items.size();
    object["items"] = to_json(record.items);
    return object;
}

std::string archive_record_line(const ArchiveRecord& record) {
    std::string line = canonical_json(to_json(record));
    line += '\n';
    return line;
}

void append_message_archive(const SettingsStore& store, std::string_view checked_at,
                            const std::vector<NoticeItem>& items, std::string_view fingerprint) {
    // Two check passes can finish at the same moment; each line must reach the file whole. The
    // append primitive writes a line with one open, one write and one close, so holding this lock
    // around it is enough within the process.
    static std::mutex append_mutex;
    try {
        ArchiveRecord record{std::string(checked_at), configured_list_url(store), std::string(fingerprint),
                             items};
        const std::string line = archive_record_line(record);
        std::optional<std::filesystem::path> written;
        {
            const std::lock_guard lock(append_mutex);
            written = append_text_with_fallback(appdata_file(MESSAGE_ARCHIVE_FILE),
                                                legacy_file_candidates(MESSAGE_ARCHIVE_FILE), line);
        }
        if (written) {
            append_log("ARCHIVE_WRITE path=" + path_to_utf8(*written) +
                       " count=" + std::to_string(items.size()) + " fingerprint=" + std::string(fingerprint));
        } else {
            append_log("ARCHIVE_WRITE_FAILED");
        }
    } catch (...) {
        // Out of memory while building the line: the pass goes on as if the append had failed.
        append_log("ARCHIVE_WRITE_FAILED");
    }
}

// ---------------------------------------------------------------------------------------------
// Loading

std::string_view ArchivedMessage::field(std::string_view key) const {
    if (!notice.is_object()) return {};
    return text_member(notice, key);
}

std::string notice_key(const Json& notice) {
    const std::string_view url = notice.is_object() ? text_member(notice, "url") : std::string_view{};
    if (!url.empty()) return std::string(url);
    std::string key;
    if (!notice.is_object()) return "||";
    const std::string_view date = text_member(notice, "date");
    const std::string_view time = text_member(notice, "time");
    const std::string_view title = text_member(notice, "title");
    key.reserve(date.size() + time.size() + title.size() + 2);
    key.append(date);
    key += '|';
    key.append(time);
    key += '|';
    key.append(title);
    return key;
}

std::vector<ArchivedMessage> parse_archived_messages(std::string_view file_bytes) {
    ArchiveMerge merge;
    LineScan scan;
    scan_lines(file_bytes, /*at_end=*/true, scan,
               [&](std::string_view line, bool well_formed) { merge.add_line(line, well_formed); });
    return merge.take_sorted();
}

std::optional<std::vector<ArchivedMessage>> read_archived_messages(std::istream& in,
                                                                   std::size_t chunk_bytes) {
    ArchiveMerge merge;
    const auto on_line = [&](std::string_view line, bool well_formed) { merge.add_line(line, well_formed); };
    std::vector<char> buffer(std::max<std::size_t>(chunk_bytes, 1));
    std::size_t filled = 0;
    LineScan scan;
    for (;;) {
        if (scan.start > 0) {  // keep only the unfinished line
            std::memmove(buffer.data(), buffer.data() + scan.start, filled - scan.start);
            filled -= scan.start;
            scan.pos -= scan.start;
            scan.start = 0;
        }
        if (filled == buffer.size()) buffer.resize(buffer.size() * 2);  // a line longer than the buffer
        in.read(buffer.data() + filled, static_cast<std::streamsize>(buffer.size() - filled));
        filled += static_cast<std::size_t>(in.gcount());
        if (in.bad()) return std::nullopt;
        const bool at_end = !in.good();  // a short read means the end of the file
        scan_lines(std::string_view(buffer.data(), filled), at_end, scan, on_line);
        if (at_end) return merge.take_sorted();
    }
}

std::vector<ArchivedMessage> load_archived_messages() {
    const auto file = newest_existing_file(appdata_file(MESSAGE_ARCHIVE_FILE),
                                           legacy_file_candidates(MESSAGE_ARCHIVE_FILE));
    if (!file) return {};
    // A check thread may append while this reads: its line is either complete, or cut short at the
    // end of what this read sees and then skipped as not JSON.
    std::ifstream in(*file, std::ios::binary);
    if (!in) return {};
    auto messages = read_archived_messages(in, ARCHIVE_READ_CHUNK_BYTES);
    return messages ? std::move(*messages) : std::vector<ArchivedMessage>{};
}

// ---------------------------------------------------------------------------------------------
// Times

ArchiveDateTime to_archive_datetime(const NoticeDateTime& published) {
    if (published == EARLIEST_DATETIME) return ARCHIVE_EARLIEST_DATETIME;
    return ArchiveDateTime{published.year, published.month,  published.day,
                           published.hour, published.minute, 0};
}

ArchiveDateTime parse_archive_timestamp(std::string_view text) {
    ArchiveDateTime t;
    std::size_t pos = 0;
    if (!read_digits(text, pos, 4, 4, t.year) || !read_separator(text, pos, '-') ||
        !read_digits(text, pos, 1, 2, t.month) || !read_separator(text, pos, '-') ||
        !read_digits(text, pos, 1, 2, t.day) || !read_separator(text, pos, ' ') ||
        !read_digits(text, pos, 1, 2, t.hour) || !read_separator(text, pos, ':') ||
        !read_digits(text, pos, 1, 2, t.minute) || !read_separator(text, pos, ':') ||
        !read_digits(text, pos, 1, 2, t.second) || pos != text.size()) {
        return ARCHIVE_EARLIEST_DATETIME;
    }
    if (t.year < 1 || t.month < 1 || t.month > 12 || t.day < 1 || t.day > days_in_month(t.year, t.month) ||
        t.hour > 23 || t.minute > 59 || t.second > 59) {
        return ARCHIVE_EARLIEST_DATETIME;
    }
    return t;
}

ArchiveDateTime archived_sort_datetime(const ArchivedMessage& message) {
    return parse_archive_timestamp(message.archived_checked_at);
}

std::string html_datetime_value(const ArchiveDateTime& when) {
    if (when == ARCHIVE_EARLIEST_DATETIME) return {};
    char buffer[40];
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02dT%02d:%02d:%02d", when.year, when.month, when.day,
                  when.hour, when.minute, when.second);
    return buffer;
}

std::string html_datetime_value(const NoticeDateTime& when) {
    return html_datetime_value(to_archive_datetime(when));
}

// ---------------------------------------------------------------------------------------------
// Text listing

std::string format_message_archive_text(const std::vector<ArchivedMessage>& messages) {
    return format_message_archive_text(messages, now_text());
}

std::string format_message_archive_text(const std::vector<ArchivedMessage>& messages, std::string_view now) {
    std::string out;
    std::size_t estimate = 256;
    for (const auto& message : messages) {
        estimate += 256 + message.field("title").size() + message.field("url").size() +
                    message.field("category").size() + message.field("detail").size();
    }
    out.reserve(estimate);

    out += "QUARN Rudad Evuro Lite - archivierte Meldungen\nErzeugt: ";
    out.append(now);
    out += "\nEintr\u00e4ge: ";
    out += std::to_string(messages.size());
    out += "\nSortierung: Ver\u00f6ffentlichungsdatum absteigend\n\n";
    if (messages.empty()) {
        out +=
            "Noch kein Meldungsarchiv vorhanden.\n\n"
            "Nutzen Sie zuerst 'Jetzt pr\u00fcfen' oder warten Sie auf die n\u00e4chste "
            "automatische Pr\u00fcfung.";
        return out;
    }
    static constexpr std::string_view RULE =
        "------------------------------------------------------------------------";
    static_assert(RULE.size() == 72);
    std::size_t index = 0;
    for (const auto& message : messages) {
        out += std::to_string(++index);
        out += ". ";
        out.append(message.field("title"));
        out += "\n   Ver\u00f6ffentlicht: ";
        out += published_text(message);
        out += "\n   Archiviert: ";
        out.append(trim_loaded(message.archived_checked_at));
        out += "\n   Kategorie: ";
        out.append(message.field("category"));
        out += "\n   Link: ";
        out.append(message.field("url"));
        out += "\n\n";
        const std::string_view detail = trim_loaded(message.field("detail"));
        if (!detail.empty()) {
            out.append(detail);
            out += "\n\n";
        }
        out.append(RULE);
        out += "\n\n";
    }
    out.pop_back();  // the listing ends with the last rule and one line break
    return out;
}

// ---------------------------------------------------------------------------------------------
// HTML page

bool is_web_link(std::string_view url) {
    // Read the scheme as a browser does: C0 controls and spaces around the address are dropped,
    // tabs and line breaks inside it are ignored ("java\nscript:" is "javascript:"). NUL is not
    // dropped: the HTML parser turns it into U+FFFD before the address is read, so "\0http://x"
    // is a relative address (a file: link from the local page), not a web one.
    const auto around = [](char c) { return c != '\0' && static_cast<unsigned char>(c) <= 0x20; };
    std::string cleaned;
    cleaned.reserve(std::min<std::size_t>(url.size(), 16));
    std::size_t begin = 0, end = url.size();
    while (begin < end && around(url[begin])) ++begin;
    while (end > begin && around(url[end - 1])) --end;
    for (std::size_t i = begin; i < end && cleaned.size() < 8; ++i) {
        const char c = url[i];
        if (c == '\t' || c == '\n' || c == '\r') continue;
        cleaned += ascii_lower(c);
    }
    return cleaned.starts_with("http:") || cleaned.starts_with("https:");
}

std::string build_message_archive_html(const std::vector<ArchivedMessage>& messages,
                                       std::string_view page_path, std::string_view now) {
    std::string out;
    std::size_t estimate = 8192 + page_path.size();
    for (const auto& message : messages) {
        // Escaping grows text only where markup characters are; 1/8 extra covers ordinary text.
        const std::size_t texts = message.field("title").size() + 2 * message.field("url").size() +
                                  message.field("category").size() + message.field("detail").size();
        estimate += 512 + texts + texts / 8;
    }
    out.reserve(estimate);

    out +=
        "<!doctype html>\n<html lang=\"de\">\n<head>\n<meta charset=\"utf-8\">\n"
        "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n<title>";
    out += PAGE_TITLE;
    out += "</title>\n<style>\n";
    out += STYLESHEET;
    out += "</style>\n</head>\n<body>\n<header>\n<h1>";
    out += PAGE_TITLE;
    out += "</h1>\n<p class=\"meta\">Datei: ";
    append_escaped(out, page_path);
    out += "<br>Erzeugt: ";
    append_escaped(out, now);
    out += "<br>Eintr\u00e4ge: ";
    out += std::to_string(messages.size());
    out +=
        "</p>\n</header>\n<main>\n<div class=\"toolbar\">\n"
        "<button type=\"button\" id=\"sort-published\" class=\"active\" aria-pressed=\"true\" "
        "onclick=\"sortArchive('published')\">Nach Ver\u00f6ffentlicht sortieren</button>\n"
        "<button type=\"button\" id=\"sort-archived\" aria-pressed=\"false\" "
        "onclick=\"sortArchive('archived')\">Nach Archiviert sortieren</button>\n"
        "</div>\n<section id=\"archive\">\n";
    if (messages.empty()) {
        out +=
            "<article class=\"message\"><h2>Noch kein Meldungsarchiv vorhanden.</h2>"
            "<p>Nutzen Sie zuerst \"Jetzt pr\u00fcfen\".</p></article>\n";
    }
    std::size_t index = 0;
    for (const auto& message : messages) append_article(out, message, ++index);
    out += "</section>\n</main>\n<script>\n";
    out += SORT_SCRIPT;
    out += "</script>\n</body>\n</html>\n";
    return out;
}

std::filesystem::path generate_message_archive_html() {
    ensure_appdata_dir();
    return generate_message_archive_html(load_archived_messages());
}

std::filesystem::path generate_message_archive_html(const std::vector<ArchivedMessage>& messages) {
    ensure_appdata_dir();
    const std::filesystem::path page = appdata_file(MESSAGE_ARCHIVE_HTML_FILE);
    const std::string html = build_message_archive_html(messages, path_to_utf8(page), now_text());
    // No legacy location: the page belongs next to the data the window shows. The write goes
    // through a temporary file, so a browser never sees half a page.
    if (!write_json_with_fallback(page, {}, html)) {
        throw Error("FileSystemError", "Archivseite " + path_to_utf8(page) + " konnte nicht geschrieben werden");
    }
    return page;
}

}  // namespace quarn
