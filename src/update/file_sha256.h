#pragma once
// The checksum of a file on disk, read in pieces so that no file is ever held in memory whole: the
// info window shows the running program's, and a downloaded setup program is checked against the
// one its manifest names.

#include <cstddef>
#include <filesystem>
#include <string>

namespace quarn {

inline constexpr std::size_t FILE_HASH_PIECE_BYTES = 1048576;

// The SHA-256 digest of the file's bytes as 64 upper-case hexadecimal digits, read from start to end
// in pieces of FILE_HASH_PIECE_BYTES. Raises quarn::Error (kind "FileSystemError", a one-line
// German message naming the file) when the file cannot be opened or read. Any thread.
std::string file_sha256(const std::filesystem::path& file);

}  // namespace quarn
