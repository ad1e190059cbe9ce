// The version page: its conversion to plain text for the version window, and the highest version
// on it for the update check.

#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "app/info_texts.h"
#include "checks/check.h"
#include "checks/fuzz_targets.h"
#include "common/html_entities.h"
#include "common/text.h"
#include "common/utf8.h"
#include "update/update_discovery.h"

namespace quarn::fuzz {
namespace {

// Tag that names this target in every failure this file reports.
constexpr std::string_view T = "version_page";

// std::regex recurses once per character and is slow: the pattern model runs on small pages only.
constexpr std::size_t REGEX_MODEL_LIMIT = 2048;

// The conversion as the substitutions it stands for, applied in order with std::regex: leftmost
// matches, "[^>]*" stopping at the first ">", tag names in any ASCII letter case, "\b" and "\w"
// ASCII, "\s" Unicode white space.
struct VersionPatterns {
    // One compiled pattern per substitution, named in the order versions_text_by_patterns applies
    // them.
    std::regex main, script, style, closing_heading, opening_heading, closing_item, opening_item,
        closing_paragraph, line_break, any_tag, horizontal_space, space_after_line_feed;
};

const VersionPatterns& version_patterns() {
    // Built once on first use, since compiling twelve regexes for every input would dominate the
    // run time.
    static const VersionPatterns patterns = [] {
        // The tag patterns are lower case and run over lower-cased copies; the last three run on
        // the text itself.
        const auto flags = std::regex::ECMAScript;
        // The Unicode white-space class from unicode_space_pattern is spliced into the line-break
        // tag and the line-feed pattern.
        const std::string& ws = unicode_space_pattern();
        return VersionPatterns{
            std::regex("<main\\b[^>]*>([\\s\\S]*?)</main>", flags),
            std::regex("<script\\b[\\s\\S]*?</script>", flags),
            std::regex("<style\\b[\\s\\S]*?</style>", flags),
            std::regex("</h[12]>", flags),
            std::regex("<h[12][^>]*>", flags),
            std::regex("</li>", flags),
            std::regex("<li[^>]*>", flags),
            std::regex("</p>", flags),
            std::regex("<br" + ws + "*/?>", flags),
            std::regex("<[^>]+>", flags),
            std::regex("[ \\t\\r\\f\\v]+", flags),
            std::regex("\\n" + ws + "+", flags),
        };
    }();
    return patterns;
}

// Matches exactly as written, with no case folding; used for the generic tag and the white-space
// steps.
std::string replace_all(const std::string& text, const std::regex& pattern, const std::string& replacement) {
    return std::regex_replace(text, pattern, replacement);
}

std::string versions_text_by_patterns(std::string_view html) {
    const VersionPatterns& p = version_patterns();
    std::string text(html);
    const std::string lowered = ascii_lowercase(text);
    std::smatch main;
    // ASCII lower-casing keeps byte positions, so group 1's span in the lowered copy cuts the same
    // bytes, in their original case, from the text. Without a main element the whole page is used.
    if (std::regex_search(lowered, main, p.main)) {
        text = text.substr(static_cast<std::size_t>(main.position(1)), static_cast<std::size_t>(main.length(1)));
    }
    text = replace_ignoring_ascii_case(text, p.script, "");
    text = replace_ignoring_ascii_case(text, p.style, "");
    // Each closing h1 or h2 becomes a line of 72 "=" between two line feeds.
    text = replace_ignoring_ascii_case(text, p.closing_heading, "\n" + std::string(72, '=') + "\n");
    text = replace_ignoring_ascii_case(text, p.opening_heading, "\n");
    text = replace_ignoring_ascii_case(text, p.closing_item, "\n");
    text = replace_ignoring_ascii_case(text, p.opening_item, "- ");
    text = replace_ignoring_ascii_case(text, p.closing_paragraph, "\n");
    text = replace_ignoring_ascii_case(text, p.line_break, "\n");
    // Leftover tags become spaces before entities are decoded, so a decoded "&lt;b&gt;" stays as
    // text instead of being taken for a tag.
    text = replace_all(text, p.any_tag, " ");
    text = decode_html_entities(text);
    text = replace_all(text, p.horizontal_space, " ");
    // Removes the white space that follows each line feed, so "\n  x" becomes "\nx".
    text = replace_all(text, p.space_after_line_feed, "\n");
    const std::string_view result = trim(text);
    // An empty result gives NO_VERSION_INFORMATION, which is why the text is never empty.
    return result.empty() ? std::string(NO_VERSION_INFORMATION) : std::string(result);
}

// For non-UTF-8 input only non-emptiness is checked. UTF-8 input must also have the normalized
// shape, and pages up to REGEX_MODEL_LIMIT bytes must equal the regex model exactly.
void check_versions_text(std::string_view html, bool utf8) {
    const std::string text = versions_text_from_html(html);
    QUARN_FUZZ_CHECK(!text.empty(), T, "the version text is never empty", "");
    if (!utf8) return;
    QUARN_FUZZ_CHECK(is_valid_utf8(text), T, "UTF-8 in, UTF-8 out", printable(text));
    QUARN_FUZZ_CHECK(trim(text) == text, T, "no white space at either end", printable(text));
    QUARN_FUZZ_CHECK(text.find_first_of("\t\r\f\v") == std::string::npos && text.find("  ") == std::string::npos,
                     T, "horizontal white space is single spaces", printable(text));
    // Each line feed must be followed by a character that is not white space; a final "\n" fails
    // because next equals the size.
    for (std::size_t lf = text.find('\n'); lf != std::string::npos; lf = text.find('\n', lf + 1)) {
        std::size_t next = lf + 1;
        QUARN_FUZZ_CHECK(next < text.size() && !is_unicode_space(next_code_point(text, next)), T,
                         "no empty or indented lines", printable(text));
    }
    if (html.size() <= REGEX_MODEL_LIMIT) {
        const std::string model = versions_text_by_patterns(html);
        QUARN_FUZZ_CHECK(text == model, T, "the conversion is its substitutions in order", difference(model, text));
    }
}

bool is_word_char(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// "(?<!\w)20\d\d\.\d\d\.\d\d\.\d+(?!\w)" at `at`: the match's length, or 0.
std::size_t version_at(std::string_view page, std::size_t at) {
    // Callers pass at below the page size, so the length subtraction below cannot wrap.
    if (at > 0 && is_word_char(page[at - 1])) return 0;
    constexpr std::string_view SHAPE = "20dd.dd.dd.";
    if (page.size() - at < SHAPE.size()) return 0;
    for (std::size_t i = 0; i < SHAPE.size(); ++i) {
        const char c = page[at + i];
        if (SHAPE[i] == 'd' ? !is_digit(c) : c != SHAPE[i]) return 0;
    }
    std::size_t end = at + SHAPE.size();
    while (end < page.size() && is_digit(page[end])) ++end;
    // At least one digit must follow the third dot, and no word character may follow the digits.
    // "2024.01.02.7" gives 12, while "2024.01.02.7a" and "x2024.01.02.7" give 0.
    if (end == at + SHAPE.size() || (end < page.size() && is_word_char(page[end]))) return 0;
    return end - at;
}

void check_latest_version(std::string_view page) {
    const std::optional<std::string> latest = latest_version_from_html(page);
    // Every non-overlapping match from left to right, as a regular-expression search finds them;
    // the highest, the first of equal ones.
    std::optional<std::string_view> best;
    std::size_t at = 0;
    while (at < page.size()) {
        const std::size_t length = version_at(page, at);
        if (length == 0) {
            ++at;
            continue;
        }
        const std::string_view found = page.substr(at, length);
        // Only a strictly greater version replaces the best, so the earliest of equal versions
        // stays.
        if (!best || compare_version_tuples(version_tuple(found), version_tuple(*best)) > 0) best = found;
        // Searching resumes after the match, so matches never overlap.
        at += length;
    }
    const bool same = best ? latest == std::string(*best) : !latest.has_value();
    QUARN_FUZZ_CHECK(same, T, "the highest whole-word version of the page, the first of equals",
                     "expected " + (best ? printable(*best) : std::string("none")) + ", got " +
                         (latest ? printable(*latest) : std::string("none")));
    if (latest) {
        const VersionTuple tuple = version_tuple(*latest);
        // Every accepted version must split into exactly four numbers and compare equal to itself.
        QUARN_FUZZ_CHECK(tuple.size() == 4 && compare_version_tuples(tuple, tuple) == 0, T,
                         "a version has four numbers", printable(*latest));
    }
}

}  // namespace

// A page that is not UTF-8 is checked raw, then again after utf8_sanitize with the full UTF-8
// checks. The version search always runs on the raw bytes.
void fuzz_version_page(const std::uint8_t* data, std::size_t size) {
    const std::string_view page = as_text(data, size);
    set_current_input(page);
    const bool utf8 = is_valid_utf8(page);
    check_versions_text(page, utf8);
    if (!utf8) check_versions_text(utf8_sanitize(page), true);
    check_latest_version(page);
}

}  // namespace quarn::fuzz
