// The tray pictures, pixel by pixel.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <ostream>
#include <string>
#include <string_view>

#include "common/error.h"
#include "shell/icon_files.h"
#include "shell/icon_image.h"

namespace quarn {

// gtest uses a PrintTo declared in Rgba's namespace when it prints a failed comparison. int{}
// widens each channel so it prints as a number rather than as a character.
inline void PrintTo(const Rgba& c, std::ostream* os) {
    *os << "(" << int{c.r} << ", " << int{c.g} << ", " << int{c.b} << ", " << int{c.a} << ")";
}

namespace {

// CLEAR is what unpainted pixels hold. DARK and GREY match the body colours #101010 and #777777,
// RED and AMBER the two alert colours. STRIPE is the stripe's white at alpha 220, and WHITE is the
// dot's outline.
constexpr Rgba CLEAR{0, 0, 0, 0};
constexpr Rgba DARK{0x10, 0x10, 0x10, 255};
constexpr Rgba GREY{0x77, 0x77, 0x77, 255};
constexpr Rgba RED{0xbb, 0x0f, 0x26, 255};
constexpr Rgba AMBER{0xf5, 0xb7, 0x00, 255};
constexpr Rgba STRIPE{255, 255, 255, 220};
constexpr Rgba WHITE{255, 255, 255, 255};

// The inclusive 21x21 square x 42..62, y 4..24 around the dot's centre (52,14). An alert picture
// may differ from the normal one only in here.
bool in_dot_box(int x, int y) { return x >= 42 && x <= 62 && y >= 4 && y <= 24; }

// Formats "(x,y)" for SCOPED_TRACE, so a failed pixel check names its position.
std::string where(int x, int y) { return "(" + std::to_string(x) + "," + std::to_string(y) + ")"; }

TEST(ParseColour, SixHexDigitsAfterTheNumberSign) {
    EXPECT_EQ(parse_colour("#101010"), (Rgba{0x10, 0x10, 0x10, 255}));
    EXPECT_EQ(parse_colour("#bb0f26"), RED);
    EXPECT_EQ(parse_colour("#F5B700"), AMBER);
    for (const std::string_view bad : {"", "#", "101010", "#10101", "#1010100", "#10101g", " #101010",
                                       "#-10101", "0x101010"}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(parse_colour(bad), std::nullopt);
    }
}

// A colour text that does not parse, in either the body or the alert argument, throws instead of
// drawing with some default.
TEST(MakeIconImage, BadColourTextIsAnErrorNotABlackShip) {
    EXPECT_THROW(make_icon_image("black"), Error);
    EXPECT_THROW(make_icon_image("#101010", "red"), Error);
    try {
        make_icon_image("#12345");
        FAIL() << "no error";
    } catch (const Error& e) {
        // The message must quote the rejected text, so a log line shows which colour was wrong.
        EXPECT_EQ(e.kind(), "ValueError");
        EXPECT_NE(e.message().find("#12345"), std::string::npos) << e.message();
    }
}

// Named pixels of the normal picture: the shapes' corners are painted (pixel-centre coordinates,
// outlines included), their neighbours outside are not, and the stripe is exactly 3 pixels across.
TEST(MakeIconImage, NormalPictureAtNamedPixels) {
    struct Case {
        const char* what;
        int x, y;
        Rgba expected;
    };
    // x and y index the 64x64 picture from its top-left pixel.
    static constexpr Case CASES[] = {
        {"top-left corner", 0, 0, CLEAR},
        {"top-right corner", 63, 0, CLEAR},
        {"bottom-left corner", 0, 63, CLEAR},
        {"bottom-right corner", 63, 63, CLEAR},
        {"roof corner top left", 16, 13, DARK},
        {"left of the roof", 15, 13, CLEAR},
        {"above the roof", 20, 12, CLEAR},
        {"roof corner top right", 36, 13, DARK},
        {"right of the roof", 37, 13, CLEAR},
        {"roof corner bottom left", 10, 21, DARK},
        {"on the roof's right slope", 45, 19, DARK},
        {"right of the roof's slope", 46, 19, CLEAR},
        {"hull corner top left", 5, 21, DARK},
        {"hull corner bottom left", 5, 29, DARK},
        {"left of the hull", 4, 25, CLEAR},
        {"bow tip", 58, 34, DARK},
        {"past the bow", 59, 34, CLEAR},
        {"hull corner bottom right", 48, 43, DARK},
        {"below the hull", 48, 44, CLEAR},
        {"hull corner bottom", 15, 39, DARK},
        {"below the hull's bottom edge", 30, 42, CLEAR},
        {"hull under the stripe", 20, 35, DARK},
        {"stripe centre", 32, 28, STRIPE},
        {"stripe above centre", 32, 27, STRIPE},
        {"stripe below centre", 32, 29, STRIPE},
        {"hull above the stripe", 32, 26, DARK},
        {"hull below the stripe", 32, 30, DARK},
        {"stripe start", 14, 23, STRIPE},
        {"stripe end", 51, 34, STRIPE},
        {"hull before the stripe start", 13, 23, DARK},
        {"hull past the stripe end", 52, 34, DARK},
        {"where the dot would be", 52, 14, CLEAR},
    };
    // With no alert colour there is no dot, so (52,14) stays clear.
    const RgbaCanvas picture = make_icon_image("#101010");
    ASSERT_EQ(picture.width(), 64);
    ASSERT_EQ(picture.height(), 64);
    for (const Case& c : CASES) {
        SCOPED_TRACE(std::string(c.what) + " " + where(c.x, c.y));
        EXPECT_EQ(picture.pixel(c.x, c.y), c.expected);
    }
}

TEST(MakeIconImage, OnlyTheListedColoursAppear) {
    // With a body and an alert colour, five colours are possible: clear, body, stripe, the alert
    // fill and the dot's white outline.
    const RgbaCanvas picture = make_icon_image("#101010", "#bb0f26");
    int stripe = 0;
    for (int y = 0; y < 64; ++y) {
        for (int x = 0; x < 64; ++x) {
            const Rgba p = picture.pixel(x, y);
            SCOPED_TRACE(where(x, y));
            EXPECT_TRUE(p == CLEAR || p == DARK || p == STRIPE || p == RED || p == WHITE);
            if (p == STRIPE) ++stripe;
        }
    }
    // The stripe spans columns 14 to 51 inclusive, which is 38 columns of 3 pixels, so 114 STRIPE
    // pixels in all.
    EXPECT_EQ(stripe, 3 * (51 - 14 + 1));  // 3 pixels across in every column from start to end
}

TEST(MakeIconImage, EveryVariantKeepsStripeCentreAndCorners) {
    // Whatever colours each variant carries, the stripe's centre keeps its colour and the
    // picture's corners stay transparent.
    for (const IconVariant& v : ICON_VARIANTS) {
        SCOPED_TRACE(v.key);
        const RgbaCanvas picture = make_icon_image(v.body_colour, v.alert_colour);
        EXPECT_EQ(picture.pixel(32, 28), STRIPE);
        EXPECT_EQ(picture.pixel(0, 0), CLEAR);
        EXPECT_EQ(picture.pixel(63, 0), CLEAR);
        EXPECT_EQ(picture.pixel(0, 63), CLEAR);
        EXPECT_EQ(picture.pixel(63, 63), CLEAR);
    }
}

TEST(MakeIconImage, PausedDiffersFromNormalOnlyInTheBodyColour) {
    const RgbaCanvas normal = make_icon_image("#101010");
    const RgbaCanvas paused = make_icon_image("#777777");
    int body = 0;
    for (int y = 0; y < 64; ++y) {
        for (int x = 0; x < 64; ++x) {
            SCOPED_TRACE(where(x, y));
            // Only pixels painted in the body colour may change. The stripe and the transparent
            // pixels must match exactly.
            if (normal.pixel(x, y) == DARK) {
                ++body;
                EXPECT_EQ(paused.pixel(x, y), GREY);
            } else {
                EXPECT_EQ(paused.pixel(x, y), normal.pixel(x, y));
            }
        }
    }
    // This lower bound stops the test from passing vacuously if the body were barely drawn.
    EXPECT_GT(body, 600);
}

TEST(MakeIconImage, AlertPicturesDifferFromNormalOnlyInsideTheDotBox) {
    struct Case {
        const char* colour;
        Rgba fill;
    };
    // Each alert colour is drawn over the same normal picture, and every changed pixel is checked
    // against the dot box.
    static constexpr Case CASES[] = {{"#bb0f26", RED}, {"#f5b700", AMBER}};
    const RgbaCanvas normal = make_icon_image("#101010");
    for (const Case& c : CASES) {
        SCOPED_TRACE(c.colour);
        const RgbaCanvas alert = make_icon_image("#101010", c.colour);
        int changed = 0;
        for (int y = 0; y < 64; ++y) {
            for (int x = 0; x < 64; ++x) {
                if (alert.pixel(x, y) == normal.pixel(x, y)) continue;
                ++changed;
                SCOPED_TRACE(where(x, y));
                EXPECT_TRUE(in_dot_box(x, y));
            }
        }
        // Guards against a dot that is missing or tiny, which would also satisfy the box check.
        EXPECT_GT(changed, 300);
        // The dot touches the box's four sides with its white outline, 2 pixels thick, and covers
        // the roof where it overlaps; the box's corners lie outside the circle.
        EXPECT_EQ(alert.pixel(52, 14), c.fill);
        ASSERT_EQ(normal.pixel(48, 21), DARK);
        EXPECT_EQ(alert.pixel(48, 21), c.fill) << "over the roof's corner";
        // These sit 10 and 9 pixels from the centre along the four axes: the outer and inner pixel
        // of the 2-pixel white ring.
        for (const Point p : {Point{42, 14}, Point{43, 14}, Point{62, 14}, Point{61, 14}, Point{52, 4},
                              Point{52, 5}, Point{52, 24}, Point{52, 23}}) {
            SCOPED_TRACE(where(p.x, p.y));
            EXPECT_EQ(alert.pixel(p.x, p.y), WHITE);
        }
        // At 8 pixels from the centre the ring has ended and the fill begins.
        for (const Point p : {Point{44, 14}, Point{60, 14}, Point{52, 6}, Point{52, 22}}) {
            SCOPED_TRACE(where(p.x, p.y));
            EXPECT_EQ(alert.pixel(p.x, p.y), c.fill);
        }
        // The column just left of the box keeps whatever the normal picture has there. The two box
        // corners checked next lie outside the circle and stay transparent.
        EXPECT_EQ(alert.pixel(41, 14), normal.pixel(41, 14));
        EXPECT_EQ(alert.pixel(63, 14), CLEAR);
        EXPECT_EQ(alert.pixel(42, 4), CLEAR);
        EXPECT_EQ(alert.pixel(62, 24), CLEAR);
    }
}

TEST(MakeIconImage, AlertAAndAlertBDifferOnlyInTheDotsFill) {
    const RgbaCanvas a = make_icon_image("#101010", "#bb0f26");
    const RgbaCanvas b = make_icon_image("#101010", "#f5b700");
    for (int y = 0; y < 64; ++y) {
        for (int x = 0; x < 64; ++x) {
            SCOPED_TRACE(where(x, y));
            // A RED pixel can only be dot fill, so changing the alert colour swaps exactly those
            // pixels and nothing else.
            if (a.pixel(x, y) == RED) {
                EXPECT_EQ(b.pixel(x, y), AMBER);
            } else {
                EXPECT_EQ(b.pixel(x, y), a.pixel(x, y));
            }
        }
    }
}

// An empty alert text and an absent one both draw no dot. Whole canvases are compared with ==.
TEST(MakeIconImage, EmptyOrAbsentAlertColourDrawsNoDot) {
    const RgbaCanvas absent = make_icon_image("#101010");
    EXPECT_EQ(make_icon_image("#101010", ""), absent);
    EXPECT_EQ(make_icon_image("#101010", std::nullopt), absent);
    EXPECT_NE(make_icon_image("#101010", "#bb0f26"), absent);
}

// The primitives on their own, where the convention is easiest to see.

TEST(DrawLine, ThreePixelsAcrossTheMinorAxisWithEndsIncluded) {
    struct Case {
        const char* what;
        Point from, to;
        int across_x, across_y;  // direction in which the 3 pixels lie
    };
    static constexpr Case CASES[] = {
        {"horizontal", {2, 5}, {9, 5}, 0, 1},
        {"horizontal reversed", {9, 5}, {2, 5}, 0, 1},
        {"vertical", {5, 2}, {5, 9}, 1, 0},
        {"steep", {4, 1}, {7, 10}, 1, 0},
        {"diagonal", {1, 1}, {10, 10}, 0, 1},
    };
    for (const Case& c : CASES) {
        SCOPED_TRACE(c.what);
        RgbaCanvas canvas(12, 12);
        draw_line(canvas, c.from, c.to, 3, WHITE);
        int painted = 0;
        for (int y = 0; y < 12; ++y) {
            for (int x = 0; x < 12; ++x) painted += canvas.pixel(x, y) == WHITE ? 1 : 0;
        }
        // The pixel count along the major axis, ends included. For "steep", (4,1) to (7,10) gives
        // max(3,9)+1 = 10 pixels, so 30 are painted. The diagonal's tie is taken as horizontal, so
        // its width spreads vertically.
        const int steps = std::max(std::abs(c.to.x - c.from.x), std::abs(c.to.y - c.from.y)) + 1;
        EXPECT_EQ(painted, 3 * steps);
        for (const Point end : {c.from, c.to}) {
            for (int k = -1; k <= 1; ++k) {
                // Each end pixel, plus one neighbour on either side across the minor axis, must be
                // painted, so the thickness is centred on the line.
                EXPECT_EQ(canvas.pixel(end.x + k * c.across_x, end.y + k * c.across_y), WHITE)
                    << where(end.x, end.y) << " offset " << k;
            }
        }
    }
}

TEST(DrawLine, ReplacesWhatLiesUnderneathAndClipsAtTheBorder) {
    RgbaCanvas canvas(8, 8);
    for (int y = 0; y < 8; ++y) {
        for (int x = 0; x < 8; ++x) canvas.set_pixel(x, y, DARK);
    }
    // The line runs far past both sides of an 8-pixel canvas and is clipped without failing. A
    // width of 3 centred on y=0 covers rows -1 to 1, so only rows 0 and 1 change.
    draw_line(canvas, Point{-3, 0}, Point{20, 0}, 3, STRIPE);
    for (int x = 0; x < 8; ++x) {
        SCOPED_TRACE(x);
        // The result equals STRIPE exactly, alpha included, so its 220 alpha replaces DARK rather
        // than blending with it.
        EXPECT_EQ(canvas.pixel(x, 0), STRIPE);
        EXPECT_EQ(canvas.pixel(x, 1), STRIPE);
        EXPECT_EQ(canvas.pixel(x, 2), DARK);
    }
}

TEST(FillPolygon, CornersAndOutlineIncludedEvenOddInside) {
    RgbaCanvas canvas(10, 10);
    static constexpr std::array<Point, 3> TRIANGLE{{{1, 1}, {8, 1}, {1, 8}}};
    fill_polygon(canvas, TRIANGLE, WHITE);
    for (int y = 0; y < 10; ++y) {
        for (int x = 0; x < 10; ++x) {
            SCOPED_TRACE(where(x, y));
            // The hypotenuse is x+y=9, and pixels on it count as inside. For example, (4,5) is
            // filled and (5,5) is not.
            const bool inside = x >= 1 && y >= 1 && x + y <= 9;
            EXPECT_EQ(canvas.pixel(x, y), inside ? WHITE : CLEAR);
        }
    }
}

TEST(DrawEllipse, OddBoxIsFilledToItsSidesWithATwoPixelRing) {
    RgbaCanvas canvas(12, 12);
    // The box spans pixels 0 to 10 whichever corner comes first, so row 11 and column 11 stay
    // untouched.
    draw_ellipse(canvas, Point{10, 10}, Point{0, 0}, RED, WHITE, 2);  // corners in either order
    const std::array<const char*, 12> EXPECTED{{
        // centre (5,5), radius 5.5 reaching the outer edges of pixels 0 and 10; fill radius 3.5
        "...WWWWW....",
        "..WWWWWWW...",
        ".WWWRRRWWW..",
        "WWWRRRRRWWW.",
        "WWRRRRRRRWW.",
        "WWRRRRRRRWW.",
        "WWRRRRRRRWW.",
        "WWWRRRRRWWW.",
        ".WWWRRRWWW..",
        "..WWWWWWW...",
        "...WWWWW....",
        "............",
    }};
    for (int y = 0; y < 12; ++y) {
        std::string row;
        for (int x = 0; x < 12; ++x) {
            const Rgba p = canvas.pixel(x, y);
            // Any other colour shows as '?', so an unexpected colour is visible in the failing
            // row.
            row += p == WHITE ? 'W' : p == RED ? 'R' : p == CLEAR ? '.' : '?';
        }
        // Comparing whole rows as strings prints the drawn row beside the expected one when they
        // differ.
        EXPECT_EQ(row, EXPECTED[static_cast<std::size_t>(y)]) << "row " << y;
    }
}

}  // namespace
}  // namespace quarn
