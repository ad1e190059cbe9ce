// The operating system's random bytes: as many as asked for, and never the same twice.

#include "common/secure_random.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace quarn {
namespace {

TEST(SecureRandomTest, GivesTheBytesAskedForAndNeverTheSameTwice) {
    EXPECT_TRUE(secure_random_bytes(0).empty());
    std::set<std::string> seen;
    std::set<unsigned char> byte_values;
    for (int i = 0; i < 64; ++i) {
        const std::string bytes = secure_random_bytes(32);
        ASSERT_EQ(bytes.size(), 32u);
        seen.insert(bytes);
        for (const char c : bytes) byte_values.insert(static_cast<unsigned char>(c));
    }
    EXPECT_EQ(seen.size(), 64u);
    // 2048 bytes from a uniform source miss fewer than 20 of the 256 values; a generator stuck on
    // a few values (or on printable text) would not come close.
    EXPECT_GT(byte_values.size(), 200u);
}

}  // namespace
}  // namespace quarn
