#include "alerting/notice_filter.h"

#include <array>
#include <variant>

#include "common/text.h"
#include "common/utf8.h"

namespace quarn {
namespace {

constexpr std::string_view INCLUDE_VALUE = "FilterInclude";
constexpr std::string_view EXCLUDE_VALUE = "FilterExclude";

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// What one code point becomes in the folded text.
struct Folded {
    enum class Kind { text, separator, dropped } kind;
    std::string_view text{};  // for Kind::text from the tables; empty means "the code point itself"
    char32_t code_point = 0;  // for Kind::text without table text
};

// U+00C0..U+00DF and U+00E0..U+00FF fold alike, apart from U+00DF and U+00FF.
constexpr std::array<std::string_view, 32> LATIN1_LETTERS = {
    "a", "a", "a", "a", "ae", "a", "ae", "c", "e", "e", "e", "e", "i", "i", "i", "i",
    "d", "n", "o", "o", "o",  "o", "oe", "",  "o", "u", "u", "u", "ue", "y", "th", "ss",
};

char32_t lower_case(char32_t cp) {
    if (cp >= 'A' && cp <= 'Z') return cp + 0x20;
    // Latin Extended-A: upper and lower case letters in pairs.
    if ((cp >= 0x0100 && cp <= 0x012F) || (cp >= 0x0132 && cp <= 0x0137) || (cp >= 0x014A && cp <= 0x0177)) {
        return cp % 2 == 0 ? cp + 1 : cp;
    }
    if ((cp >= 0x0139 && cp <= 0x0148) || (cp >= 0x0179 && cp <= 0x017E)) return cp % 2 == 1 ? cp + 1 : cp;
    // Greek and Cyrillic capitals; the final sigma as the other sigma.
    if (cp >= 0x0391 && cp <= 0x03A9 && cp != 0x03A2) return cp + 0x20;
    if (cp == 0x03C2) return 0x03C3;
    if (cp >= 0x0410 && cp <= 0x042F) return cp + 0x20;
    if (cp >= 0x0400 && cp <= 0x040F) return cp + 0x50;
    return cp;
}

bool is_combining_mark(char32_t cp) {
    return (cp >= 0x0300 && cp <= 0x036F) || (cp >= 0x1AB0 && cp <= 0x1AFF) || (cp >= 0x1DC0 && cp <= 0x1DFF) ||
           (cp >= 0x20D0 && cp <= 0x20FF) || (cp >= 0xFE20 && cp <= 0xFE2F);
}

Folded fold_code_point(char32_t cp) {
    using Kind = Folded::Kind;
    if (cp < 0x80) {
        const char c = static_cast<char>(lower_case(cp));
        const bool alnum = is_ascii_digit(c) || (c >= 'a' && c <= 'z');
        return alnum ? Folded{Kind::text, {}, static_cast<char32_t>(c)} : Folded{Kind::separator};
    }
    // Soft hyphens, zero-width characters and the byte-order mark sit inside words.
    if (cp == 0x00AD || (cp >= 0x200B && cp <= 0x200D) || (cp >= 0x2060 && cp <= 0x2064) || cp == 0xFEFF) {
        return {Kind::dropped};
    }
    if (cp < 0xC0 || cp == 0xD7 || cp == 0xF7) return {Kind::separator};  // C1 controls, Latin-1 signs
    if (cp <= 0xFF) return {Kind::text, cp == 0xFF ? std::string_view("y") : LATIN1_LETTERS[(cp - 0xC0) % 32]};
    if (cp == 0x0178) return {Kind::text, "y"};
    if (cp == 0x1E9E) return {Kind::text, "ss"};
    // General punctuation (dashes, quotation marks, bullets, spaces), the minus sign, other white
    // space and what was not UTF-8 at all.
    if ((cp >= 0x2000 && cp <= 0x206F) || (cp >= 0x2E00 && cp <= 0x2E7F) || cp == 0x2212 || is_unicode_space(cp) ||
        cp == REPLACEMENT_CHARACTER) {
        return {Kind::separator};
    }
    return {Kind::text, {}, lower_case(cp)};
}

// True when `entry` occurs in `text` (both folded) and no number is cut there: an entry that
// starts or ends with a digit must not continue a number of the text.
bool contains_entry(std::string_view text, std::string_view entry) {
    for (std::size_t at = text.find(entry); at != std::string_view::npos; at = text.find(entry, at + 1)) {
        const std::size_t end = at + entry.size();
        const bool cuts_before = is_ascii_digit(entry.front()) && at > 0 && is_ascii_digit(text[at - 1]);
        const bool cuts_after = is_ascii_digit(entry.back()) && end < text.size() && is_ascii_digit(text[end]);
        if (!cuts_before && !cuts_after) return true;
    }
    return false;
}

// The first `count` code points of `text`, or no value when it has no more than that.
std::optional<std::string_view> longer_than(std::string_view text, std::size_t count) {
    std::size_t pos = 0;
    for (std::size_t seen = 0; pos < text.size() && seen < count; ++seen) next_code_point(text, pos);
    if (pos >= text.size()) return std::nullopt;
    return text.substr(0, pos);
}

// One list, folded and limited; `shorten` keeps the start of a long entry (include), otherwise a
// long entry is left out (exclude). Either way the list can only let more notices through.
std::vector<std::string> folded_entries(std::string_view text, bool shorten) {
    const std::vector<std::string> entries = notice_filter_entries(text);
    std::vector<std::string> folded;
    if (entries.size() > NOTICE_FILTER_MAX_ENTRIES) return folded;
    for (const std::string& entry : entries) {
        std::string_view kept = entry;
        if (const auto start = longer_than(entry, NOTICE_FILTER_MAX_ENTRY_CHARACTERS)) {
            if (!shorten) continue;
            kept = *start;
        }
        std::string form = fold_for_notice_filter(kept);
        if (!form.empty()) folded.push_back(std::move(form));
    }
    return folded;
}

std::string stored_text(const SettingsStore& store, std::string_view name) {
    const std::optional<RegistryData> data = store.reg_get(name);
    const std::string* text = data ? std::get_if<std::string>(&*data) : nullptr;
    return text ? *text : std::string();
}

struct FoldedNotice {
    std::array<std::string, 3> fields;

    explicit FoldedNotice(const NoticeItem& notice)
        : fields{fold_for_notice_filter(notice.title), fold_for_notice_filter(notice.category),
                 fold_for_notice_filter(notice.detail.value_or(std::string()))} {}

    bool contains_any(const std::vector<std::string>& entries) const {
        for (const std::string& entry : entries) {
            for (const std::string& field : fields) {
                if (contains_entry(field, entry)) return true;
            }
        }
        return false;
    }
};

}  // namespace

std::vector<std::string> notice_filter_entries(std::string_view text) {
    std::vector<std::string> entries;
    for (const std::string_view line : split_lines(text)) {
        const std::string_view entry = trim(line);
        if (!entry.empty()) entries.emplace_back(entry);
    }
    return entries;
}

std::string notice_filter_text(const std::vector<std::string>& entries) { return join(entries, "\r\n"); }

std::string fold_for_notice_filter(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    bool separated = false;  // a separator came after the last text
    std::size_t pos = 0;
    while (pos < text.size()) {
        const char32_t cp = next_code_point(text, pos);
        if (is_combining_mark(cp)) {
            // A decomposed umlaut: "u" with a combining diaeresis is "ü".
            const bool umlaut_base = !separated && !out.empty() && (out.back() == 'a' || out.back() == 'o' || out.back() == 'u');
            if (cp == 0x0308 && umlaut_base) out.push_back('e');
            continue;
        }
        const Folded folded = fold_code_point(cp);
        if (folded.kind == Folded::Kind::dropped) continue;
        if (folded.kind == Folded::Kind::separator) {
            separated = !out.empty();
            continue;
        }
        if (separated) out.push_back(' ');
        separated = false;
        if (!folded.text.empty()) {
            out += folded.text;
        } else {
            append_utf8(out, folded.code_point);
        }
    }
    return out;
}

NoticeFilter make_notice_filter(std::string_view include_text, std::string_view exclude_text) {
    return NoticeFilter{folded_entries(include_text, /*shorten=*/true), folded_entries(exclude_text, /*shorten=*/false)};
}

NoticeFilter read_notice_filter(const SettingsStore& store) {
    return make_notice_filter(stored_text(store, INCLUDE_VALUE), stored_text(store, EXCLUDE_VALUE));
}

bool notice_passes(const NoticeFilter& filter, const NoticeItem& notice) {
    if (!filter.active()) return true;
    const FoldedNotice folded(notice);
    if (folded.contains_any(filter.exclude)) return false;
    return filter.include.empty() || folded.contains_any(filter.include);
}

bool changed_notice_passes(const NoticeFilter& filter, const NoticeItem& notice,
                           const std::optional<NoticeItem>& previous) {
    return notice_passes(filter, notice) || (previous && notice_passes(filter, *previous));
}

}  // namespace quarn
