#pragma once
// The platform's file steps under the fall-back primitives: one tiny function per step, each
// reporting failure by its result and never by an exception. Implemented once for Windows
// (file_ops_win32.cpp) and once natively (file_ops_native.cpp).

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quarn {

// Whether a document must be on the disk before it replaces the old one. The state document holds
// the user's acknowledgement and is worth the wait; the runtime record is rewritten every few
// hundred milliseconds and is not.
enum class FlushToDisk : bool { no, yes };

namespace file_ops {

// Creates `file`, which must not exist yet, writes `bytes`, flushes them to the disk when asked,
// and closes it. On failure a file it created is removed again.
bool write_new_file(const std::filesystem::path& file, std::string_view bytes, FlushToDisk flush);

// Moves `source` onto `target` in one step, replacing an existing `target`; readers see either the
// old or the new file, never a mixture. Both lie in the same folder.
bool replace_file(const std::filesystem::path& source, const std::filesystem::path& target,
                  FlushToDisk flush);

// Renames `source` to `target` and fails when `target` exists already.
bool rename_without_replacing(const std::filesystem::path& source,
                              const std::filesystem::path& target);

// Opens `file` for appending (creating it when missing), writes line_break_before_append() of its
// last byte and then `bytes` at its end, and closes it.
bool append_to_file(const std::filesystem::path& file, std::string_view bytes);

// Cuts `file` to length 0 (creating it when missing) and closes it. The file stays the same file,
// not a new one under its name, so this works while another program (a log viewer) holds it open,
// as long as that program shares it for writing (Windows: opened with every sharing mode).
bool empty_file(const std::filesystem::path& file);

// The whole content, or no value when the file cannot be opened or read. Windows: opened with every
// sharing mode, so that a reader never stops a writer from replacing the file.
std::optional<std::string> read_file(const std::filesystem::path& file);

// What goes before an appended record so that it starts on a line of its own: nothing for an
// empty file or one ending in LF, LF after a lone CR, CR LF after anything else. (A crash in the
// middle of an append leaves a last line without its line break.) Portable; used by append_to_file.
std::string_view line_break_before_append(std::optional<char> last_byte);

}  // namespace file_ops
}  // namespace quarn
