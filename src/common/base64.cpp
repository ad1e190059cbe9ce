/*
 * Encodes bytes as Base64 with the standard alphabet and "=" padding. Each full group of three
 * bytes becomes four digits. A last group of one or two bytes becomes two or three digits, padded
 * to four.
 */
#include "common/base64.h"

#include <cstdint>

namespace quarn {
namespace {

constexpr char BASE64_DIGITS[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

}  // namespace

std::string base64_encode(std::string_view bytes) {
    std::string out;
    // The output is four digits per started group of three; e.g. 4 bytes give (4+2)/3*4 = 8.
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const std::uint32_t n = (static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])) << 16) |
                                (static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8) |
                                static_cast<unsigned char>(bytes[i + 2]);
        out += BASE64_DIGITS[(n >> 18) & 63];
        out += BASE64_DIGITS[(n >> 12) & 63];
        out += BASE64_DIGITS[(n >> 6) & 63];
        out += BASE64_DIGITS[n & 63];
    }
    const std::size_t rest = bytes.size() - i;
    if (rest > 0) {
        // Missing bytes count as zero: one leftover byte "M" (0x4D) gives "TQ==", and two leftover
        // bytes give three digits and one "=".
        std::uint32_t n = static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])) << 16;
        if (rest == 2) n |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8;
        out += BASE64_DIGITS[(n >> 18) & 63];
        out += BASE64_DIGITS[(n >> 12) & 63];
        out += rest == 2 ? BASE64_DIGITS[(n >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

}  // namespace quarn
