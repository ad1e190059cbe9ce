#pragma once
// The tray pictures: a ship seen from the side, drawn at every start on a small RGBA canvas.
//
// Rasterization: integer coordinates name pixel centres, so pixel (x, y) is the unit square
// centred on (x, y), origin top-left, y downwards. Every shape is hard-edged (a pixel is either
// painted or left alone) and replaces the pixels it paints; nothing is blended.
//   Polygon: a pixel is painted when its centre lies inside the polygon or on its outline
//     (even-odd rule, outline included), so the corner points themselves are painted.
//   Line of width w: walking along its longer axis from one end point to the other (both
//     included), each step paints w pixels across the shorter axis, centred on the ideal line's
//     position there rounded half up. A 3-wide line is thus exactly 3 pixels across in every
//     column (or row) and ends flat at its end points.
//   Ellipse: the box with corners a and b covers the pixels from a to b inclusive, and the ellipse
//     touches the outer edges of that box. A pixel belongs to it when its centre lies inside or on
//     the ellipse; the outline of width t is the part outside the ellipse shrunk by t on each side.
// All of this is decided in integer arithmetic, so the pictures are the same on every platform.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace quarn {

inline constexpr int ICON_IMAGE_SIZE = 64;

// Straight (not premultiplied) alpha; the default value is fully transparent.
struct Rgba {
    std::uint8_t r = 0;
    std::uint8_t g = 0;
    std::uint8_t b = 0;
    std::uint8_t a = 0;
    friend bool operator==(const Rgba&, const Rgba&) = default;
};

struct Point {
    int x = 0;
    int y = 0;
};

// A width × height picture, every pixel transparent at first. Pixels outside the canvas are
// ignored when written and read as transparent, so shapes may reach past the border.
class RgbaCanvas {
public:
    RgbaCanvas(int width, int height);

    int width() const noexcept { return width_; }
    int height() const noexcept { return height_; }
    bool contains(int x, int y) const noexcept {
        return x >= 0 && y >= 0 && x < width_ && y < height_;
    }
    Rgba pixel(int x, int y) const noexcept;
    void set_pixel(int x, int y, Rgba colour) noexcept;

    friend bool operator==(const RgbaCanvas&, const RgbaCanvas&) = default;

private:
    int width_;
    int height_;
    std::vector<Rgba> pixels_;  // row by row from the top
};

// "#rrggbb" (hex digits in either case) as an opaque colour; no value for any other text.
std::optional<Rgba> parse_colour(std::string_view text);

void fill_polygon(RgbaCanvas& canvas, std::span<const Point> corners, Rgba colour);
void draw_line(RgbaCanvas& canvas, Point from, Point to, int width, Rgba colour);
// A filled ellipse in the box with the corners `a` and `b`, with an outline `outline_width` pixels
// wide lying inside the box.
void draw_ellipse(RgbaCanvas& canvas, Point a, Point b, Rgba fill, Rgba outline, int outline_width);

// The 64 × 64 ship in `body_colour` ("#rrggbb"), with the alert dot in `alert_colour` at the top
// right when one is given and not empty. Raises quarn::Error (kind "ValueError") for colour text
// that is not "#rrggbb".
RgbaCanvas make_icon_image(std::string_view body_colour,
                           std::optional<std::string_view> alert_colour = std::nullopt);

}  // namespace quarn
