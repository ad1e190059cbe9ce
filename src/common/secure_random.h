#pragma once
// Cryptographically random bytes from the operating system: BCryptGenRandom with the system's
// preferred generator on Windows, /dev/urandom elsewhere. For secrets that must not be guessed
// (the key that names the acknowledgement topic), never for anything a test needs to repeat.
//
// Any thread; no state is kept between calls.

#include <cstddef>
#include <string>

namespace quarn {

// `n` random bytes (any byte values). Raises quarn::Error ("RandomError") when the operating
// system's generator cannot be reached or gives fewer bytes: a caller must then do without the
// secret, never fall back to a weaker source.
std::string secure_random_bytes(std::size_t n);

}  // namespace quarn
