#include "shell/icon_image.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "common/error.h"

namespace quarn {
namespace {

using Wide = std::int64_t;

// floor(n / d) for d > 0, also for negative n (shapes may start left of or above the canvas).
Wide floor_div(Wide n, Wide d) {
    const Wide q = n / d;
    return (n % d != 0 && n < 0) ? q - 1 : q;
}

// n / d rounded to the nearest integer, halves upwards; d > 0.
Wide round_half_up(Wide n, Wide d) { return floor_div(2 * n + d, 2 * d); }

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool on_segment(Point a, Point b, Point p) {
    const Wide cross = Wide{b.x - a.x} * (p.y - a.y) - Wide{b.y - a.y} * (p.x - a.x);
    return cross == 0 && p.x >= std::min(a.x, b.x) && p.x <= std::max(a.x, b.x) &&
           p.y >= std::min(a.y, b.y) && p.y <= std::max(a.y, b.y);
}

bool polygon_covers(std::span<const Point> corners, Point p) {
    bool inside = false;
    for (std::size_t i = 0; i < corners.size(); ++i) {
        const Point a = corners[i];
        const Point b = corners[(i + 1) % corners.size()];
        if (on_segment(a, b, p)) return true;
        // Half-open in y, so that a ray through a corner counts that corner once.
        if ((a.y > p.y) != (b.y > p.y)) {
            // Is p left of the point where the edge crosses p's row? Cross-multiplied to stay exact.
            const Wide left = Wide{p.x - a.x} * (b.y - a.y);
            const Wide right = Wide{p.y - a.y} * (b.x - a.x);
            if (b.y > a.y ? left < right : left > right) inside = !inside;
        }
    }
    return inside;
}

// Whether the pixel centre at doubled offset (x2, y2) from the centre lies in the ellipse whose
// doubled semi-axes are a2 and b2 (doubling keeps the half-pixel centres of even boxes integral).
bool in_ellipse(Wide x2, Wide y2, Wide a2, Wide b2) {
    if (a2 <= 0 || b2 <= 0) return false;
    return x2 * x2 * b2 * b2 + y2 * y2 * a2 * a2 <= a2 * a2 * b2 * b2;
}

Rgba colour_or_raise(std::string_view text) {
    const std::optional<Rgba> colour = parse_colour(text);
    if (!colour) {
        throw Error("ValueError", "colour must be written #rrggbb: \"" + std::string(text) + "\"");
    }
    return *colour;
}

}  // namespace

RgbaCanvas::RgbaCanvas(int width, int height)
    : width_(std::max(width, 0)),
      height_(std::max(height, 0)),
      pixels_(static_cast<std::size_t>(width_) * static_cast<std::size_t>(height_)) {}

Rgba RgbaCanvas::pixel(int x, int y) const noexcept {
    if (!contains(x, y)) return Rgba{};
    return pixels_[static_cast<std::size_t>(y) * static_cast<std::size_t>(width_) +
                   static_cast<std::size_t>(x)];
}

void RgbaCanvas::set_pixel(int x, int y, Rgba colour) noexcept {
    if (!contains(x, y)) return;
    pixels_[static_cast<std::size_t>(y) * static_cast<std::size_t>(width_) +
            static_cast<std::size_t>(x)] = colour;
}

std::optional<Rgba> parse_colour(std::string_view text) {
    if (text.size() != 7 || text[0] != '#') return std::nullopt;
    std::array<std::uint8_t, 3> channels{};
    for (std::size_t i = 0; i < 3; ++i) {
        const int high = hex_value(text[1 + 2 * i]);
        const int low = hex_value(text[2 + 2 * i]);
        if (high < 0 || low < 0) return std::nullopt;
        channels[i] = static_cast<std::uint8_t>(high * 16 + low);
    }
    return Rgba{channels[0], channels[1], channels[2], 255};
}

void fill_polygon(RgbaCanvas& canvas, std::span<const Point> corners, Rgba colour) {
    if (corners.empty()) return;
    const auto [min_x, max_x] = std::minmax_element(
        corners.begin(), corners.end(), [](Point l, Point r) { return l.x < r.x; });
    const auto [min_y, max_y] = std::minmax_element(
        corners.begin(), corners.end(), [](Point l, Point r) { return l.y < r.y; });
    const int x0 = std::max(min_x->x, 0);
    const int x1 = std::min(max_x->x, canvas.width() - 1);
    const int y0 = std::max(min_y->y, 0);
    const int y1 = std::min(max_y->y, canvas.height() - 1);
    for (int y = y0; y <= y1; ++y) {
        for (int x = x0; x <= x1; ++x) {
            if (polygon_covers(corners, Point{x, y})) canvas.set_pixel(x, y, colour);
        }
    }
}

void draw_line(RgbaCanvas& canvas, Point from, Point to, int width, Rgba colour) {
    if (width < 1) return;
    // Pixels across the line on either side of its centre pixel; an even width leans down/right.
    const int before = (width - 1) / 2;
    const int after = width / 2;
    const bool x_major = std::abs(to.x - from.x) >= std::abs(to.y - from.y);
    // Walk along the major axis in increasing order; `major`/`minor` name the axes of that walk.
    Point start = from;
    Point end = to;
    if (x_major ? end.x < start.x : end.y < start.y) std::swap(start, end);
    const int major_start = x_major ? start.x : start.y;
    const int major_end = x_major ? end.x : end.y;
    const int minor_start = x_major ? start.y : start.x;
    const Wide major_span = major_end - major_start;
    const Wide minor_span = x_major ? Wide{end.y} - start.y : Wide{end.x} - start.x;
    const Wide minor_extent = x_major ? canvas.height() : canvas.width();
    for (int major = major_start; major <= major_end; ++major) {
        const Wide centre =
            major_span == 0 ? minor_start
                            : minor_start + round_half_up(minor_span * (major - major_start), major_span);
        for (Wide minor = centre - before; minor <= centre + after; ++minor) {
            if (minor < 0 || minor >= minor_extent) continue;
            const int m = static_cast<int>(minor);
            if (x_major) {
                canvas.set_pixel(major, m, colour);
            } else {
                canvas.set_pixel(m, major, colour);
            }
        }
    }
}

void draw_ellipse(RgbaCanvas& canvas, Point a, Point b, Rgba fill, Rgba outline, int outline_width) {
    const int x0 = std::min(a.x, b.x);
    const int x1 = std::max(a.x, b.x);
    const int y0 = std::min(a.y, b.y);
    const int y1 = std::max(a.y, b.y);
    // Doubled: the box reaches half a pixel beyond the centres of its corner pixels.
    const Wide a2 = Wide{x1} - x0 + 1;
    const Wide b2 = Wide{y1} - y0 + 1;
    const Wide centre_x2 = Wide{x0} + x1;
    const Wide centre_y2 = Wide{y0} + y1;
    const Wide inset2 = 2 * Wide{std::max(outline_width, 0)};
    for (int y = std::max(y0, 0); y <= std::min(y1, canvas.height() - 1); ++y) {
        for (int x = std::max(x0, 0); x <= std::min(x1, canvas.width() - 1); ++x) {
            const Wide dx2 = 2 * Wide{x} - centre_x2;
            const Wide dy2 = 2 * Wide{y} - centre_y2;
            if (!in_ellipse(dx2, dy2, a2, b2)) continue;
            canvas.set_pixel(x, y, in_ellipse(dx2, dy2, a2 - inset2, b2 - inset2) ? fill : outline);
        }
    }
}

RgbaCanvas make_icon_image(std::string_view body_colour, std::optional<std::string_view> alert_colour) {
    static constexpr std::array<Point, 4> ROOF{{{16, 13}, {36, 13}, {48, 21}, {10, 21}}};
    static constexpr std::array<Point, 6> HULL{
        {{5, 21}, {42, 21}, {58, 34}, {48, 43}, {15, 39}, {5, 29}}};
    static constexpr Rgba STRIPE{255, 255, 255, 220};
    static constexpr Rgba DOT_OUTLINE{255, 255, 255, 255};

    const Rgba body = colour_or_raise(body_colour);
    // Checked before drawing so that a bad alert colour fails the same way as a bad body colour.
    std::optional<Rgba> alert;
    if (alert_colour && !alert_colour->empty()) alert = colour_or_raise(*alert_colour);

    RgbaCanvas canvas(ICON_IMAGE_SIZE, ICON_IMAGE_SIZE);
    fill_polygon(canvas, ROOF, body);
    fill_polygon(canvas, HULL, body);
    draw_line(canvas, Point{14, 23}, Point{51, 34}, 3, STRIPE);
    if (alert) draw_ellipse(canvas, Point{42, 4}, Point{62, 24}, *alert, DOT_OUTLINE, 2);
    return canvas;
}

}  // namespace quarn
