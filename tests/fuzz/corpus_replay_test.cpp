// Every committed fuzz corpus file through its target's property checks, in the ordinary native
// suite: the seeds and every past finding keep holding without clang or libFuzzer. A violated
// property aborts the test with the target's message and the file's path.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "checks/fuzz_targets.h"

namespace quarn::fuzz {
namespace {

// The QUARN_FUZZ_CORPUS_DIR macro has to be defined at build time. Under it, each target keeps its
// files in a subfolder named exactly after the target.
const std::filesystem::path CORPUS_DIR = QUARN_FUZZ_CORPUS_DIR;

// A missing folder yields an empty list instead of letting directory_iterator throw, so the replay
// test can report the absent corpus itself. Subfolders and other non-regular entries are skipped.
std::vector<std::filesystem::path> corpus_files(std::string_view target) {
    std::vector<std::filesystem::path> files;
    const std::filesystem::path dir = CORPUS_DIR / std::string(target);
    if (!std::filesystem::is_directory(dir)) return files;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        if (entry.is_regular_file()) files.push_back(entry.path());
    }
    // directory_iterator yields entries in no defined order, so sorting keeps the replay order the
    // same on every machine.
    std::sort(files.begin(), files.end());
    return files;
}

// Binary mode passes every byte, CR LF and NUL included, to the target unchanged. A file that
// cannot be opened records a non-fatal failure and yields an empty input.
std::string read_bytes(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    EXPECT_TRUE(in) << file;
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::string> target_names() {
    std::vector<std::string> names;
    for (const FuzzTarget& target : fuzz_targets()) names.emplace_back(target.name);
    return names;
}

class CorpusReplay : public ::testing::TestWithParam<std::string> {};

TEST_P(CorpusReplay, EveryFileKeepsTheTargetsProperties) {
    const auto targets = fuzz_targets();
    const auto target = std::find_if(targets.begin(), targets.end(),
                                     [&](const FuzzTarget& t) { return t.name == GetParam(); });
    ASSERT_NE(target, targets.end());
    const std::vector<std::filesystem::path> files = corpus_files(target->name);
    // A target with no files would otherwise pass without checking anything.
    ASSERT_FALSE(files.empty()) << "no seed corpus in " << (CORPUS_DIR / GetParam());
    for (const auto& file : files) {
        SCOPED_TRACE(file.string());
        const std::string bytes = read_bytes(file);
        // The target gets the path so its own abort message can name the file. It is cleared after
        // the loop so later code does not report a stale path.
        set_input_name(file.string());
        target->run(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    }
    set_input_name({});
}

// Each target name becomes the test's name suffix, so it must consist only of letters, digits and
// underscores, as gtest requires.
INSTANTIATE_TEST_SUITE_P(FuzzTargets, CorpusReplay, ::testing::ValuesIn(target_names()),
                         [](const ::testing::TestParamInfo<std::string>& param_info) { return param_info.param; });

// A folder with a mistyped name, or a stray file, would never be replayed by the suite above, so
// any such entry fails here.
TEST(CorpusFolders, EachFolderBelongsToATarget) {
    const std::vector<std::string> names = target_names();
    const std::set<std::string> known(names.begin(), names.end());
    for (const auto& entry : std::filesystem::directory_iterator(CORPUS_DIR)) {
        EXPECT_TRUE(entry.is_directory() && known.contains(entry.path().filename().string()))
            << entry.path() << " is not the corpus of a fuzz target";
    }
}

}  // namespace
}  // namespace quarn::fuzz
