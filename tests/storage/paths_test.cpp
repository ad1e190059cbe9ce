/*
 * Checks the path helpers on plain strings, without touching real folders except in the last test.
 * It covers where a legacy file may be looked for relative to a program folder, and when two paths
 * name the same file regardless of letter case. It also covers how the data folder is chosen from
 * the executable and an optional local application data setting, and that UTF-8 text survives the
 * trip into a filesystem path and back. Windows builds use drive-letter rows and also check the
 * native wide form, while other builds use POSIX paths. Each table-driven test labels its rows
 * with SCOPED_TRACE, so a failure names its row.
 */
#include "storage/paths.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quarn {
namespace {

// Turns each path back into UTF-8 so candidate lists compare as strings against the tables,
// keeping their order and any duplicates.
std::vector<std::string> as_text(const std::vector<std::filesystem::path>& paths) {
    std::vector<std::string> out;
    for (const auto& p : paths) out.push_back(path_to_utf8(p));
    return out;
}

// The expected order is the program folder, then its parent, then its dist subfolder. At a root
// the parent is the folder itself, so that entry appears only once and the list has two entries,
// not three.
TEST(LegacyFileCandidates, ProgramFolderItsParentAndDistWithoutDuplicates) {
    struct Case {
        const char* name;
        const char* program_dir;
        std::vector<std::string> expected;
    } cases[] = {
#if defined(_WIN32)
        {"ordinary folder", "C:\\Programme\\QUARN F\xC3\xA4hre",
         {"C:\\Programme\\QUARN F\xC3\xA4hre\\x.json", "C:\\Programme\\x.json",
          "C:\\Programme\\QUARN F\xC3\xA4hre\\dist\\x.json"}},
        {"trailing separator", "C:\\Programme\\QUARN\\",
         {"C:\\Programme\\QUARN\\x.json", "C:\\Programme\\x.json", "C:\\Programme\\QUARN\\dist\\x.json"}},
        {"drive root: the parent is the folder itself", "C:\\", {"C:\\x.json", "C:\\dist\\x.json"}},
        {"another drive's root", "d:\\", {"d:\\x.json", "d:\\dist\\x.json"}},
#else
        {"ordinary folder", "/opt/QUARN F\xC3\xA4hre",
         {"/opt/QUARN F\xC3\xA4hre/x.json", "/opt/x.json", "/opt/QUARN F\xC3\xA4hre/dist/x.json"}},
        {"trailing separator", "/opt/quarn/", {"/opt/quarn/x.json", "/opt/x.json", "/opt/quarn/dist/x.json"}},
        {"root: the parent is the folder itself", "/", {"/x.json", "/dist/x.json"}},
#endif
    };
    // The trailing-separator row must give the same parent as the plain spelling: the folder
    // above, not the folder itself.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Candidates are built from the path made out of UTF-8, so the non-ASCII folder name must
        // come back byte for byte in every entry.
        EXPECT_EQ(as_text(legacy_file_candidates_in(path_from_utf8(c.program_dir), "x.json")), c.expected);
    }
}

// The file's own comments name the scripts in the rows; the rows pair an upper-case and a
// lower-case spelling of each.
TEST(SamePath, IgnoresLetterCaseLikeTheFileSystem) {
    struct Case {
        const char* name;
        const char* a;
        const char* b;
        bool same;
    } cases[] = {
        {"ASCII case", "C:/Programme/Quarn/x.LOG", "c:/PROGRAMME/quarn/X.log", true},
        {"umlauts", "/daten/\xC3\x84RGER/\xC3\xB6l", "/daten/\xC3\xA4rger/\xC3\x96L", true},  // ÄRGER/öl
        {"Latin Extended-A", "/\xC5\x81\xC3\xB3" "d\xC5\xBA", "/\xC5\x82\xC3\xB3" "d\xC5\xBA", true},
        {"Greek and Cyrillic", "/\xCE\xA3\xD0\x96", "/\xCF\x83\xD0\xB6", true},                       // Σ Ж
        {"sharp s is not SS", "/stra\xC3\x9F" "e", "/STRASSE", false},
        {"different names", "/a/b", "/a/c", false},
        {"one is longer", "/a/b", "/a/b/", false},
        {"multiplication sign has no case", "/\xC3\x97", "/\xC3\xB7", false},
    };
    // Each pair is compared both ways, so same_path must be symmetric. The sharp-s row shows that
    // no one-to-two-character case mapping is applied, and the multiplication-sign row shows that
    // characters without case compare as they stand.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(same_path(path_from_utf8(c.a), path_from_utf8(c.b)), c.same);
        EXPECT_EQ(same_path(path_from_utf8(c.b), path_from_utf8(c.a)), c.same);
    }
#if defined(_WIN32)
    // On Windows, forward and back slashes also count as the same separator, together with the
    // case difference.
    EXPECT_TRUE(same_path(path_from_utf8("C:/Programme/x"), path_from_utf8("c:\\programme\\X")));
#endif
}

// The executable's folder is always the project folder; only the data folder depends on the local
// application data value.
TEST(DataPaths, DataFolderUnderLocalAppDataOrInsideTheProgramFolder) {
    const std::filesystem::path exe = path_from_utf8("/opt/F\xC3\xA4hre/QUARNDavodeTrayLite.exe");
    const std::filesystem::path program = path_from_utf8("/opt/F\xC3\xA4hre");
    struct Case {
        const char* name;
        std::optional<std::string> local_app_data;
        std::filesystem::path expected;
    } cases[] = {
        {"set", std::string("/home/j\xC3\xBCrgen/Local"),
         path_from_utf8("/home/j\xC3\xBCrgen/Local") / "QUARNDavodeTrayLite"},
        {"not set", std::nullopt, program / "QUARNDavodeTrayLite"},
        {"set to the empty text", std::string(), program / "QUARNDavodeTrayLite"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // An empty value is treated like an unset one, so both fall back to the fixed-name folder
        // inside the program folder.
        const DataPaths paths = make_data_paths(exe, c.local_app_data);
        EXPECT_EQ(paths.executable, exe);
        EXPECT_EQ(paths.project_dir, program);
        EXPECT_EQ(paths.appdata_dir, c.expected);
    }
}

// The text mixes a combining mark with a precomposed letter, so the round trip must keep the exact
// bytes with no Unicode normalization.
TEST(Utf8Paths, RoundTripAndReachTheFileSystemAsUnicode) {
    // A combining mark, an umlaut, the euro sign and a character outside the BMP.
    const std::string text = "Fa\xCC\x88hre \xC3\xA4\xE2\x82\xAC\xF0\x9F\x9A\xA2";
    const std::filesystem::path p = path_from_utf8(text);
    EXPECT_EQ(path_to_utf8(p), text);
#if defined(_WIN32)
    // On Windows the native string is UTF-16 and must equal the wide literal, where the character
    // outside the BMP is a surrogate pair.
    EXPECT_EQ(p.native(), L"Fa\u0308hre \u00e4\u20ac\U0001F6A2");
#endif
}

// Runs against the real test executable, so it checks only what holds wherever it runs: an
// absolute path to an existing file, its folder as the project folder, and the fixed data-folder
// name.
TEST(DataPaths, ThisProcessHasAnAbsoluteProgramFolder) {
    const DataPaths paths = data_paths_of_this_process();
    EXPECT_TRUE(paths.executable.is_absolute()) << path_to_utf8(paths.executable);
    EXPECT_TRUE(std::filesystem::is_regular_file(paths.executable)) << path_to_utf8(paths.executable);
    EXPECT_EQ(paths.project_dir, paths.executable.parent_path());
    EXPECT_EQ(paths.appdata_dir.filename(), std::filesystem::path("QUARNDavodeTrayLite"));
}

}  // namespace
}  // namespace quarn
