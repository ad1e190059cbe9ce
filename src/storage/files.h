#pragma once
// The read and write rules over the data folder and its legacy locations. None of these raise
// except ensure_appdata_dir; failures show as "no value". They hold no lock: whoever owns a file
// serializes its writers (the log has its own lock, the state document its StateStore).

#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "storage/file_ops.h"

namespace quarn {

// Of `primary` and then `further`, the existing regular file with the latest modification time; on
// equal times the earlier one in that order, so the data-folder copy beats a legacy copy of the
// same age. No value when none exists.
std::optional<std::filesystem::path> newest_existing_file(
    const std::filesystem::path& primary, const std::vector<std::filesystem::path>& further);

// Replaces the whole content of the first of `primary`, `further...` that can be written, creating
// missing parent folders, and returns that path; no value when none can. Every LF of `text` is
// stored as CR LF. The text goes to a temporary file in the same folder first, which then replaces
// the target in one step: a crash leaves the old or the new document, never half of one.
std::optional<std::filesystem::path> write_json_with_fallback(
    const std::filesystem::path& primary, const std::vector<std::filesystem::path>& further,
    std::string_view text, FlushToDisk flush = FlushToDisk::no);

// Appends `text` to the first of `primary`, `further...` that accepts it, creating the file and its
// missing parent folders, and returns that path; no value when none does. Every LF is stored as
// CR LF, and a file whose last line lacks its line break gets one first.
std::optional<std::filesystem::path> append_text_with_fallback(
    const std::filesystem::path& primary, const std::vector<std::filesystem::path>& further,
    std::string_view text);

// Creates the data folder and its missing parents; an existing folder is fine. Raises quarn::Error
// (kind "FileSystemError") when the folder cannot be created.
void ensure_appdata_dir();

// The platform's text-file form: every LF not already preceded by CR becomes CR LF, so that text
// which already has CR LF is not turned into CR CR LF. Lone CRs stay as they are.
std::string to_crlf(std::string_view text);

// Writes `bytes` unchanged to a temporary file beside `target` (its folder created as needed), which
// then replaces `target` in one step; no temporary file is left behind. False on any failure.
bool write_bytes_replacing(const std::filesystem::path& target, std::string_view bytes,
                           FlushToDisk flush = FlushToDisk::no);

// The document whose temporary copy write_bytes_replacing names `file_name`: for a name of exactly
// the form "<document>.<8 hex digits>-<counter>.tmp", with the hex digits in lower case and the
// counter in decimal without a sign or a leading zero and at most 4294967295 (as the writer prints
// them), the "<document>" part; no value for any other name. Pure.
std::optional<std::string_view> temporary_copy_document(std::string_view file_name);

// A process killed between writing a temporary copy and letting it replace the document leaves the
// copy behind for good. This deletes such copies in the data folder and in the folders of the
// legacy locations: every regular file (links and folders stay) whose name temporary_copy_document
// reads as a document that `is_document` accepts. Logs "STALE_TEMP_REMOVED file={path}" for each
// file removed and "STALE_TEMP_REMOVE_FAILED file={path}" for one that stays; returns the paths
// removed. Call it only while no other process of the program can be writing (the single-instance
// lock held): a running program's temporary copy is not stale. Never raises.
std::vector<std::filesystem::path> remove_stale_temporary_files(
    const std::function<bool(std::string_view document_name)>& is_document);

}  // namespace quarn
