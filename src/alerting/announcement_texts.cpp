/*
 * Builds the text spoken for new or changed notices. The short form names the single notice's
 * title or the count; the full form has one numbered part per notice, joined by line breaks.
 * Notice fields pass through compact_speech_text, which compacts white space and sanitizes UTF-8,
 * and an empty result falls back to SOUND_ANNOUNCEMENT_TEXT.
 */
#include "alerting/announcement_texts.h"

#include <cstddef>
#include <vector>

#include "common/text.h"
#include "common/utf8.h"

namespace quarn {

std::string compact_speech_text(std::string_view text) {
    return utf8_sanitize(compact_whitespace(text));
}

namespace {

std::string short_text(std::span<const NoticeItem> items) {
    const std::string base(SOUND_ANNOUNCEMENT_TEXT);
    // One notice gives "base: title", or the base alone when the title compacts to nothing; two or
    // more give the count instead.
    if (items.size() == 1) {
        const std::string title = compact_speech_text(items.front().title);
        return title.empty() ? base : base + ": " + title;
    }
    return base + ": " + std::to_string(items.size()) + " neue oder ge\xC3\xA4nderte Meldungen.";
}

std::string full_part(const NoticeItem& item, std::size_t number) {
    const std::string title = compact_speech_text(item.title);
    const std::string category = compact_speech_text(item.category);
    const std::string detail = compact_speech_text(item.detail.value_or(std::string()));
    // Compacted as a whole, so a missing date or time leaves no stray space.
    const std::string published = compact_speech_text(item.date + " " + item.time);

    // A part reads "Meldung 1: Title.", then "Category date time." when any of these is present,
    // then the detail.
    std::string part = "Meldung " + std::to_string(number) + ": " + title + ".";
    std::string meta = category;
    if (!published.empty()) {
        if (!meta.empty()) meta += ' ';
        meta += published;
    }
    if (!meta.empty()) part += " " + meta + ".";
    if (!detail.empty()) part += " " + detail;
    return part;
}

}  // namespace

std::string speech_text_for_items(std::span<const NoticeItem> items, bool read_full_message) {
    if (items.empty()) return std::string(SOUND_ANNOUNCEMENT_TEXT);
    if (!read_full_message) return short_text(items);

    std::vector<std::string> parts;
    parts.reserve(items.size());
    for (std::size_t i = 0; i < items.size(); ++i) parts.push_back(full_part(items[i], i + 1));
    // Joined and trimmed; if nothing remains, the plain announcement text is spoken instead.
    std::string text(trim(join(parts, "\n")));
    return text.empty() ? std::string(SOUND_ANNOUNCEMENT_TEXT) : text;
}

}  // namespace quarn
