// Where the four tray icon files go, and when they are written anew.

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "common/error.h"
#include "shell/ico_writer.h"
#include "shell/icon_files.h"
#include "shell/icon_image.h"
#include "storage/data_folder_fixture.h"
#include "storage/paths.h"

namespace quarn {
namespace {

using testing::files_below;
using testing::read_bytes;
using testing::write_bytes;

// A file where the program folder should be: nothing can be created inside it.
void block_program_folder(const testing::TestFolders& folders) {
    // With the folder removed and a file written at its path, any attempt to create a file inside
    // it fails.
    std::filesystem::remove_all(folders.program_dir());
    write_bytes(folders.program_dir(), "in the way");
}

// Sorted so the list can be compared with the names files_below reports.
std::vector<std::string> sorted_icon_file_names() {
    std::vector<std::string> names;
    for (const IconVariant& v : ICON_VARIANTS) names.emplace_back(v.file_name);
    std::sort(names.begin(), names.end());
    return names;
}

class IconFilesTest : public ::testing::Test {
protected:
    testing::TestFolders folders_;
};

TEST_F(IconFilesTest, CandidatesAreDataFolderThenProgramFolder) {
    const std::string name = "quarn-faehre-tray-normal.ico";
    // The data folder comes first, so a writable data folder wins over the program folder.
    EXPECT_EQ(icon_file_candidates(name),
              (std::vector<std::filesystem::path>{folders_.data_dir() / path_from_utf8(name),
                                                  folders_.program_dir() / path_from_utf8(name)}));
}

TEST_F(IconFilesTest, VariantTableNamesFilesAndColours) {
    struct Expected {
        const char* key;
        const char* file_name;
        const char* body;
        const char* alert;
    };
    static constexpr Expected EXPECTED[] = {
        {"normal", "quarn-faehre-tray-normal.ico", "#101010", ""},
        {"paused", "quarn-faehre-tray-paused.ico", "#777777", ""},
        {"alert_a", "quarn-faehre-tray-alert-a.ico", "#101010", "#bb0f26"},
        {"alert_b", "quarn-faehre-tray-alert-b.ico", "#101010", "#f5b700"},
    };
    // Tests pick variants by index, so the order of the table is checked as well as its content.
    ASSERT_EQ(ICON_VARIANTS.size(), std::size(EXPECTED));
    for (std::size_t i = 0; i < ICON_VARIANTS.size(); ++i) {
        SCOPED_TRACE(EXPECTED[i].key);
        EXPECT_EQ(ICON_VARIANTS[i].key, EXPECTED[i].key);
        EXPECT_EQ(ICON_VARIANTS[i].file_name, EXPECTED[i].file_name);
        EXPECT_EQ(ICON_VARIANTS[i].body_colour, EXPECTED[i].body);
        // An empty alert colour means a picture without the alert dot, as
        // EmptyAlertColourWritesThePictureWithoutDot shows.
        EXPECT_EQ(ICON_VARIANTS[i].alert_colour, EXPECTED[i].alert);
    }
}

// The four files land in the first folder that takes them; the other one is left alone.
TEST(IconFiles, AllFourLandInTheFirstWritableFolder) {
    enum class Lands { data_folder, program_folder, nowhere };
    struct Case {
        const char* what;
        bool data_writable;
        bool program_writable;
        Lands lands;
    };
    // "only the data folder" shows that a blocked program folder does not matter as long as the
    // data folder takes the files.
    static constexpr Case CASES[] = {
        {"both writable", true, true, Lands::data_folder},
        {"data folder blocked", false, true, Lands::program_folder},
        {"only the data folder", true, false, Lands::data_folder},
        {"neither", false, false, Lands::nowhere},
    };
    for (const Case& c : CASES) {
        SCOPED_TRACE(c.what);
        // Each case gets a fresh pair of folders, so files from one case cannot be seen by the
        // next.
        testing::TestFolders folders;
        if (!c.data_writable) folders.block_data_folder();
        if (!c.program_writable) block_program_folder(folders);
        for (const IconVariant& v : ICON_VARIANTS) {
            SCOPED_TRACE(v.key);
            const std::filesystem::path name = path_from_utf8(v.file_name);
            const std::optional<std::filesystem::path> written =
                ensure_icon_file(v.file_name, v.body_colour, v.alert_colour);
            switch (c.lands) {
                case Lands::data_folder: EXPECT_EQ(written, folders.data_dir() / name); break;
                case Lands::program_folder: EXPECT_EQ(written, folders.program_dir() / name); break;
                case Lands::nowhere: EXPECT_EQ(written, std::nullopt); break;
            }
            if (written) {
                // Every written file must hold exactly the encoder's bytes for its variant.
                EXPECT_EQ(read_bytes(*written),
                          encode_ico(make_icon_image(v.body_colour, v.alert_colour)));
            }
        }
        const std::vector<std::string> sorted = sorted_icon_file_names();
        const std::vector<std::string> none;
        // A blocked data folder is a file, not a folder, so it is only listed when writable.
        if (c.data_writable) {
            EXPECT_EQ(files_below(folders.data_dir()), sorted) << "no temporary files left behind";
        }
        if (c.program_writable) {
            // A usable program folder must stay empty unless it was the one written to.
            EXPECT_EQ(files_below(folders.program_dir()),
                      c.lands == Lands::program_folder ? sorted : none);
        }
    }
}

TEST_F(IconFilesTest, AnOlderFileIsReplacedAndTheProgramFolderCopyLeftAlone) {
    const IconVariant& v = ICON_VARIANTS[2];
    const auto in_data = folders_.data_dir() / path_from_utf8(v.file_name);
    const auto in_program = folders_.program_dir() / path_from_utf8(v.file_name);
    write_bytes(in_data, std::string(20000, 'x'));  // longer than the icon: no old tail may remain
    write_bytes(in_program, "old icon");
    // The data folder copy is replaced even though a file already stands there, and the program
    // folder copy is left as it was.
    EXPECT_EQ(ensure_icon_file(v.file_name, v.body_colour, v.alert_colour), in_data);
    EXPECT_EQ(read_bytes(in_data), encode_ico(make_icon_image("#101010", "#bb0f26")));
    EXPECT_EQ(read_bytes(in_program), "old icon");
    // Only the icon remains, so the replacement left no temporary file beside it.
    EXPECT_EQ(files_below(folders_.data_dir()), std::vector<std::string>{std::string(v.file_name)});
}

TEST_F(IconFilesTest, AFolderStandingWhereTheFileShouldBeMovesOnToTheProgramFolder) {
    const IconVariant& v = ICON_VARIANTS[0];
    // A non-empty directory stands at the file's path and cannot be replaced by a file, so the
    // data folder fails and the program folder takes the icon.
    std::filesystem::create_directories(folders_.data_dir() / path_from_utf8(v.file_name) / "sub");
    EXPECT_EQ(ensure_icon_file(v.file_name, v.body_colour),
              folders_.program_dir() / path_from_utf8(v.file_name));
    EXPECT_EQ(files_below(folders_.data_dir()), std::vector<std::string>{}) << "no temporary left";
}

TEST_F(IconFilesTest, EmptyAlertColourWritesThePictureWithoutDot) {
    const auto written = ensure_icon_file("x.ico", "#101010", "");
    ASSERT_TRUE(written);
    EXPECT_EQ(read_bytes(*written), encode_ico(make_icon_image("#101010")));
}

TEST_F(IconFilesTest, BadColourIsRaisedAndWritesNothing) {
    // A five-digit colour and a non-hex word both throw. The check after them shows that nothing
    // was written before the error.
    EXPECT_THROW(ensure_icon_file("x.ico", "#10101"), Error);
    EXPECT_THROW(ensure_icon_file("x.ico", "#101010", "rot"), Error);
    EXPECT_FALSE(std::filesystem::exists(folders_.data_dir() / "x.ico"));
}

}  // namespace
}  // namespace quarn
