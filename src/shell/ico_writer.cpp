/*
 * Builds a Windows icon file from one square RGBA picture. encode_ico first checks every requested
 * size. It then writes the icon directory with the offsets that entry_bytes predicts, and then one
 * 32-bit bitmap entry per size in the order given. Each entry is made by downscale, which averages
 * whole blocks of source pixels with colour weighted by alpha. The directory offsets hold only if
 * put_bitmap_entry writes exactly entry_bytes(size) bytes for each size.
 */
#include "shell/ico_writer.h"

#include <cstdint>
#include <string>

#include "common/error.h"

namespace quarn {
namespace {

constexpr std::uint32_t ICONDIR_SIZE = 6;
constexpr std::uint32_t ICONDIRENTRY_SIZE = 16;
constexpr std::uint32_t BITMAPINFOHEADER_SIZE = 40;
// The directory's width and height fields are one byte each, so 256 cannot be stored as itself.
constexpr int MAX_ICO_SIZE = 256;  // the directory stores 256 as 0

void put_u8(std::string& out, std::uint32_t value) { out += static_cast<char>(value & 0xFFu); }

// Little-endian, low byte first: put_u16(out, 0x0102) appends 02 then 01.
void put_u16(std::string& out, std::uint32_t value) {
    put_u8(out, value);
    put_u8(out, value >> 8);
}

void put_u32(std::string& out, std::uint32_t value) {
    put_u16(out, value & 0xFFFFu);
    put_u16(out, value >> 16);
}

// Rounded to the nearest integer, halves upwards.
std::uint64_t divide_rounded(std::uint64_t numerator, std::uint64_t denominator) {
    // Adding half the denominator before dividing rounds halves up: 5/2 gives (10+2)/4 = 3, and
    // 7/2 gives (14+2)/4 = 4.
    return (2 * numerator + denominator) / (2 * denominator);
}

void check_size(const RgbaCanvas& picture, int size) {
    if (picture.width() != picture.height() || picture.width() == 0) {
        throw Error("ValueError", "icon picture must be square, not " + std::to_string(picture.width()) +
                                      " x " + std::to_string(picture.height()));
    }
    if (size < 1 || size > MAX_ICO_SIZE || picture.width() % size != 0) {
        throw Error("ValueError", "icon size " + std::to_string(size) + " does not divide " +
                                      std::to_string(picture.width()) + " or lies outside 1 to 256");
    }
}

// Mask rows are one bit per pixel, padded to whole 4-byte words: size 48 gives (48+31)/32 = 2
// words, so 8 bytes.
std::uint32_t mask_row_bytes(int size) { return static_cast<std::uint32_t>((size + 31) / 32) * 4; }

std::uint32_t entry_bytes(int size) {
    const auto n = static_cast<std::uint32_t>(size);
    // Size 16 gives 40 + 16*16*4 + 16*4 = 1128 bytes.
    return BITMAPINFOHEADER_SIZE + n * n * 4 + n * mask_row_bytes(size);
}

void put_bitmap_entry(std::string& out, const RgbaCanvas& image) {
    const int size = image.width();
    const auto n = static_cast<std::uint32_t>(size);
    put_u32(out, BITMAPINFOHEADER_SIZE);
    put_u32(out, n);      // biWidth
    put_u32(out, 2 * n);  // biHeight: colour rows and mask rows together
    put_u16(out, 1);      // biPlanes
    put_u16(out, 32);     // biBitCount
    put_u32(out, 0);      // biCompression: BI_RGB
    put_u32(out, entry_bytes(size) - BITMAPINFOHEADER_SIZE);  // biSizeImage
    put_u32(out, 0);      // biXPelsPerMeter
    put_u32(out, 0);      // biYPelsPerMeter
    put_u32(out, 0);      // biClrUsed
    put_u32(out, 0);      // biClrImportant
    // Rows go bottom-up and each pixel is written as B, G, R, A.
    for (int y = size - 1; y >= 0; --y) {
        for (int x = 0; x < size; ++x) {
            const Rgba p = image.pixel(x, y);
            put_u8(out, p.b);
            put_u8(out, p.g);
            put_u8(out, p.r);
            put_u8(out, p.a);
        }
    }
    // The AND mask sets a bit only for fully transparent pixels, leftmost pixel in the high bit: x
    // = 9 sets 0x40 in byte 1.
    for (int y = size - 1; y >= 0; --y) {
        std::string row(mask_row_bytes(size), '\0');
        for (int x = 0; x < size; ++x) {
            if (image.pixel(x, y).a == 0) {
                row[static_cast<std::size_t>(x / 8)] |= static_cast<char>(0x80 >> (x % 8));
            }
        }
        out += row;
    }
}

}  // namespace

RgbaCanvas downscale(const RgbaCanvas& picture, int size) {
    check_size(picture, size);
    if (size == picture.width()) return picture;
    // A 256-wide picture at size 32 gives factor 8, so each target pixel averages 64 source
    // pixels.
    const int factor = picture.width() / size;
    const auto count = static_cast<std::uint64_t>(factor) * static_cast<std::uint64_t>(factor);
    RgbaCanvas result(size, size);
    for (int ty = 0; ty < size; ++ty) {
        for (int tx = 0; tx < size; ++tx) {
            std::uint64_t alpha = 0;
            std::uint64_t red = 0;
            std::uint64_t green = 0;
            std::uint64_t blue = 0;
            for (int sy = ty * factor; sy < (ty + 1) * factor; ++sy) {
                for (int sx = tx * factor; sx < (tx + 1) * factor; ++sx) {
                    const Rgba p = picture.pixel(sx, sy);
                    alpha += p.a;
                    // Colour is weighted by alpha and later divided by the alpha sum, not the
                    // pixel count. A fully transparent source pixel therefore adds nothing to the
                    // colour, while still lowering the mean alpha.
                    red += std::uint64_t{p.r} * p.a;
                    green += std::uint64_t{p.g} * p.a;
                    blue += std::uint64_t{p.b} * p.a;
                }
            }
            const std::uint64_t mean_alpha = divide_rounded(alpha, count);
            // A zero mean alpha, which includes a zero alpha sum, skips the step that divides by
            // alpha. For example, an alpha sum of 1 over 4 pixels rounds to (2+4)/8 = 0.
            if (mean_alpha == 0) continue;  // fully transparent: no stray colour in the file
            result.set_pixel(tx, ty,
                             Rgba{static_cast<std::uint8_t>(divide_rounded(red, alpha)),
                                  static_cast<std::uint8_t>(divide_rounded(green, alpha)),
                                  static_cast<std::uint8_t>(divide_rounded(blue, alpha)),
                                  static_cast<std::uint8_t>(mean_alpha)});
        }
    }
    return result;
}

std::string encode_ico(const RgbaCanvas& picture, std::span<const int> sizes) {
    if (sizes.empty()) throw Error("ValueError", "an icon file needs at least one size");
    for (const int size : sizes) check_size(picture, size);

    std::string out;
    put_u16(out, 0);  // reserved
    put_u16(out, 1);  // type: icon
    put_u16(out, static_cast<std::uint32_t>(sizes.size()));
    // Bitmap data begins after the 6-byte header and one 16-byte entry per size: two sizes put the
    // first bitmap at 38.
    auto offset = static_cast<std::uint32_t>(ICONDIR_SIZE + ICONDIRENTRY_SIZE * sizes.size());
    for (const int size : sizes) {
        const auto stored = static_cast<std::uint32_t>(size == MAX_ICO_SIZE ? 0 : size);
        put_u8(out, stored);  // width
        put_u8(out, stored);  // height
        put_u8(out, 0);       // palette colours: none
        put_u8(out, 0);       // reserved
        put_u16(out, 1);      // planes
        put_u16(out, 32);     // bits per pixel
        put_u32(out, entry_bytes(size));
        put_u32(out, offset);
        offset += entry_bytes(size);
    }
    for (const int size : sizes) put_bitmap_entry(out, downscale(picture, size));
    return out;
}

}  // namespace quarn
