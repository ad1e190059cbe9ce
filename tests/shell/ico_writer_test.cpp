// ICO files parsed back byte by byte, and the box filter behind their smaller entries.

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "common/error.h"
#include "shell/ico_writer.h"
#include "shell/icon_image.h"

namespace quarn {

// gtest finds this overload through Rgba's namespace and uses it to print colours in failure
// messages. The channels are widened to int so that single bytes print as numbers, not as
// characters.
inline void PrintTo(const Rgba& c, std::ostream* os) {
    *os << "(" << int{c.r} << ", " << int{c.g} << ", " << int{c.b} << ", " << int{c.a} << ")";
}

namespace {

// bytes.at checks the range, so reading past the end of a short file throws std::out_of_range
// instead of reading past the buffer.
std::uint32_t u8_at(const std::string& bytes, std::size_t at) {
    return static_cast<unsigned char>(bytes.at(at));
}
std::uint32_t u16_at(const std::string& bytes, std::size_t at) {
    // Little-endian: the byte at `at` is the low one, and u32_at builds on this the same way.
    return u8_at(bytes, at) | u8_at(bytes, at + 1) << 8;
}
std::uint32_t u32_at(const std::string& bytes, std::size_t at) {
    return u16_at(bytes, at) | u16_at(bytes, at + 2) << 16;
}

struct DirectoryEntry {
    std::uint32_t width, height, colours, reserved, planes, bit_count, bytes, offset;
};

// Reads the 6-byte header, then one 16-byte directory entry per image; the image count at offset 4
// is read again on each pass of the loop.
std::vector<DirectoryEntry> read_directory(const std::string& ico) {
    EXPECT_EQ(u16_at(ico, 0), 0u) << "reserved";
    EXPECT_EQ(u16_at(ico, 2), 1u) << "type icon";
    std::vector<DirectoryEntry> entries;
    for (std::uint32_t i = 0; i < u16_at(ico, 4); ++i) {
        const std::size_t at = 6 + 16 * i;
        entries.push_back({u8_at(ico, at), u8_at(ico, at + 1), u8_at(ico, at + 2), u8_at(ico, at + 3),
                           u16_at(ico, at + 4), u16_at(ico, at + 6), u32_at(ico, at + 8),
                           u32_at(ico, at + 12)});
    }
    return entries;
}

// Each mask row holds one bit per pixel, padded to a whole 32-bit word: 2, 16 or 32 pixels take 4
// bytes, and 64 pixels take 8.
std::size_t mask_row_bytes(int size) { return static_cast<std::size_t>((size + 31) / 32 * 4); }

// The colour rows of a bitmap entry at `offset`, turned back into a top-down RGBA picture.
RgbaCanvas decode_colours(const std::string& ico, std::size_t offset, int size) {
    RgbaCanvas image(size, size);
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            // Skips the 40-byte bitmap header. Rows are stored bottom-up, so picture row y is
            // stored row size-1-y, and each pixel takes 4 bytes in blue, green, red, alpha order.
            const std::size_t at = offset + 40 + (static_cast<std::size_t>(size - 1 - y) * size + x) * 4;
            image.set_pixel(x, y,
                            Rgba{static_cast<std::uint8_t>(u8_at(ico, at + 2)),
                                 static_cast<std::uint8_t>(u8_at(ico, at + 1)),
                                 static_cast<std::uint8_t>(u8_at(ico, at)),
                                 static_cast<std::uint8_t>(u8_at(ico, at + 3))});
        }
    }
    return image;
}

// The mask bit of pixel (x, y), counted from the top, of a bitmap entry at `offset`.
bool mask_bit(const std::string& ico, std::size_t offset, int size, int x, int y) {
    // The mask rows follow the colour rows, which take size × size × 4 bytes.
    const std::size_t rows_start = offset + 40 + static_cast<std::size_t>(size) * size * 4;
    const std::size_t row = rows_start + static_cast<std::size_t>(size - 1 - y) * mask_row_bytes(size);
    // Bits run from the most significant one: x = 0 is the top bit of the first byte, and x = 9 is
    // bit 6 (0x40) of the second byte.
    return (u8_at(ico, row + static_cast<std::size_t>(x / 8)) >> (7 - x % 8) & 1u) != 0;
}

TEST(EncodeIco, DirectoryListsSixteenThirtyTwoAndSixtyFourBackToBack) {
    const std::string ico = encode_ico(make_icon_image("#101010", "#bb0f26"));
    const std::vector<DirectoryEntry> entries = read_directory(ico);
    ASSERT_EQ(entries.size(), 3u);
    // The first image starts after the 6-byte header and three 16-byte entries, at byte 54.
    std::uint32_t offset = 6 + 3 * 16;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const DirectoryEntry& e = entries[i];
        const int size = ICO_SIZES[i];
        SCOPED_TRACE(size);
        const auto n = static_cast<std::uint32_t>(size);
        EXPECT_EQ(e.width, n);
        EXPECT_EQ(e.height, n);
        EXPECT_EQ(e.colours, 0u);
        EXPECT_EQ(e.reserved, 0u);
        EXPECT_EQ(e.planes, 1u);
        EXPECT_EQ(e.bit_count, 32u);
        // For example, 16 pixels give 40 + 1024 + 16 × 4 = 1128 bytes.
        EXPECT_EQ(e.bytes, 40 + n * n * 4 + n * mask_row_bytes(size));
        EXPECT_EQ(e.offset, offset);
        // Images follow each other without gaps, so each offset is the previous offset plus the
        // previous size.
        offset += e.bytes;
    }
    EXPECT_EQ(ico.size(), offset) << "nothing after the last entry";
}

TEST(EncodeIco, EveryEntryHasADoubleHeightBitmapHeader) {
    const std::string ico = encode_ico(make_icon_image("#101010"));
    for (const DirectoryEntry& e : read_directory(ico)) {
        SCOPED_TRACE(e.width);
        const std::size_t at = e.offset;
        EXPECT_EQ(u32_at(ico, at), 40u) << "biSize";
        EXPECT_EQ(u32_at(ico, at + 4), e.width) << "biWidth";
        // An icon's bitmap header counts colour rows and mask rows together, so its height is
        // twice the width.
        EXPECT_EQ(u32_at(ico, at + 8), 2 * e.height) << "biHeight: colour and mask rows";
        EXPECT_EQ(u16_at(ico, at + 12), 1u) << "biPlanes";
        EXPECT_EQ(u16_at(ico, at + 14), 32u) << "biBitCount";
        EXPECT_EQ(u32_at(ico, at + 16), 0u) << "biCompression BI_RGB";
        // Counts everything after the header: the colour rows plus the mask rows.
        EXPECT_EQ(u32_at(ico, at + 20), e.bytes - 40) << "biSizeImage";
        for (std::size_t field = 24; field < 40; field += 4) EXPECT_EQ(u32_at(ico, at + field), 0u);
    }
}

// A picture whose rows and channels all differ shows the row order and the byte order at once.
TEST(EncodeIco, ColourRowsAreBottomUpBgraWithStraightAlpha) {
    RgbaCanvas picture(2, 2);
    picture.set_pixel(0, 0, Rgba{1, 2, 3, 4});
    picture.set_pixel(1, 0, Rgba{5, 6, 7, 8});
    picture.set_pixel(0, 1, Rgba{9, 10, 11, 255});
    const std::array<int, 1> sizes{2};
    const std::string ico = encode_ico(picture, sizes);
    // With one size there is one directory entry, so the pixels start after 6 + 16 + 40 bytes.
    const std::string pixels = ico.substr(6 + 16 + 40, 16);
    // The first stored row is picture row 1: pixel (0,1) with red and blue swapped, then the unset
    // (1,1) as four zeros, then row 0. Low alphas such as 4 and 8 are kept and the colour is not
    // multiplied by them.
    EXPECT_EQ(pixels, std::string("\x0b\x0a\x09\xff"
                                  "\x00\x00\x00\x00"
                                  "\x03\x02\x01\x04"
                                  "\x07\x06\x05\x08",
                                  16));
    // Mask: bottom row first, 32-bit rows, 1 only for the one fully transparent pixel (1,1).
    EXPECT_EQ(ico.substr(6 + 16 + 40 + 16), std::string("\x40\x00\x00\x00\x00\x00\x00\x00", 8));
}

TEST(EncodeIco, EntriesHoldThePictureAndItsBoxFilteredReductions) {
    const RgbaCanvas picture = make_icon_image("#101010", "#f5b700");
    const std::string ico = encode_ico(picture);
    const std::vector<DirectoryEntry> entries = read_directory(ico);
    ASSERT_EQ(entries.size(), 3u);
    for (const DirectoryEntry& e : entries) {
        SCOPED_TRACE(e.width);
        const int size = static_cast<int>(e.width);
        // The 64-pixel entry is the picture itself; the smaller ones are its reductions.
        const RgbaCanvas expected = size == 64 ? picture : downscale(picture, size);
        EXPECT_TRUE(decode_colours(ico, e.offset, size) == expected);
        for (int y = 0; y < size; ++y) {
            for (int x = 0; x < size; ++x) {
                // A mask bit is set exactly where the expected alpha is zero. ASSERT leaves the
                // test at the first wrong pixel, so one bad entry does not flood the output.
                ASSERT_EQ(mask_bit(ico, e.offset, size, x, y), expected.pixel(x, y).a == 0)
                    << "(" << x << "," << y << ")";
            }
        }
        // The padding of the 16-pixel mask rows stays clear.
        if (size == 16) {
            // Each 16-pixel mask row is 4 bytes, and only the first two of them carry pixel bits.
            const std::size_t rows_start = e.offset + 40 + 16 * 16 * 4;
            for (std::size_t row = 0; row < 16; ++row) {
                EXPECT_EQ(u16_at(ico, rows_start + row * 4 + 2), 0u) << "row " << row;
            }
        }
    }
}

TEST(EncodeIco, TwoHundredFiftySixIsStoredAsZero) {
    const std::array<int, 1> sizes{256};
    const std::string ico = encode_ico(RgbaCanvas(256, 256), sizes);
    const std::vector<DirectoryEntry> entries = read_directory(ico);
    ASSERT_EQ(entries.size(), 1u);
    // A directory byte cannot hold 256, so width and height read as 0, while the bitmap header
    // carries the real width.
    EXPECT_EQ(entries[0].width, 0u);
    EXPECT_EQ(entries[0].height, 0u);
    EXPECT_EQ(u32_at(ico, entries[0].offset + 4), 256u);
}

TEST(EncodeIco, SizesThatDoNotFitThePictureAreErrors) {
    struct Case {
        const char* what;
        int width, height;
        std::vector<int> sizes;
    };
    const Case cases[] = {
        {"no sizes", 64, 64, {}},
        {"zero", 64, 64, {16, 0}},
        {"negative", 64, 64, {-16}},
        {"not a divisor", 64, 64, {16, 24}},
        {"larger than the picture", 64, 64, {128}},
        {"above 256", 512, 512, {512}},
        {"not square", 64, 32, {16}},
        {"empty picture", 0, 0, {16}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Only Error is caught. Any other exception escapes and fails the test too, and a call
        // that throws nothing is reported by ADD_FAILURE.
        try {
            encode_ico(RgbaCanvas(c.width, c.height), c.sizes);
            ADD_FAILURE() << "no error";
        } catch (const Error& e) {
            EXPECT_EQ(e.kind(), "ValueError");
        }
    }
}

TEST(Downscale, AveragesBlocksWithColourWeightedByAlpha) {
    constexpr Rgba CLEAR{0, 0, 0, 0};
    struct Case {
        const char* what;
        std::array<Rgba, 4> block;  // the 2 × 2 source pixels
        Rgba expected;
    };
    // Worked numbers: "half covered" gives alpha 510 / 4 = 127.5, which rounds to 128, and the red
    // stays 255. "stripe" gives alpha (440 + 510) / 4 = 237.5, rounded to 238, and colour (255×440
    // + 16×510) / 950 ≈ 127. "weights by alpha" gives alpha 340 / 4 = 85, red 255×255/340 ≈ 191
    // and blue 255×85/340 ≈ 64. An alpha of 1 averages to 0.25 and ends fully clear.
    static constexpr Case CASES[] = {
        {"all clear", {CLEAR, CLEAR, CLEAR, CLEAR}, CLEAR},
        {"all opaque", {{{16, 16, 16, 255}, {16, 16, 16, 255}, {16, 16, 16, 255}, {16, 16, 16, 255}}},
         {16, 16, 16, 255}},
        {"half covered keeps the colour, not darkened by the clear half",
         {{{255, 0, 0, 255}, CLEAR, {255, 0, 0, 255}, CLEAR}}, {255, 0, 0, 128}},
        {"stripe over body", {{{255, 255, 255, 220}, {255, 255, 255, 220}, {16, 16, 16, 255},
                               {16, 16, 16, 255}}},
         {127, 127, 127, 238}},
        {"weights by alpha", {{{255, 0, 0, 255}, {0, 0, 255, 85}, CLEAR, CLEAR}}, {191, 0, 64, 85}},
        {"too faint to keep", {{{200, 100, 50, 1}, CLEAR, CLEAR, CLEAR}}, CLEAR},
    };
    for (const Case& c : CASES) {
        SCOPED_TRACE(c.what);
        // The block sits at source columns 2..3 and rows 0..1, so halving the 4 × 4 picture puts
        // it at (1,0). The other three results must stay clear, which shows that blocks do not
        // bleed into each other.
        RgbaCanvas picture(4, 4);
        picture.set_pixel(2, 0, c.block[0]);
        picture.set_pixel(3, 0, c.block[1]);
        picture.set_pixel(2, 1, c.block[2]);
        picture.set_pixel(3, 1, c.block[3]);
        const RgbaCanvas small = downscale(picture, 2);
        EXPECT_EQ(small.pixel(1, 0), c.expected);
        EXPECT_EQ(small.pixel(0, 0), CLEAR);
        EXPECT_EQ(small.pixel(0, 1), CLEAR);
        EXPECT_EQ(small.pixel(1, 1), CLEAR);
    }
}

TEST(Downscale, TheTrayPictureAtSixteenAndThirtyTwo) {
    const RgbaCanvas picture = make_icon_image("#101010");
    const RgbaCanvas medium = downscale(picture, 32);
    const RgbaCanvas small = downscale(picture, 16);
    // The corners of both sizes are fully transparent, colour included.
    EXPECT_EQ(medium.pixel(0, 0), (Rgba{0, 0, 0, 0}));
    EXPECT_EQ(small.pixel(15, 15), (Rgba{0, 0, 0, 0}));
    // (16,14) covers source pixels 32..33 × 28..29, all stripe; (10,17) covers plain hull.
    EXPECT_EQ(medium.pixel(16, 14), (Rgba{255, 255, 255, 220}));
    EXPECT_EQ(medium.pixel(10, 17), (Rgba{16, 16, 16, 255}));
    // Downscaling to the picture's own size returns it unchanged, which is why the 64-pixel entry
    // can be the picture itself.
    EXPECT_EQ(downscale(picture, 64), picture);
}

}  // namespace
}  // namespace quarn
