/*
 * Fills a string of `n` bytes from the system's preferred random generator through
 * BCryptGenRandom; any failure raises quarn::Error instead of returning fewer bytes.
 */
#include "common/secure_random.h"

#include <windows.h>
#include <bcrypt.h>

#include <limits>

#include "common/error.h"

namespace quarn {

std::string secure_random_bytes(std::size_t n) {
    std::string bytes(n, '\0');
    if (n == 0) return bytes;
    // BCryptGenRandom takes a ULONG count, so a larger request is refused before the cast could
    // cut it short.
    if (n > std::numeric_limits<ULONG>::max()) throw Error("RandomError", "too many random bytes asked for");
    const NTSTATUS status = ::BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(bytes.data()), static_cast<ULONG>(n),
                                              BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    if (status < 0) {
        throw Error("RandomError", "BCryptGenRandom failed with NTSTATUS " + std::to_string(static_cast<long>(status)));
    }
    return bytes;
}

}  // namespace quarn
