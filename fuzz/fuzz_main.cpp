// The libFuzzer entry of one target: compiled once per target with QUARN_FUZZ_ENTRY naming its
// property function (fuzz/CMakeLists.txt).

#include <cstddef>
#include <cstdint>

#include "checks/fuzz_targets.h"

#ifndef QUARN_FUZZ_ENTRY
#error "QUARN_FUZZ_ENTRY must name the target's property function"
#endif

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    quarn::fuzz::QUARN_FUZZ_ENTRY(data, size);
    return 0;
}
