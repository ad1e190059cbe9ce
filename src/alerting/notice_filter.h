#pragma once
// Which notices the user wants to hear of. Two lists of words or phrases in the settings key,
// "FilterInclude" and "FilterExclude" (REG_SZ, one entry a line), read at each use and never
// written by the program: a notice passes when some include entry is found in its title, category
// or detail text (an empty include list lets every notice through) and no exclude entry is.
// A notice that does not pass is still fetched, archived and fingerprinted; it is only not
// announced, pushed or shown as a Windows notification.
//
// Matching is meant for what a German user types: letter case does not matter, "ä", "ö", "ü" and
// "ß" match "ae", "oe", "ue" and "ss" both ways (and other accents are dropped: "Cafe" finds
// "Café"), punctuation and runs of white space count as one separator ("Quarnsiel-Harnsand" finds
// "Quarnsiel – Harnsand"), soft hyphens and zero-width characters are ignored, and an entry is
// found inside a word ("Sturm" finds "Sturmtief" and "Wintersturm"), except that a number is not
// found inside a longer number ("Linie 1" does not find "Linie 12", "7:15" not "17:15").
//
// Too much input never hides a notice: a list of more than NOTICE_FILTER_MAX_ENTRIES entries, or a
// value that is not text, counts as empty; an include entry longer than
// NOTICE_FILTER_MAX_ENTRY_CHARACTERS is shortened to that length (it then finds more), an exclude
// entry that long is ignored.
//
// Portable, no state; any thread.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "monitor/notice.h"
#include "storage/settings_store.h"

namespace quarn {

inline constexpr std::size_t NOTICE_FILTER_MAX_ENTRIES = 200;
inline constexpr std::size_t NOTICE_FILTER_MAX_ENTRY_CHARACTERS = 200;

// The entries of one list as the user wrote them: split at LF (a CR before it, or any other line
// boundary, also ends a line), blanks around each trimmed, empty lines dropped. Nothing is limited.
std::vector<std::string> notice_filter_entries(std::string_view text);

// The entries joined for storing: one a line, CR LF between them, none after the last.
std::string notice_filter_text(const std::vector<std::string>& entries);

// The form that matching compares: lower case, umlauts and "ß" spelt out, accents dropped, every
// run of characters that are neither letters nor digits one space, no space at either end.
std::string fold_for_notice_filter(std::string_view text);

// The two lists, folded, limited as above; entries that fold to nothing (only punctuation) are
// left out.
struct NoticeFilter {
    std::vector<std::string> include;
    std::vector<std::string> exclude;

    // False when both lists are empty: every notice passes.
    bool active() const noexcept { return !include.empty() || !exclude.empty(); }
};

NoticeFilter make_notice_filter(std::string_view include_text, std::string_view exclude_text);
NoticeFilter read_notice_filter(const SettingsStore& store);

bool notice_passes(const NoticeFilter& filter, const NoticeItem& notice);

// A changed notice concerns the user when its new version passes or the one it replaces did (a
// notice the user was told of stays theirs when its words change); a new one (no previous
// version) when it passes.
bool changed_notice_passes(const NoticeFilter& filter, const NoticeItem& notice,
                           const std::optional<NoticeItem>& previous);

}  // namespace quarn
