// The executable's own icon is a committed file, while the tray draws its pictures at run time.
// Both must show the same ship: a change to the drawing or to the ICO writer that leaves the
// committed file behind fails here (regenerate src/app/resources/quarn-tray.ico from the "normal"
// variant with make_icon_image and encode_ico).

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>

#include "shell/ico_writer.h"
#include "shell/icon_files.h"
#include "shell/icon_image.h"

namespace quarn {
namespace {

std::filesystem::path app_icon_path() {
    // QUARN_FIXTURES_DIR is <repo>/tests/fixtures.
    return std::filesystem::path(QUARN_FIXTURES_DIR).parent_path().parent_path() / "src" / "app" /
           "resources" / "quarn-tray.ico";
}

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

const IconVariant& normal_variant() {
    const auto found = std::find_if(ICON_VARIANTS.begin(), ICON_VARIANTS.end(),
                                    [](const IconVariant& v) { return v.key == "normal"; });
    EXPECT_NE(found, ICON_VARIANTS.end());
    return *found;
}

TEST(AppIcon, CommittedFileMatchesTheNormalTrayPicture) {
    const std::filesystem::path path = app_icon_path();
    ASSERT_TRUE(std::filesystem::is_regular_file(path)) << path;
    const std::string committed = read_file(path);

    const IconVariant& normal = normal_variant();
    std::optional<std::string_view> alert;
    if (!normal.alert_colour.empty()) alert = normal.alert_colour;
    const std::string drawn = encode_ico(make_icon_image(normal.body_colour, alert));

    ASSERT_EQ(committed.size(), drawn.size()) << path;
    // The first differing byte tells whether the directory (sizes, offsets) or the pixels moved.
    const auto [left, right] = std::mismatch(committed.begin(), committed.end(), drawn.begin());
    EXPECT_TRUE(left == committed.end())
        << "first difference at byte " << (left - committed.begin()) << " of " << path;
}

}  // namespace
}  // namespace quarn
