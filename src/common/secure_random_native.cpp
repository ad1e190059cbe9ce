#include "common/secure_random.h"

#include <cstdio>
#include <memory>

#include "common/error.h"

namespace quarn {

std::string secure_random_bytes(std::size_t n) {
    std::string bytes(n, '\0');
    if (n == 0) return bytes;
    // The kernel's generator: never blocks once the system has booted, and never repeats.
    const std::unique_ptr<std::FILE, int (*)(std::FILE*)> source(std::fopen("/dev/urandom", "rb"), &std::fclose);
    if (!source) throw Error("RandomError", "/dev/urandom cannot be opened");
    if (std::fread(bytes.data(), 1, n, source.get()) != n) {
        throw Error("RandomError", "/dev/urandom gave fewer bytes than asked for");
    }
    return bytes;
}

}  // namespace quarn
