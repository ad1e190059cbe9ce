/*
 * Turns a finished digest into 64 lower-case hexadecimal digits; sha256_hex hashes one buffer with
 * a single update.
 */
#include "common/sha256.h"

namespace quarn {

std::string to_hex(const Sha256::Digest& digest) {
    static constexpr char DIGITS[] = "0123456789abcdef";
    std::string out;
    out.reserve(digest.size() * 2);
    for (const std::uint8_t b : digest) {
        // High nibble first: byte 0x3a gives "3" then "a".
        out += DIGITS[b >> 4];
        out += DIGITS[b & 0x0F];
    }
    return out;
}

std::string sha256_hex(std::string_view bytes) {
    Sha256 hash;
    hash.update(bytes);
    return to_hex(hash.finish());
}

}  // namespace quarn
