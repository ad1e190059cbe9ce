// The notice filter: the two lists as read from the settings key, and the matching of notice texts
// from the site against them.

#include <string>
#include <vector>

#include "alerting/notice_filter.h"
#include "checks/check.h"
#include "checks/fuzz_targets.h"
#include "common/utf8.h"

namespace quarn::fuzz {
namespace {

constexpr std::string_view T = "notice_filter";
// Enough entries to meet every kind; the filters built per entry below are not cheap.
constexpr std::size_t CHECKED_ENTRIES = 8;

// Each property of the folded text is checked on its own so that a failure names the one broken;
// the last check requires folding to be idempotent.
void check_folded(std::string_view text) {
    const std::string folded = fold_for_notice_filter(text);
    const std::string context = printable(text, 200) + " -> " + printable(folded, 200);
    QUARN_FUZZ_CHECK(is_valid_utf8(folded), T, "the folded form is UTF-8", context);
    // Empty output passes, since front() and back() are only read when a character exists.
    QUARN_FUZZ_CHECK(folded.empty() || (folded.front() != ' ' && folded.back() != ' '), T,
                     "no space at either end", context);
    QUARN_FUZZ_CHECK(folded.find("  ") == std::string::npos, T, "no two spaces in a row", context);
    QUARN_FUZZ_CHECK(ascii_lowercase(folded) == folded, T, "no ASCII capital letter", context);
    QUARN_FUZZ_CHECK(fold_for_notice_filter(folded) == folded, T, "folding again changes nothing", context);
}

// Replaces left to right, and the search resumes after the inserted text, so a replacement
// containing `from` is not replaced again. Example: replaced("aXa", "a", "aa") gives "aaXaa".
std::string replaced(std::string text, std::string_view from, std::string_view to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

// The notice as a German user might have typed it: other letter case, umlauts spelt out.
NoticeItem respelt(const NoticeItem& notice) {
    // Spells out three UTF-8 sequences in ASCII, then upper-cases ASCII a–z; bytes of other UTF-8
    // characters stay as they are.
    const auto respell = [](const std::string& text) {
        std::string out = replaced(replaced(replaced(text, "\xC3\xA4", "ae"), "\xC3\x9F", "ss"), "\xC3\x9C", "UE");
        for (char& c : out) {
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        }
        return out;
    };
    // Only the title, category and detail are rewritten; other fields keep the notice's values.
    NoticeItem copy = notice;
    copy.title = respell(notice.title);
    copy.category = respell(notice.category);
    if (notice.detail) copy.detail = respell(*notice.detail);
    return copy;
}

}  // namespace

// Fields: include list, exclude list, title, category, detail.
void fuzz_notice_filter(const std::uint8_t* data, std::size_t size) {
    const std::string_view input = as_text(data, size);
    set_current_input(input);
    // The first four fields come in order, and the detail takes whatever remains.
    FieldReader fields(input);
    const std::string include = fields.next();
    const std::string exclude = fields.next();
    NoticeItem notice;
    notice.title = fields.next();
    notice.category = fields.next();
    notice.detail = std::string(fields.rest());

    // Folding is checked on the raw include list, the title and the remaining text.
    for (const std::string_view text : {std::string_view(include), std::string_view(notice.title), fields.rest()}) {
        check_folded(text);
    }
    // Writing the entries as text and reading them again must give the same list.
    const std::vector<std::string> entries = notice_filter_entries(include);
    QUARN_FUZZ_CHECK(notice_filter_entries(notice_filter_text(entries)) == entries, T,
                     "entries stored and read again are the same", printable(include, 200));

    const NoticeFilter filter = make_notice_filter(include, exclude);
    // Both lists of the built filter are bounded and hold only non-empty entries that folding
    // leaves unchanged.
    for (const auto* list : {&filter.include, &filter.exclude}) {
        QUARN_FUZZ_CHECK(list->size() <= NOTICE_FILTER_MAX_ENTRIES, T, "a list is limited", "");
        for (const std::string& entry : *list) {
            QUARN_FUZZ_CHECK(!entry.empty() && fold_for_notice_filter(entry) == entry, T,
                             "a list holds folded entries only", printable(entry, 200));
        }
    }
    const bool passes = notice_passes(filter, notice);
    QUARN_FUZZ_CHECK(filter.active() || passes, T, "without a filter every notice passes", "");
    QUARN_FUZZ_CHECK(notice_passes(filter, respelt(notice)) == passes, T,
                     "letter case and spelt-out umlauts change nothing", printable(notice.title, 200));
    // Removing the exclude list may only let more through: a notice that passes with both lists
    // must pass with the include list alone.
    QUARN_FUZZ_CHECK(!passes || notice_passes(make_notice_filter(include, ""), notice), T,
                     "taking the exclude list away lets no fewer through", "");

    // An entry finds a notice that says exactly it, and excludes it.
    if (entries.size() > NOTICE_FILTER_MAX_ENTRIES) return;
    // Only the first CHECKED_ENTRIES entries are tried, since each builds two filters.
    for (std::size_t i = 0; i < entries.size() && i < CHECKED_ENTRIES; ++i) {
        const std::string& entry = entries[i];
        // Skips entries longer than half the per-entry limit in UTF-16 units, and entries that
        // fold to nothing, which a list never holds.
        if (utf16_length(entry) > NOTICE_FILTER_MAX_ENTRY_CHARACTERS / 2 || fold_for_notice_filter(entry).empty()) continue;
        NoticeItem saying;
        saying.title = entry;
        // A filter made of the entry alone must let through a notice titled with it.
        QUARN_FUZZ_CHECK(notice_passes(make_notice_filter(entry, ""), saying), T, "an include entry finds itself",
                         printable(entry, 200));
        // With the entry as the exclude list, that notice must be kept out whatever the include
        // list holds.
        QUARN_FUZZ_CHECK(!notice_passes(make_notice_filter(include, entry), saying), T,
                         "an exclude entry wins over the include list", printable(entry, 200));
    }
}

}  // namespace quarn::fuzz
