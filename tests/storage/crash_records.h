#pragma once
// What the kill test's writer (crash_writer) stores, as pure functions of its counters, so that the
// driver (crash_killer) can tell a whole document or record from a torn or mixed one byte for byte.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "monitor/notice.h"
#include "storage/archive.h"
#include "storage/config.h"
#include "storage/files.h"
#include "storage/settings_store.h"
#include "storage/state.h"

namespace quarn::testing {

// A well-mixed number from two counters, so that neighbouring saves and records differ in size.
inline std::uint64_t crash_mix(std::uint64_t a, std::uint64_t b) {
    std::uint64_t x = a * 0x9E3779B97F4A7C15u ^ (b + 0x632BE59BD9B4E019u);
    x ^= x >> 31;
    x *= 0xBF58476D1CE4E5B9u;
    x ^= x >> 29;
    return x;
}

// Text of `length` bytes with two-byte characters in it, so that a cut can fall inside one.
inline std::string crash_text(std::size_t length, std::uint64_t seed) {
    static constexpr std::string_view PIECE = "F\xC3\xA4hre \xC3\xBC" "ber die Elbe ";
    std::string out;
    out.reserve(length + PIECE.size());
    out += std::to_string(seed);
    while (out.size() < length) out += PIECE;
    // Never end inside a character: the state document must stay valid UTF-8.
    while (out.size() > length && (static_cast<unsigned char>(out[length]) & 0xC0) == 0x80) --length;
    out.resize(length);
    return out;
}

// The state document of save number `counter`: a few pages long, so that a torn write would show.
inline StateDocument crash_state(std::uint64_t counter) {
    StateDocument document = Json::object();
    document["counter"] = counter;
    document["padding"] = crash_text(16384 + crash_mix(counter, 1) % 65536, counter);
    return document;
}

// The bytes save_state writes for that document.
inline std::string crash_state_bytes(std::uint64_t counter) {
    return to_crlf(document_json(crash_state(counter)));
}

inline constexpr std::string_view CRASH_CHECKED_AT = "2026-05-25 07:04:09";

inline std::string crash_record_name(std::uint64_t run, std::uint64_t seq) {
    return "r" + std::to_string(run) + "-s" + std::to_string(seq);
}

// The notices of record `seq` of writer run `run`: one, with a detail text of 1 KiB to 512 KiB, so
// that an append spans many pages and a kill can land in the middle of its write.
inline std::vector<NoticeItem> crash_record_items(std::uint64_t run, std::uint64_t seq) {
    const std::string name = crash_record_name(run, seq);
    const std::size_t detail_bytes = 1024 + crash_mix(run, seq) % (512 * 1024);
    return {NoticeItem{"25.05.2026", "07:00", "Kill", name, "http://127.0.0.1/kill/" + name,
                       crash_text(detail_bytes, crash_mix(seq, run))}};
}

inline std::string crash_record_fingerprint(std::uint64_t run, std::uint64_t seq) {
    return "fp-" + crash_record_name(run, seq);
}

// The record line append_message_archive writes for that record, without its line break.
inline std::string crash_record_line(std::uint64_t run, std::uint64_t seq) {
    const MemorySettingsStore no_settings;  // the built-in list address, as the writer has it
    const ArchiveRecord record{std::string(CRASH_CHECKED_AT), configured_list_url(no_settings),
                               crash_record_fingerprint(run, seq), crash_record_items(run, seq)};
    std::string line = archive_record_line(record);
    line.pop_back();  // the LF
    return line;
}

}  // namespace quarn::testing
