// The message archive: file bytes to merged messages, the text listing and the HTML page.

#include <algorithm>
#include <sstream>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "checks/check.h"
#include "checks/fuzz_targets.h"
#include "checks/json_checks.h"
#include "common/html_entities.h"
#include "common/text.h"
#include "common/utf8.h"
#include "monitor/parse.h"
#include "storage/archive.h"

namespace quarn::fuzz {
namespace {

// Target name passed to every QUARN_FUZZ_CHECK here; fail() prints it in the violation message.
constexpr std::string_view T = "archive";
// Fixed generation time handed to both builders, so check_listing can predict the listing's head
// byte for byte.
constexpr std::string_view NOW = "2026-05-25 12:34:56";
// A path holding a space, double quotes and angle brackets, handed to the page builder: if it
// reached the markup unescaped, its "<Test>" would be scanned as a tag named "test" and fail the
// allowed-element check.
constexpr std::string_view PAGE_PATH = "C:\\Users\\Anna \"A\" <Test>\\meldungsarchiv.html";

// Yields the string under key, or an empty string when the key is missing or holds a non-string,
// so a numeric "url" counts as absent and the item falls back to the date|time|title key.
std::string text_of(const Json& object, const char* key) {
    const auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The merge as the archive's header describes it, over nlohmann's parser and split_lines: every
// line of the sanitized file that is a JSON object with an "items" array adds its object items,
// one entry per url (or "date|time|title" without one), the last record's copy winning, at the
// place where the notice was first met; then newest publication first, stably.
std::vector<ArchivedMessage> model_merge(std::string_view bytes) {
    const std::string text = utf8_sanitize(bytes);
    std::vector<ArchivedMessage> entries;
    std::unordered_map<std::string, std::size_t> index;
    bool first = true;
    for (std::string_view line : split_lines(text)) {
        // Only the first line may lose this three-byte prefix; the same bytes at the start of a
        // later line stay and that line goes to parse_json as it is.
        if (first && line.starts_with("\xEF\xBB\xBF")) line.remove_prefix(3);
        first = false;
        const std::optional<Json> record = parse_json(line);
        // A line that does not parse, is not an object or is nested deeper than MAX_JSON_DEPTH is
        // skipped whole and adds no items, even well-formed ones inside it.
        if (!record || !record->is_object() || nesting_depth(*record) > MAX_JSON_DEPTH) continue;
        const auto items = record->find("items");
        if (items == record->end() || !items->is_array()) continue;
        // Read once per record and stamped on every item this record adds or overwrites; a missing
        // or non-string checked_at gives an empty stamp.
        const std::string checked_at = text_of(*record, "checked_at");
        for (const Json& item : *items) {
            if (!item.is_object()) continue;
            std::string key = text_of(item, "url");
            // Without a url the key joins three fields with "|": an item with date "1.2.", no time
            // and title "X" gets "1.2.||X", so two url-less items alike in these three fields
            // merge into one entry.
            if (key.empty()) key = text_of(item, "date") + "|" + text_of(item, "time") + "|" + text_of(item, "title");
            // try_emplace stores the entry index only for a new key; a repeated key reuses the old
            // slot, so with records listing A, B and then A again the entries stay [A, B], A now
            // holding the later copy and its checked_at.
            const auto [slot, is_new] = index.try_emplace(key, entries.size());
            if (is_new) entries.emplace_back();
            entries[slot->second].notice = item;
            entries[slot->second].archived_checked_at = checked_at;
        }
    }
    // Pairs each entry with its parsed publication time so the sort compares keys without
    // re-parsing; entries are moved, leaving the originals empty.
    std::vector<std::pair<NoticeDateTime, ArchivedMessage>> keyed;
    for (auto& entry : entries) {
        const NoticeDateTime published =
            parse_notice_datetime(text_of(entry.notice, "date"), text_of(entry.notice, "time"));
        keyed.emplace_back(published, std::move(entry));
    }
    // Greater-than puts the newest first; stable_sort keeps entries with equal keys in first-seen
    // order, which the archive's result must match exactly.
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    std::vector<ArchivedMessage> sorted;
    for (auto& entry : keyed) sorted.push_back(std::move(entry.second));
    return sorted;
}

// Failure detail: the count, then one indented line per message with its notice as canonical JSON
// (cut near 200 bytes) and its archived time (cut near 60).
std::string describe(const std::vector<ArchivedMessage>& messages) {
    std::string out = std::to_string(messages.size()) + " messages";
    for (const auto& m : messages) {
        out += "\n    " + printable(canonical_json(m.notice), 200) + " archived " + printable(m.archived_checked_at, 60);
    }
    return out;
}

// The four-iterator std::equal also compares lengths, so lists of different size never match; only
// notice and archived_checked_at are compared, pairwise in order.
bool same_messages(const std::vector<ArchivedMessage>& a, const std::vector<ArchivedMessage>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const ArchivedMessage& x, const ArchivedMessage& y) {
        return x.notice == y.notice && x.archived_checked_at == y.archived_checked_at;
    });
}

// ---------------------------------------------------------------------------------------------
// Links as a browser reads them

// The attribute value as the HTML parser hands it to the URL parser (NUL becomes U+FFFD, CR and
// CR LF become LF), then the URL parser's scheme: leading and trailing C0 controls and spaces
// dropped, tabs and line breaks removed, an ASCII letter followed by letters, digits, "+", "-" or
// "." up to a ":".
std::string browser_scheme(std::string_view attribute) {
    // First stage, as the HTML parser delivers the value: a NUL becomes the three-byte replacement
    // character, a CR becomes LF and swallows a directly following LF.
    std::string value;
    for (std::size_t i = 0; i < attribute.size(); ++i) {
        const char c = attribute[i];
        if (c == '\0') {
            value += "\xEF\xBF\xBD";
        } else if (c == '\r') {
            value += '\n';
            // Skipping the LF makes "a\r\nb" one break, "a\nb", not two.
            if (i + 1 < attribute.size() && attribute[i + 1] == '\n') ++i;
        } else {
            value += c;
        }
    }
    // Trimming compares unsigned bytes with 0x20, so every byte up to 0x20 goes from both ends
    // while bytes from 0x80 up stay.
    std::size_t begin = 0, end = value.size();
    while (begin < end && static_cast<unsigned char>(value[begin]) <= 0x20) ++begin;
    while (end > begin && static_cast<unsigned char>(value[end - 1]) <= 0x20) --end;
    std::string url;
    for (std::size_t i = begin; i < end; ++i) {
        // Tabs and LFs are dropped anywhere inside, so "ht\ttp:" still yields the scheme "http".
        if (value[i] != '\t' && value[i] != '\n') url += value[i];
    }
    const auto is_alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    // No scheme (empty result) when nothing is left or the first character is not an ASCII letter.
    if (url.empty() || !is_alpha(url[0])) return {};
    std::string scheme;
    for (const char c : url) {
        if (c == ':') return scheme;
        // Any other character before the colon means no scheme, e.g. "w w:x" gives an empty
        // result.
        if (!is_alpha(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.') return {};
        scheme += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    }
    // No colon at all: a relative address, no scheme.
    return {};
}

// True only when the scheme, read as a browser would, is exactly http or https after lower-casing.
bool browser_reads_web_link(std::string_view attribute) {
    const std::string scheme = browser_scheme(attribute);
    return scheme == "http" || scheme == "https";
}

// ---------------------------------------------------------------------------------------------
// The page

constexpr std::string_view ALLOWED_TAGS[] = {"!doctype", "html", "head",    "meta",    "title", "style",
                                             "body",     "header", "h1",    "p",       "br",    "main",
                                             "div",      "button", "section", "article", "h2",  "dl",
                                             "dt",       "dd",     "a",     "script"};

// The text between the opening tag `open` and the next `close`, cut out (the style sheet and the
// script are the page's own and hold "<" and ">").
std::string without_element_text(std::string_view html, std::string_view open, std::string_view close) {
    // Only the first `open` counts; when it or a following `close` is missing the markup comes
    // back unchanged. Example: "a<style>x<y</style>b" with "<style>" and "</style>" gives
    // "a<style></style>b", keeping both tags for the tag scan.
    const std::size_t start = html.find(open);
    const std::size_t end = start == std::string_view::npos ? start : html.find(close, start);
    if (end == std::string_view::npos) return std::string(html);
    return std::string(html.substr(0, start + open.size())) + std::string(html.substr(end));
}

// Accepts empty, or exactly 19 characters with digits where SHAPE has 'd' and the same separators
// elsewhere; ranges are not checked, so "9999-99-99T99:99:99" passes.
bool is_datetime_value(std::string_view value) {
    constexpr std::string_view SHAPE = "dddd-dd-ddTdd:dd:dd";
    if (value.empty()) return true;
    if (value.size() != SHAPE.size()) return false;
    for (std::size_t i = 0; i < SHAPE.size(); ++i) {
        if (SHAPE[i] == 'd' ? !(value[i] >= '0' && value[i] <= '9') : value[i] != SHAPE[i]) return false;
    }
    return true;
}

void check_page(const std::vector<ArchivedMessage>& messages) {
    // Built with the fixed path and time; every check below looks only at this string and the
    // messages.
    const std::string html = build_message_archive_html(messages, PAGE_PATH, NOW);
    QUARN_FUZZ_CHECK(is_valid_utf8(html), T, "the page is UTF-8", printable(html));
    // Text from the archive is escaped everywhere, so every "<" is the page's own markup.
    QUARN_FUZZ_CHECK(count_of(html, "<script") == 1 && count_of(html, "<style") == 1, T,
                     "one style sheet and one script, the page's own", printable(html, 4000));
    // An empty archive still yields one article, hence the max with 1: zero messages expect one
    // article, three expect three.
    QUARN_FUZZ_CHECK(count_of(html, "<article class=\"message\"") == std::max<std::size_t>(messages.size(), 1), T,
                     "one article per message", printable(html, 4000));
    // Style and script contents are cut first, since their "<" and ">" are not tags; the script is
    // cut from the already style-free text.
    const std::string markup = without_element_text(without_element_text(html, "<style>", "</style>"),
                                                    "<script>", "</script>");
    std::size_t link = 0;
    // Each "<" starts a tag running to the next ">"; the scan resumes one byte after that "<", so
    // a "<" inside a tag is read as a tag of its own.
    for (std::size_t lt = markup.find('<'); lt != std::string::npos; lt = markup.find('<', lt + 1)) {
        const std::size_t gt = markup.find('>', lt);
        QUARN_FUZZ_CHECK(gt != std::string::npos, T, "every tag is closed", printable(markup.substr(lt)));
        const std::string_view tag = std::string_view(markup).substr(lt, gt + 1 - lt);
        // The name starts after "<" or "</" and ends at a space or ">": "<a href=...>" gives "a",
        // "</dd>" gives "dd", "<!DOCTYPE html>" gives "!doctype" after lower-casing.
        std::size_t name_end = tag.starts_with("</") ? 2 : 1;
        const std::size_t name_begin = name_end;
        while (name_end < tag.size() && tag[name_end] != ' ' && tag[name_end] != '>') ++name_end;
        std::string name(tag.substr(name_begin, name_end - name_begin));
        std::transform(name.begin(), name.end(), name.begin(), [](char c) { return ascii_lower(c); });
        const bool allowed = std::find(std::begin(ALLOWED_TAGS), std::end(ALLOWED_TAGS), name) != std::end(ALLOWED_TAGS);
        QUARN_FUZZ_CHECK(allowed, T, "only the page's own elements", printable(tag));
        // Articles of messages (the empty archive has one without); an address may hold "data-" too.
        if (name == "article" && !tag.starts_with("</") && !messages.empty()) {
            for (const char* attribute : {"data-published=\"", "data-archived=\""}) {
                const std::size_t at = tag.find(attribute);
                QUARN_FUZZ_CHECK(at != std::string_view::npos, T, "an article has both sort times", printable(tag));
                const std::size_t begin = at + std::string_view(attribute).size();
                const std::string_view value = tag.substr(begin, tag.find('"', begin) - begin);
                QUARN_FUZZ_CHECK(is_datetime_value(value), T, "sort times are ISO date-times or empty", printable(tag));
            }
        }
        // From here on only opening "a" tags count; each belongs to the next message in order.
        if (name != "a" || tag.starts_with("</")) continue;

        // Each article has one link element, in the messages' order.
        QUARN_FUZZ_CHECK(link < messages.size(), T, "one link element per message", printable(tag));
        const std::string_view url = messages[link].field("url");
        ++link;
        constexpr std::string_view HREF_OPEN = "<a href=\"";
        // A bare "<a>" means the builder gave no address; that is only right when the message's
        // url would not read as http or https.
        if (tag == "<a>") {
            QUARN_FUZZ_CHECK(!browser_reads_web_link(url), T, "a web address is a link",
                             "url " + printable(url));
            continue;
        }
        // The href must be the tag's only attribute: the first quote after the opening one has to
        // be the one just before the final ">".
        QUARN_FUZZ_CHECK(tag.starts_with(HREF_OPEN) && tag.ends_with("\">") &&
                             tag.find('"', HREF_OPEN.size()) == tag.size() - 2,
                         T, "a link element is <a> or <a href=\"...\">", printable(tag));
        // Entities are decoded before comparing, so "&amp;" in the markup stands for "&" in the
        // url.
        const std::string href =
            decode_html_entities(tag.substr(HREF_OPEN.size(), tag.size() - 2 - HREF_OPEN.size()));
        // The decoded address must equal the url byte for byte, and the next check requires it to
        // read as an http or https link.
        QUARN_FUZZ_CHECK(href == url, T, "the address reads back as the message's url", difference(url, href));
        QUARN_FUZZ_CHECK(browser_reads_web_link(href), T, "no link other than http/https gets an address",
                         "href " + printable(href) + " reads with the scheme " + printable(browser_scheme(href)));
    }
    // Every message must have had its link element; fewer links than messages fails here.
    QUARN_FUZZ_CHECK(link == messages.size(), T, "one link element per message",
                     std::to_string(link) + " links for " + std::to_string(messages.size()) + " messages");
}

// ---------------------------------------------------------------------------------------------
// The text listing

void check_listing(const std::vector<ArchivedMessage>& messages) {
    // Built with the fixed time so the head below is exact.
    const std::string text = format_message_archive_text(messages, NOW);
    QUARN_FUZZ_CHECK(is_valid_utf8(text), T, "the listing is UTF-8", printable(text));
    const std::string head = "QUARN Rudad Evuro Lite - archivierte Meldungen\nErzeugt: " + std::string(NOW) +
                             "\nEintr\u00e4ge: " + std::to_string(messages.size()) + "\n";
    QUARN_FUZZ_CHECK(text.starts_with(head), T, "the listing starts with its head and the count", printable(text));
    // With no messages only the head and the empty-archive sentence are checked.
    if (messages.empty()) {
        QUARN_FUZZ_CHECK(text.find("Noch kein Meldungsarchiv vorhanden.") != std::string::npos, T,
                         "an empty archive says so", printable(text));
        return;
    }
    // Each entry is searched from pos, which moves to the previous entry's link, so messages must
    // appear in order: entry 1 after the head, entry 2 after entry 1's link, and so on.
    std::size_t pos = head.size();
    for (std::size_t i = 0; i < messages.size(); ++i) {
        const ArchivedMessage& m = messages[i];
        // Number i + 1, ". ", the title as stored and the published label on the next line; the
        // title is compared unescaped.
        const std::string entry = "\n" + std::to_string(i + 1) + ". " + std::string(m.field("title")) +
                                  "\n   Ver\u00f6ffentlicht: ";
        const std::size_t at = text.find(entry, pos);
        QUARN_FUZZ_CHECK(at != std::string::npos, T, "every message in order, numbered, with its title",
                         "message " + std::to_string(i + 1) + " " + printable(entry) + " not found after byte " +
                             std::to_string(pos));
        const std::string link = "\n   Link: " + std::string(m.field("url")) + "\n";
        const std::size_t link_at = text.find(link, at);
        QUARN_FUZZ_CHECK(link_at != std::string::npos, T, "every message with its link", printable(link));
        // The next search starts at this link line, so entry i + 2 must follow it.
        pos = link_at;
    }
    // The listing closes with a rule of 72 hyphens and a LF; the detail shows at most its last 200
    // bytes.
    QUARN_FUZZ_CHECK(text.ends_with(std::string(72, '-') + "\n"), T, "the listing ends with a rule",
                     printable(text.substr(text.size() > 200 ? text.size() - 200 : 0)));
}

}  // namespace

void fuzz_archive(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes = as_text(data, size);
    set_current_input(bytes);
    // Result under test; the same bytes also feed the model and the chunked reader.
    const std::vector<ArchivedMessage> messages = parse_archived_messages(bytes);

    // The model restates the merge with a general JSON parser; any difference in notice, stamp or
    // order fails.
    const std::vector<ArchivedMessage> model = model_merge(bytes);
    QUARN_FUZZ_CHECK(same_messages(messages, model), T,
                     "the merge of every record line, as the general JSON parser reads them",
                     "expected " + describe(model) + "\n  got " + describe(messages));

    // However the stream is cut into reads, the result is the same.
    for (const std::size_t chunk : {1, 3, 7, 64, 4096}) {
        // Chunks of 1, 3 and 7 bytes run only on inputs up to 65536 bytes; 64 and 4096 run on
        // every input.
        if (chunk < 64 && bytes.size() > 65536) continue;
        // The stream holds its own copy of the input.
        std::istringstream in{std::string(bytes)};
        // Each chunk size must give a value and the same messages as the whole-input parse.
        const auto streamed = read_archived_messages(in, chunk);
        QUARN_FUZZ_CHECK(streamed.has_value() && same_messages(*streamed, messages), T,
                         "reading in chunks gives the same messages",
                         "chunks of " + std::to_string(chunk) + ": " +
                             (streamed ? describe(*streamed) : std::string("no value")));
    }

    // Every merged notice must be a JSON object and every archived stamp valid UTF-8.
    for (const auto& m : messages) {
        QUARN_FUZZ_CHECK(m.notice.is_object(), T, "every message is a notice object", describe(messages));
        QUARN_FUZZ_CHECK(is_valid_utf8(m.archived_checked_at), T, "texts are UTF-8", describe(messages));
    }
    // The listing and the page are checked on the parsed messages, in the order the merge
    // produced.
    check_listing(messages);
    check_page(messages);
}

}  // namespace quarn::fuzz
