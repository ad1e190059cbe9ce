// The ferry site's pages and the HTML text helpers under them: the list page, a detail page,
// clean_text, character references and escaping.

#include <algorithm>
#include <iterator>
#include <optional>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "checks/check.h"
#include "checks/fuzz_targets.h"
#include "common/html_entities.h"
#include "common/text.h"
#include "common/url.h"
#include "common/utf8.h"
#include "monitor/parse.h"
#include "storage/config.h"

namespace quarn::fuzz {
namespace {

// Patterns run through std::regex only on inputs up to this size: its matcher recurses once per
// character and is slow, and small inputs are where the mutator explores the markup anyway.
constexpr std::size_t REGEX_MODEL_LIMIT = 2048;

// Folds only the ASCII letters A to Z; every other byte, including each byte of a UTF-8 sequence,
// passes unchanged, so non-ASCII letters never compare equal across case.
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The size test comes first, so std::equal never reads past the end of b; "<DIV" equals "<div",
// while strings of different byte length never match.
bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return lower(x) == lower(y);
           });
}

// Trimmed, non-empty lines joined by LF, no other line boundary: what clean_text promises.
bool is_clean_lines(std::string_view text) {
    // Empty text counts as clean, since clean_text gives an empty result for a page with no
    // visible text.
    if (text.empty()) return true;
    // The walk below splits only on LF, so every other line break has to be ruled out here first.
    if (!only_lf_line_breaks(text)) return false;
    std::size_t pos = 0;
    // "<=" makes the walk visit the piece after the last LF too: "a\nb" yields "a" then "b" (end
    // clamps npos to 3, pos becomes 4 and stops), while "a\n" yields "a" then an empty line, which
    // fails.
    while (pos <= text.size()) {
        const std::size_t end = std::min(text.find('\n', pos), text.size());
        const std::string_view line = text.substr(pos, end - pos);
        // An empty line means two LFs in a row or an LF at either end; trim(line) != line catches
        // white space at a line's start or end.
        if (line.empty() || trim(line) != line) return false;
        pos = end + 1;
    }
    return true;
}

// The same walk as is_clean_lines, collecting instead of checking: "a\n" gives {"a", ""}, and
// empty text gives no lines rather than one empty line.
std::vector<std::string_view> lf_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    if (text.empty()) return lines;
    std::size_t pos = 0;
    while (pos <= text.size()) {
        const std::size_t end = std::min(text.find('\n', pos), text.size());
        lines.push_back(text.substr(pos, end - pos));
        pos = end + 1;
    }
    return lines;
}

// Each field goes through printable with its own length argument, titles and links getting the
// larger one, to keep violation messages readable.
std::string describe(const NoticeItem& item) {
    return "{date " + printable(item.date, 80) + ", time " + printable(item.time, 80) + ", category " +
           printable(item.category, 80) + ", title " + printable(item.title, 120) + ", url " +
           printable(item.url, 120) + "}";
}

// The count first, then one indented line per notice; used only to build violation messages.
std::string describe(const std::vector<NoticeItem>& items) {
    std::string out = std::to_string(items.size()) + " notices";
    for (const auto& item : items) out += "\n    " + describe(item);
    return out;
}

// ---------------------------------------------------------------------------------------------
// clean_text

// "<[^>]+>" replaced by a line break, leftmost first: a tag is "<", at least one character, and
// everything up to the first ">".
std::string without_tags(std::string_view html) {
    // The model that check_clean_text compares against; "a<b>c<>d" becomes "a\nc<>d".
    std::string out;
    std::size_t i = 0;
    while (i < html.size()) {
        if (html[i] == '<') {
            const std::size_t gt = html.find('>', i + 1);
            // gt > i + 1 demands at least one character inside, so "<>" stays literal, and a "<"
            // with no later ">" is copied as it is.
            if (gt != std::string_view::npos && gt > i + 1) {
                out += '\n';
                i = gt + 1;
                continue;
            }
        }
        out += html[i++];
    }
    return out;
}

// Splits on whatever split_lines treats as a line boundary, drops lines that trim to nothing and
// joins the rest with LF: "  x \n\n y" gives "x\ny".
std::string trimmed_non_empty_lines(std::string_view text) {
    std::string out;
    for (const std::string_view line : split_lines(text)) {
        const std::string_view trimmed = trim(line);
        if (trimmed.empty()) continue;
        if (!out.empty()) out += '\n';
        out.append(trimmed);
    }
    return out;
}

// Non-UTF-8 input is only held to the model; the properties after the early return apply to UTF-8
// input and to the sanitized run.
void check_clean_text(std::string_view html, bool utf8) {
    constexpr std::string_view T = "clean_text";
    const std::string out = clean_text(html);
    // Tags go before references decode: "&lt;b&gt;" becomes the literal "<b>" and must not be
    // removed as a tag, which the reverse order would do.
    const std::string model = trimmed_non_empty_lines(decode_html_entities(without_tags(html)));
    QUARN_FUZZ_CHECK(out == model, T, "tags become line breaks, references decode, lines are trimmed",
                     difference(model, out));
    if (!utf8) return;
    QUARN_FUZZ_CHECK(is_valid_utf8(out), T, "UTF-8 in, UTF-8 out", printable(out));
    QUARN_FUZZ_CHECK(is_clean_lines(out), T, "trimmed non-empty lines joined by LF only", printable(out));
    // Cleaning text that has no markup and no references left changes nothing.
    if (out.find_first_of("<&") == std::string::npos) {
        // Without "<" or "&" neither tag removal nor decoding can change anything, and the lines
        // are already trimmed, so a second pass has to return the text unchanged.
        const std::string again = clean_text(out);
        QUARN_FUZZ_CHECK(again == out, T, "cleaning is idempotent on plain text", difference(out, again));
    }
}

// ---------------------------------------------------------------------------------------------
// Detail page

constexpr std::string_view TICKER_LINE = "Zur\u00fcck zum Ticker";
constexpr std::string_view SCHEDULE_LINE = "Fahrplan\u00e4nderungen";

// The model starts from clean_text's own output, so this checks which lines parse_detail selects
// rather than how it cleans them.
void check_detail_page(std::string_view html, bool utf8) {
    constexpr std::string_view T = "detail_page";
    const std::string detail = parse_detail(html);
    const std::string cleaned = clean_text(html);
    const std::vector<std::string_view> lines = lf_lines(cleaned);

    // Lines between the first ticker line and the next one (or the end), without the schedule lines
    // that lead them; the whole text when there is no ticker line.
    std::string expected;
    // Lines are compared whole: the ticker text counts only when it stands alone on a line.
    const auto first = std::find(lines.begin(), lines.end(), TICKER_LINE);
    if (first == lines.end()) {
        // No ticker line at all: parse_detail is expected to return the whole cleaned text.
        expected = cleaned;
    } else {
        auto begin = first + 1;
        // Without a second ticker line, end is lines.end() and the detail runs to the end of the
        // page.
        const auto end = std::find(begin, lines.end(), TICKER_LINE);
        while (begin != end && *begin == SCHEDULE_LINE) ++begin;
        for (auto it = begin; it != end; ++it) {
            if (it != begin) expected += '\n';
            expected.append(*it);
        }
    }
    QUARN_FUZZ_CHECK(detail == expected, T, "the cleaned lines between the ticker lines",
                     difference(expected, detail));
    // Both checks follow from the model but are reported separately, so a violation names the rule
    // that broke.
    if (first != lines.end()) {
        const std::vector<std::string_view> detail_lines = lf_lines(detail);
        QUARN_FUZZ_CHECK(std::find(detail_lines.begin(), detail_lines.end(), TICKER_LINE) == detail_lines.end(), T,
                         "no ticker line in the detail text", printable(detail));
        QUARN_FUZZ_CHECK(detail_lines.empty() || detail_lines.front() != SCHEDULE_LINE, T,
                         "no leading schedule line", printable(detail));
    }
    if (!utf8) return;
    QUARN_FUZZ_CHECK(is_valid_utf8(detail), T, "UTF-8 in, UTF-8 out", printable(detail));
    QUARN_FUZZ_CHECK(is_clean_lines(detail), T, "trimmed non-empty lines joined by LF only", printable(detail));
}

// ---------------------------------------------------------------------------------------------
// List page

constexpr std::string_view NAVIGATION_MARKER = "<div class=\"ajax-navigation";
constexpr std::string_view BLOCK_MARKER = "<div class=\"news-item-wrap";
constexpr std::string_view BASE = DEFAULT_BASE_URL;

// The notice blocks: from each block marker (any letter case) to the next, in the part of the page
// before the pager (found exactly as written).
std::vector<std::string_view> notice_blocks(std::string_view html) {
    // find gives npos when there is no pager, and substr(0, npos) keeps the whole page; the pager
    // marker is matched case-sensitively, the block marker is not.
    html = html.substr(0, html.find(NAVIGATION_MARKER));
    std::vector<std::size_t> starts;
    // The bound i + size <= html.size() keeps short pages from underflowing and every compared
    // slice at full marker length.
    for (std::size_t i = 0; i + BLOCK_MARKER.size() <= html.size(); ++i) {
        // Testing for "<" first skips the case-insensitive compare at most positions.
        if (html[i] == '<' && equals_ignoring_ascii_case(html.substr(i, BLOCK_MARKER.size()), BLOCK_MARKER)) {
            starts.push_back(i);
        }
    }
    std::vector<std::string_view> blocks;
    for (std::size_t k = 0; k < starts.size(); ++k) {
        // A block runs to the next marker, the last one to the pager or the page's end; text
        // before the first marker belongs to no block.
        const std::size_t end = k + 1 < starts.size() ? starts[k + 1] : html.size();
        blocks.push_back(html.substr(starts[k], end - starts[k]));
    }
    return blocks;
}

// The three patterns of a notice block, leftmost match with lazy groups, ASCII letter case ignored,
// "\s" being Unicode white space. Written in lower case, for a lower-cased copy of the block.
struct BlockPatterns {
    std::regex date, title, category;
};

const BlockPatterns& block_patterns() {
    // Built once per process on first use, so the patterns are compiled only once rather than for
    // each block.
    static const BlockPatterns patterns = [] {
        // Zero or more of what unicode_space_pattern matches, so the markup may carry any white
        // space between its tags, or none.
        const std::string ws = unicode_space_pattern() + "*";
        // Lazy and matching line breaks too: each group stops at the first closing text that lets
        // the rest of its pattern match.
        const std::string any = "([\\s\\S]*?)";
        // No icase flag: case is ignored by lowering the subject, which leaves non-ASCII letters
        // unfolded.
        const auto flags = std::regex::ECMAScript;  // over ascii_lowercase(block)
        return BlockPatterns{
            std::regex("<div class=\"date\">" + ws + "<span>" + any + "</span>" + ws + "<span class=\"d-none\">" +
                           any + "</span>",
                       flags),
            std::regex("<h2 class=\"mainline\"><a href=\"" + any + "\">" + ws + any + ws + "</a></h2>", flags),
            std::regex("<div class=\"title\">" + ws + any + ws + "</div>", flags)};
    }();
    return patterns;
}

// Returns no notice when the date or the title pattern fails; a missing category only leaves that
// field empty.
std::optional<NoticeItem> notice_by_patterns(std::string_view block) {
    const BlockPatterns& patterns = block_patterns();
    // The patterns are lower case and run over a lower-cased copy; the groups come from the block.
    const std::string lowered = ascii_lowercase(block);
    // Positions found in the lowered copy are cut from the original block, which relies on
    // ascii_lowercase keeping every byte at its position.
    const auto group = [block](const std::smatch& match, int index) {
        return std::string(block.substr(static_cast<std::size_t>(match.position(index)),
                                        static_cast<std::size_t>(match.length(index))));
    };
    std::smatch date, title, category;
    if (!std::regex_search(lowered, date, patterns.date)) return std::nullopt;
    if (!std::regex_search(lowered, title, patterns.title)) return std::nullopt;
    NoticeItem item;
    item.date = clean_text(group(date, 1));
    item.time = clean_text(group(date, 2));
    if (std::regex_search(lowered, category, patterns.category)) item.category = clean_text(group(category, 1));
    // Group 2 of the title pattern is the link text, group 1 the href.
    item.title = clean_text(group(title, 2));
    // A title cleaned to several lines is joined with spaces, which is why list titles are one
    // line.
    std::replace(item.title.begin(), item.title.end(), '\n', ' ');
    // The href is decoded before it is resolved against BASE, so an "&amp;" in a link reaches the
    // URL as "&".
    item.url = resolve_url(BASE, decode_html_entities(group(title, 1)));
    return item;
}

void check_list_page(std::string_view html, bool utf8) {
    constexpr std::string_view T = "list_page";
    const std::vector<NoticeItem> items = parse_list(html, BASE);

    // Adjacent pairs are enough: non-increasing sort keys throughout means newest first.
    for (std::size_t i = 1; i < items.size(); ++i) {
        QUARN_FUZZ_CHECK(item_sort_datetime(items[i - 1]) >= item_sort_datetime(items[i]), T, "newest first",
                         "notice " + std::to_string(i) + " is newer than the one before it\n  " +
                             describe(items));
    }

    // Each block is one notice or none, on its own exactly as within the page; the page's notices
    // are those of its blocks, stably sorted newest first (page order among equal times).
    std::vector<std::pair<NoticeDateTime, NoticeItem>> keyed;
    for (const std::string_view block : notice_blocks(html)) {
        // Each block is parsed as a page of its own, which must give what the same block gives
        // inside the full page.
        std::vector<NoticeItem> one = parse_list(block, BASE);
        QUARN_FUZZ_CHECK(one.size() <= 1, T, "a block holds at most one notice",
                         "block " + printable(block) + " gave " + describe(one));
        // The regex model runs only on UTF-8 blocks within REGEX_MODEL_LIMIT; larger blocks are
        // still held to the one-notice and merge checks.
        if (utf8 && block.size() <= REGEX_MODEL_LIMIT) {
            const std::optional<NoticeItem> model = notice_by_patterns(block);
            // Agreement means both give the same notice, or both give none.
            const bool same = model ? one.size() == 1 && one[0] == *model : one.empty();
            QUARN_FUZZ_CHECK(same, T, "a block reads as its three patterns say",
                             "block " + printable(block) + "\n  patterns: " +
                                 (model ? describe(*model) : std::string("no notice")) + "\n  parse_list: " +
                                 describe(one));
        }
        if (!one.empty()) keyed.emplace_back(item_sort_datetime(one[0]), std::move(one[0]));
    }
    // Stable sort with ">" keeps page order among equal keys: blocks at 10:00, 12:00 and 10:00
    // come out as the second, the first, then the third.
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    std::vector<NoticeItem> expected;
    for (auto& entry : keyed) expected.push_back(std::move(entry.second));
    QUARN_FUZZ_CHECK(items == expected, T, "the blocks' notices, stably sorted newest first",
                     "expected " + describe(expected) + "\n  got " + describe(items));

    for (const NoticeItem& item : items) {
        QUARN_FUZZ_CHECK(!item.detail.has_value(), T, "list notices carry no detail", describe(item));
        // A non-empty scheme shows that resolving against BASE produced an absolute link.
        QUARN_FUZZ_CHECK(!split_url(item.url).scheme.empty(), T, "links are absolute", describe(item));
        if (!utf8) continue;
        for (const std::string* field : {&item.date, &item.time, &item.category, &item.title, &item.url}) {
            QUARN_FUZZ_CHECK(is_valid_utf8(*field), T, "UTF-8 in, UTF-8 out", describe(item));
        }
        // The URL is left out here: it is resolved, not cleaned text.
        for (const std::string* field : {&item.date, &item.time, &item.category, &item.title}) {
            QUARN_FUZZ_CHECK(is_clean_lines(*field), T, "fields are cleaned text", describe(item));
        }
        QUARN_FUZZ_CHECK(item.title.find('\n') == std::string::npos, T, "a title is one line", describe(item));
    }
}

// ---------------------------------------------------------------------------------------------
// Character references

struct NamedReference {
    // Matched directly after the "&".
    std::string_view name;
    // The text the reference decodes to.
    std::string_view value;
};

// Searched linearly for every "&" in reference_decode, which is why that model stays simple.
constexpr NamedReference NAMED_REFERENCES[] = {
#include "common/html_entities_table.inc"
};

// The HTML5 tokenizer's rule, by brute force: after "&", the longest name of the table that the
// text continues with; a number after "&#" or "&#x" with an optional ";".
std::string reference_decode(std::string_view text) {
    std::string out;
    std::size_t i = 0;
    while (i < text.size()) {
        if (text[i] != '&') {
            out += text[i++];
            continue;
        }
        // The text after the "&"; if it starts a reference, i later skips the "&" plus the
        // consumed part of after.
        const std::string_view after = text.substr(i + 1);
        if (after.starts_with('#')) {
            std::size_t j = 1;
            // j = 1 steps over "#"; an "x" or "X" after it selects base 16.
            const bool hex = j < after.size() && (after[j] == 'x' || after[j] == 'X');
            if (hex) ++j;
            // Remembers where digits start, so j > digits means at least one digit; "&#;" or "&#x"
            // without digits falls through and the "&" is copied literally.
            const std::size_t digits = j;
            std::uint64_t value = 0;
            for (; j < after.size(); ++j) {
                const char c = after[j];
                int digit = -1;
                if (c >= '0' && c <= '9') digit = c - '0';
                if (hex && c >= 'a' && c <= 'f') digit = c - 'a' + 10;
                if (hex && c >= 'A' && c <= 'F') digit = c - 'A' + 10;
                if (digit < 0) break;
                // Clamping at 0x110000 stops long digit runs from overflowing while keeping them
                // above 0x10FFFF, so "&#99999999999" still becomes U+FFFD.
                value = std::min<std::uint64_t>(value * (hex ? 16 : 10) + static_cast<std::uint64_t>(digit), 0x110000);
            }
            if (j > digits) {
                if (j < after.size() && after[j] == ';') ++j;
                static constexpr char32_t C1[32] = {
                    0x20AC, 0x81,   0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
                    0x2039, 0x0152, 0x8D,   0x017D, 0x8F,   0x90,   0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
                    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x9D,   0x017E, 0x0178};
                char32_t cp = static_cast<char32_t>(value);
                // Zero, values past 0x10FFFF and surrogates all become U+FFFD.
                if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
                // Code points 0x80 through 0x9F are replaced by the C1 entry at cp - 0x80.
                if (cp >= 0x80 && cp <= 0x9F) cp = C1[cp - 0x80];
                append_utf8(out, cp);
                i += 1 + j;
                continue;
            }
        } else {
            // The longest table name that the text continues with wins; among names of equal
            // length the first in the table is kept, as ">" is strict.
            const NamedReference* best = nullptr;
            for (const NamedReference& ref : NAMED_REFERENCES) {
                if (after.starts_with(ref.name) && (best == nullptr || ref.name.size() > best->name.size())) {
                    best = &ref;
                }
            }
            if (best != nullptr) {
                out.append(best->value);
                i += 1 + best->name.size();
                continue;
            }
        }
        // An "&" that starts no reference is copied and scanning resumes at the next character.
        out += text[i++];
    }
    return out;
}

void check_html_entities(std::string_view text, bool utf8) {
    constexpr std::string_view T = "html_entities";
    const std::string escaped = escape_html(text);
    // None of the four markup characters may survive escaping in raw form.
    QUARN_FUZZ_CHECK(escaped.find_first_of("<>\"'") == std::string::npos, T,
                     "escaped text has no markup characters", printable(escaped));
    // Visits each "&" in turn; each must open one of the five escapes, so no raw "&" from the
    // input survives.
    for (std::size_t amp = escaped.find('&'); amp != std::string::npos; amp = escaped.find('&', amp + 1)) {
        const std::string_view at = std::string_view(escaped).substr(amp);
        const bool known = at.starts_with("&amp;") || at.starts_with("&lt;") || at.starts_with("&gt;") ||
                           at.starts_with("&quot;") || at.starts_with("&#x27;");
        QUARN_FUZZ_CHECK(known, T, "every & of escaped text starts one of the five escapes", printable(escaped));
    }
    // Escaping then decoding must give back the exact input bytes.
    const std::string unescaped = decode_html_entities(escaped);
    QUARN_FUZZ_CHECK(unescaped == text, T, "decoding undoes escaping", difference(text, unescaped));

    const std::string decoded = decode_html_entities(text);
    const std::string model = reference_decode(text);
    QUARN_FUZZ_CHECK(decoded == model, T, "references decode as the HTML5 tokenizer reads them in text",
                     difference(model, decoded));
    // Text without "&" holds no reference, so decoding must not change it.
    if (text.find('&') == std::string_view::npos) {
        QUARN_FUZZ_CHECK(decoded == text, T, "text without & stays as it is", difference(text, decoded));
    }
    if (utf8) QUARN_FUZZ_CHECK(is_valid_utf8(decoded), T, "UTF-8 in, UTF-8 out", printable(decoded));
}

// Runs `check` on the input as it is and, when it is not UTF-8, on its sanitized form as well.
template <class Check>
void as_given_and_sanitized(std::string_view input, Check check) {
    // Set once before both runs, so a violation in either is reported with this input.
    set_current_input(input);
    // The flag tells each check whether its text-level properties apply to this run.
    const bool utf8 = is_valid_utf8(input);
    check(input, utf8);
    if (!utf8) {
        // The sanitized form is checked with utf8 set to true: every property has to hold on it.
        const std::string sanitized = utf8_sanitize(input);
        check(sanitized, true);
    }
}

}  // namespace

// Each entry point views the bytes as text and runs its check as given and, for ill-formed input,
// sanitized.
void fuzz_list_page(const std::uint8_t* data, std::size_t size) {
    as_given_and_sanitized(as_text(data, size), check_list_page);
}

void fuzz_detail_page(const std::uint8_t* data, std::size_t size) {
    as_given_and_sanitized(as_text(data, size), check_detail_page);
}

void fuzz_clean_text(const std::uint8_t* data, std::size_t size) {
    as_given_and_sanitized(as_text(data, size), check_clean_text);
}

void fuzz_html_entities(const std::uint8_t* data, std::size_t size) {
    as_given_and_sanitized(as_text(data, size), check_html_entities);
}

}  // namespace quarn::fuzz
