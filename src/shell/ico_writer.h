#pragma once
// ICO files (the Windows icon file format) holding one square picture at several sizes.
//
// Each size is stored as an uncompressed bitmap entry, the form every Windows icon loader reads:
// a 40-byte BITMAPINFOHEADER with the height doubled (colour rows plus mask rows), the colour rows
// bottom-up as 32-bit BGRA with straight alpha, then the 1-bit mask rows bottom-up, each padded to
// 32 bits, with a 1 for every fully transparent pixel (used only by loaders that ignore alpha).

#include <array>
#include <span>
#include <string>

#include "shell/icon_image.h"

namespace quarn {

// The sizes of a tray icon file, in the order of its entries.
inline constexpr std::array<int, 3> ICO_SIZES{16, 32, 64};

// `picture` (square) scaled down to size × size by a box filter: every target pixel is the mean of
// the whole block of source pixels it covers, with the colour weighted by alpha so that transparent
// pixels do not darken edges; results round halves upwards, and a pixel whose alpha rounds to 0 is
// stored as (0, 0, 0, 0). No sharpening: the small sizes get soft edges where a block straddles a
// shape's border, which reads better at 16 pixels than dropping or keeping whole blocks. `size` must
// divide the picture's size; the full size returns the picture unchanged. Raises quarn::Error
// (kind "ValueError") otherwise.
RgbaCanvas downscale(const RgbaCanvas& picture, int size);

// The bytes of an ICO file with one entry per size, in the order given, each scaled down from
// `picture` by `downscale`. Sizes run from 1 to 256. Raises quarn::Error (kind "ValueError") for an
// empty list, a size out of range or one that does not divide the picture's size.
std::string encode_ico(const RgbaCanvas& picture, std::span<const int> sizes = ICO_SIZES);

}  // namespace quarn
