#pragma once
// SHA-256 (FIPS 180-4). BCrypt on Windows, OpenSSL's libcrypto elsewhere.

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace quarn {

class Sha256 {
public:
    using Digest = std::array<std::uint8_t, 32>;

    Sha256();  // throws quarn::Error when the platform's hash provider is unavailable
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    void update(const void* data, std::size_t size);
    void update(std::string_view bytes) { update(bytes.data(), bytes.size()); }
    // Finishes the hash; the object must not be updated afterwards.
    Digest finish();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

std::string to_hex(const Sha256::Digest& digest);
// 64 lower-case hexadecimal digits of the digest of `bytes`.
std::string sha256_hex(std::string_view bytes);

}  // namespace quarn
