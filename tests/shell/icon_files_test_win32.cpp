// The written icon files as the Windows icon loader reads them (run under Wine).

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "shell/ico_writer.h"
#include "shell/icon_files.h"
#include "shell/icon_image.h"
#include "storage/data_folder_fixture.h"
#include "storage/paths.h"

namespace quarn {
namespace {

class IconFilesWin32Test : public ::testing::Test {
protected:
    testing::TestFolders folders_;
};

// The colour bitmap of an icon as top-down BGRA words, or empty when it cannot be read.
std::vector<std::uint32_t> icon_pixels(HICON icon, int size) {
    // GetIconInfo hands back bitmaps that the caller must delete; both are freed below, whatever
    // the outcome.
    ICONINFO info{};
    if (!GetIconInfo(icon, &info)) return {};
    std::vector<std::uint32_t> pixels(static_cast<std::size_t>(size) * size);
    BITMAP bitmap{};
    // A colour bitmap of another size means the loader did not give the requested size, and that
    // case is treated as unreadable.
    bool ok = info.hbmColor != nullptr && GetObjectW(info.hbmColor, sizeof bitmap, &bitmap) != 0 &&
              bitmap.bmWidth == size && bitmap.bmHeight == size;
    if (ok) {
        BITMAPINFO header{};
        header.bmiHeader.biSize = sizeof header.bmiHeader;
        header.bmiHeader.biWidth = size;
        header.bmiHeader.biHeight = -size;  // top-down
        header.bmiHeader.biPlanes = 1;
        // 32 bits per pixel give one word per pixel, with alpha in the top byte.
        header.bmiHeader.biBitCount = 32;
        header.bmiHeader.biCompression = BI_RGB;
        HDC screen = GetDC(nullptr);
        // GetDIBits returns the number of rows it copied, so anything short of all rows counts as
        // a failure.
        ok = GetDIBits(screen, info.hbmColor, 0, static_cast<UINT>(size), pixels.data(), &header,
                       DIB_RGB_COLORS) == size;
        ReleaseDC(nullptr, screen);
    }
    if (info.hbmColor) DeleteObject(info.hbmColor);
    if (info.hbmMask) DeleteObject(info.hbmMask);
    // An empty vector lets callers catch every failure with a single size check.
    return ok ? pixels : std::vector<std::uint32_t>{};
}

TEST_F(IconFilesWin32Test, LoaderReadsEveryVariantAtEverySize) {
    for (const IconVariant& v : ICON_VARIANTS) {
        SCOPED_TRACE(v.key);
        const std::optional<std::filesystem::path> file =
            ensure_icon_file(v.file_name, v.body_colour, v.alert_colour);
        ASSERT_EQ(file, folders_.data_dir() / path_from_utf8(v.file_name));
        const RgbaCanvas picture = make_icon_image(v.body_colour, v.alert_colour);
        for (const int size : ICO_SIZES) {
            SCOPED_TRACE(size);
            HICON icon = static_cast<HICON>(
                LoadImageW(nullptr, file->c_str(), IMAGE_ICON, size, size, LR_LOADFROMFILE));
            ASSERT_NE(icon, nullptr) << "error " << GetLastError();
            const std::vector<std::uint32_t> pixels = icon_pixels(icon, size);
            DestroyIcon(icon);
            ASSERT_EQ(pixels.size(), static_cast<std::size_t>(size) * size);
            // The loader took the entry of this size as it is, not a rescaled neighbour: every
            // alpha value matches.
            const RgbaCanvas expected = downscale(picture, size);
            int mismatches = 0;
            for (int y = 0; y < size; ++y) {
                for (int x = 0; x < size; ++x) {
                    // The top byte of each word is alpha.
                    const auto alpha = pixels[static_cast<std::size_t>(y * size + x)] >> 24;
                    // Only the first five mismatches are reported one by one, but the count covers
                    // all of them.
                    if (alpha != expected.pixel(x, y).a && ++mismatches <= 5) {
                        ADD_FAILURE() << "alpha at (" << x << "," << y << ") is " << alpha
                                      << ", expected " << int{expected.pixel(x, y).a};
                    }
                }
            }
            EXPECT_EQ(mismatches, 0);
        }
    }
}

TEST_F(IconFilesWin32Test, ThirtyTwoPixelIconShowsStripeHullAndClearCorner) {
    const IconVariant& normal = ICON_VARIANTS[0];
    const auto file = ensure_icon_file(normal.file_name, normal.body_colour, normal.alert_colour);
    ASSERT_TRUE(file);
    HICON icon = static_cast<HICON>(LoadImageW(nullptr, file->c_str(), IMAGE_ICON, 32, 32, LR_LOADFROMFILE));
    ASSERT_NE(icon, nullptr) << "error " << GetLastError();
    const std::vector<std::uint32_t> pixels = icon_pixels(icon, 32);
    DestroyIcon(icon);
    ASSERT_EQ(pixels.size(), 32u * 32u);
    const auto at = [&](int x, int y) { return pixels[static_cast<std::size_t>(y * 32 + x)]; };
    // The whole word is zero, so both alpha and colour are clear.
    EXPECT_EQ(at(0, 0), 0u) << "corner fully transparent";
    EXPECT_EQ(at(31, 31), 0u);
    EXPECT_EQ(at(16, 14) >> 24, 220u) << "stripe, from source pixels 32..33 x 28..29";
    // The body colour has three equal channels, so the word reads the same in BGRA and RGBA order.
    EXPECT_EQ(at(10, 17), 0xFF101010u) << "hull: opaque body colour (BGRA word)";
}

TEST_F(IconFilesWin32Test, BlockedDataFolderWritesIntoTheProgramFolder) {
    folders_.block_data_folder();
    // The last variant goes to the program folder, and only its load at 16 pixels is checked.
    const IconVariant& v = ICON_VARIANTS[3];
    const auto file = ensure_icon_file(v.file_name, v.body_colour, v.alert_colour);
    ASSERT_EQ(file, folders_.program_dir() / path_from_utf8(v.file_name));
    HICON icon = static_cast<HICON>(LoadImageW(nullptr, file->c_str(), IMAGE_ICON, 16, 16, LR_LOADFROMFILE));
    EXPECT_NE(icon, nullptr) << "error " << GetLastError();
    if (icon) DestroyIcon(icon);
}

// An icon file held open without shared delete access cannot be replaced; the program folder
// takes the picture instead.
TEST_F(IconFilesWin32Test, LockedFileInTheDataFolderMovesOnToTheProgramFolder) {
    const IconVariant& v = ICON_VARIANTS[1];
    const auto in_data = folders_.data_dir() / path_from_utf8(v.file_name);
    testing::write_bytes(in_data, "old");
    // Share mode 0 lets no one else open the file while this handle is held, so it cannot be
    // replaced.
    HANDLE held = CreateFileW(in_data.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    const auto file = ensure_icon_file(v.file_name, v.body_colour, v.alert_colour);
    // Closed before the checks because read_bytes must open the same file, which the held handle
    // would refuse.
    CloseHandle(held);
    EXPECT_EQ(file, folders_.program_dir() / path_from_utf8(v.file_name));
    // The held file keeps its old content.
    EXPECT_EQ(testing::read_bytes(in_data), "old");
    // The failed replacement left no temporary file in the data folder.
    EXPECT_EQ(testing::files_below(folders_.data_dir()), std::vector<std::string>{std::string(v.file_name)})
        << "no temporary left behind";
}

}  // namespace
}  // namespace quarn
