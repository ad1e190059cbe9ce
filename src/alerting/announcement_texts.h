#pragma once
// The German text that an announcement speaks, made from a sequence of notices. Pure text work: no
// state, no I/O, no failure paths.

#include <span>
#include <string>
#include <string_view>

#include "monitor/notice.h"

namespace quarn {

// The base text of every announcement; spoken alone when sound is switched on. No final full stop.
inline constexpr std::string_view SOUND_ANNOUNCEMENT_TEXT = "Neue Meldungen zur QUARN F\xC3\xA4hre";

// Every run of Unicode white space (no-break space, line and paragraph separators included) becomes
// one space; white space at both ends goes. Ill-formed UTF-8 comes out as U+FFFD, so the engine is
// always handed well-formed text.
std::string compact_speech_text(std::string_view text);

// Short mode names the one notice's title, or only the count of several notices. Full mode reads
// every notice with its category, publication time and detail text, one line per notice. An empty
// sequence gives SOUND_ANNOUNCEMENT_TEXT in both modes.
std::string speech_text_for_items(std::span<const NoticeItem> items, bool read_full_message);

}  // namespace quarn
