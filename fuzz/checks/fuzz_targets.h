#pragma once
// One function per kind of outside input. Each runs the parser on the bytes and checks properties
// that must hold for every input (not only that nothing crashes); on a violation it prints what was
// violated, with the input, and aborts. Properties that are defined on text are checked on UTF-8,
// which is what the fetch and the file readers hand over: ill-formed input is still parsed as it
// is, for the sanitizers, and its properties are checked on its sanitized form.
//
// Called by the libFuzzer programs (fuzz/fuzz_main.cpp) and by the native corpus replay test.
// Not thread-safe: `fuzz_state` points the program's data folder into a private temporary folder.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace quarn::fuzz {

// The ferry operator's list page: parse_list, newest first and stable, each notice its own block.
void fuzz_list_page(const std::uint8_t* data, std::size_t size);
// A notice's detail page: parse_detail, the text between the "Zurück zum Ticker" lines.
void fuzz_detail_page(const std::uint8_t* data, std::size_t size);
// clean_text: tags to line breaks, references decoded, trimmed non-empty lines.
void fuzz_clean_text(const std::uint8_t* data, std::size_t size);
// HTML character references by the HTML5 rules, and escaping.
void fuzz_html_entities(const std::uint8_t* data, std::size_t size);
// URL splitting and joining, reference resolution, the query form. Fields: base, reference, query.
void fuzz_url(const std::uint8_t* data, std::size_t size);
// JSON text: parse, the canonical form (a fixed point) and the document form (round trip).
void fuzz_json(const std::uint8_t* data, std::size_t size);
// Archive file bytes to merged messages, the text listing and the HTML page.
void fuzz_archive(const std::uint8_t* data, std::size_t size);
// The state and runtime documents as read at start, what the start reads from them, and a save.
void fuzz_state(const std::uint8_t* data, std::size_t size);
// The push queue document: read_push_queue, and what it read written and read again.
void fuzz_push_queue(const std::uint8_t* data, std::size_t size);
// The version page: versions_text_from_html and latest_version_from_html.
void fuzz_version_page(const std::uint8_t* data, std::size_t size);
// The update manifest: parse_json, then update_info_from_manifest.
void fuzz_update_manifest(const std::uint8_t* data, std::size_t size);
// The error report e-mail. Fields: to, subject, body, then (file name, bytes, content type) per
// attachment.
void fuzz_error_email(const std::uint8_t* data, std::size_t size);
// The notice filter's lists ("FilterInclude", "FilterExclude") and notice texts matched against
// them. Fields: include, exclude, title, category, detail.
void fuzz_notice_filter(const std::uint8_t* data, std::size_t size);
// A settings document to import ("Importieren…"), read against a real key: refused ones change
// nothing, what is taken passes the window's checks, imports once, and exports and imports back.
void fuzz_settings_import(const std::uint8_t* data, std::size_t size);
// A poll answer of the acknowledgement topic (ntfy's JSON lines): read_phone_ack_answer.
void fuzz_phone_ack(const std::uint8_t* data, std::size_t size);

struct FuzzTarget {
    std::string_view name;  // its corpus folder, fuzz/corpus/<name>
    void (*run)(const std::uint8_t* data, std::size_t size);
};

// Every target, in the order of QUARN_FUZZ_TARGETS in fuzz/CMakeLists.txt.
std::span<const FuzzTarget> fuzz_targets();

// A name for the input being checked (the replay sets the corpus file's path), printed with a
// violation so that the failing file can be found; empty clears it.
void set_input_name(std::string_view name);

}  // namespace quarn::fuzz
