#include "update/file_sha256.h"

#include <fstream>
#include <memory>
#include <system_error>

#include "common/error.h"
#include "common/sha256.h"
#include "storage/paths.h"

namespace quarn {
namespace {

[[noreturn]] void cannot_read(const std::filesystem::path& file, const char* what) {
    throw Error("FileSystemError", "Datei " + path_to_utf8(file) + " " + what);
}

}  // namespace

std::string file_sha256(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        // std::ifstream says nothing about why; the most common reason is worth naming.
        std::error_code ec;
        if (!std::filesystem::exists(file, ec) && !ec) cannot_read(file, "nicht gefunden");
        cannot_read(file, "konnte nicht ge\xC3\xB6" "ffnet werden");
    }
    Sha256 hash;
    // On the heap: a piece is far too large for a stack, and setup programs are tens of megabytes.
    const auto piece = std::make_unique<char[]>(FILE_HASH_PIECE_BYTES);
    for (;;) {
        in.read(piece.get(), static_cast<std::streamsize>(FILE_HASH_PIECE_BYTES));
        const std::streamsize got = in.gcount();
        if (got > 0) hash.update(piece.get(), static_cast<std::size_t>(got));
        if (in.bad()) cannot_read(file, "konnte nicht vollst\xC3\xA4ndig gelesen werden");
        if (!in) break;  // end of file: the last piece was short
    }
    std::string hex = to_hex(hash.finish());
    for (char& c : hex) c = static_cast<char>(c >= 'a' && c <= 'f' ? c - 'a' + 'A' : c);
    return hex;
}

}  // namespace quarn
