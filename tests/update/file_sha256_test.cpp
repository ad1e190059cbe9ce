#include "update/file_sha256.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <string>

#include "common/error.h"
#include "common/sha256.h"
#include "storage/data_folder_fixture.h"
#include "storage/paths.h"

namespace quarn {
namespace {

using testing::TempFolder;
using testing::write_bytes;

std::string upper(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; });
    return text;
}

// Bytes that repeat with a period that does not divide the piece size, so that a piece hashed twice,
// skipped or hashed whole when it was read short changes the digest.
std::string patterned(std::size_t size, int period) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i % static_cast<std::size_t>(period));
    return bytes;
}

TEST(FileSha256, MatchesKnownDigestsAcrossPieceBoundaries) {
    struct Case {
        const char* name;
        std::string content;
        std::string expected;  // empty: the digest of the whole content at once, upper-cased
    };
    const Case cases[] = {
        {"empty file", "", "E3B0C44298FC1C149AFBF4C8996FB92427AE41E4649B934CA495991B7852B855"},
        {"abc", "abc", "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD"},
        {"a million times a, just under one piece", std::string(1000000, 'a'),
         "CDC76E5C9914FB9281A1C7E284D73E67F1809A48A497200E046D39CCC7112CD0"},
        {"two and a half pieces and 7 bytes", patterned(2 * FILE_HASH_PIECE_BYTES + FILE_HASH_PIECE_BYTES / 2 + 7, 251),
         "FFE7FE4B5E2866A0433EC4AE27932C3F50EF8B8FF5B4AA4BC3808AAF8BD2DD70"},
        {"exactly one piece", patterned(FILE_HASH_PIECE_BYTES, 253), ""},
        {"one piece and one byte", patterned(FILE_HASH_PIECE_BYTES + 1, 241), ""},
        {"three pieces exactly", patterned(3 * FILE_HASH_PIECE_BYTES, 239), ""},
    };
    const TempFolder folder;
    // An umlaut in the name: the file must be opened by its wide name on Windows.
    const auto file = folder.path() / path_from_utf8("Pr\xC3\xBC" "fsumme.bin");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write_bytes(file, c.content);
        const std::string expected = c.expected.empty() ? upper(sha256_hex(c.content)) : c.expected;
        EXPECT_EQ(file_sha256(file), expected);
    }
}

TEST(FileSha256, UnreadableFilesRaiseAFileSystemErrorNamingTheFile) {
    const TempFolder folder;
    const auto missing = folder.path() / path_from_utf8("fehlt.exe");
    const auto directory = folder.path() / path_from_utf8("Ordner.exe");
    std::filesystem::create_directories(directory);
    for (const auto& file : {missing, directory}) {
        SCOPED_TRACE(path_to_utf8(file));
        try {
            file_sha256(file);
            ADD_FAILURE() << "no error raised";
        } catch (const Error& e) {
            EXPECT_EQ(e.kind(), "FileSystemError");
            EXPECT_NE(e.message().find(path_to_utf8(file)), std::string::npos) << e.message();
            EXPECT_EQ(e.message().find('\n'), std::string::npos);
        }
    }
}

}  // namespace
}  // namespace quarn
