/*
 * Backs Sha256 with Windows CNG: the constructor opens a SHA-256 algorithm provider and a hash
 * object on it, update feeds bytes in, and finish writes the 32-byte digest. Each call goes
 * through check, which turns a negative NTSTATUS into a quarn::Error naming the call.
 */
#include "common/sha256.h"

#include <windows.h>
#include <bcrypt.h>

#include <string>

#include "common/error.h"

namespace quarn {
namespace {

void check(NTSTATUS status, const char* operation) {
    if (status < 0) {
        throw Error("HashError", std::string(operation) + " failed with NTSTATUS " +
                                     std::to_string(static_cast<long>(status)));
    }
}

}  // namespace

struct Sha256::Impl {
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    BCRYPT_HASH_HANDLE hash = nullptr;
    // The hash goes before the provider it was created from; a handle still null because the
    // constructor threw partway is skipped.
    ~Impl() {
        if (hash) BCryptDestroyHash(hash);
        if (algorithm) BCryptCloseAlgorithmProvider(algorithm, 0);
    }
};

Sha256::Sha256() : impl_(std::make_unique<Impl>()) {
    check(BCryptOpenAlgorithmProvider(&impl_->algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0),
          "BCryptOpenAlgorithmProvider");
    // With a null object buffer BCrypt manages the hash object's memory itself (Windows 7 and later).
    check(BCryptCreateHash(impl_->algorithm, &impl_->hash, nullptr, 0, nullptr, 0, 0),
          "BCryptCreateHash");
}

Sha256::~Sha256() = default;

void Sha256::update(const void* data, std::size_t size) {
    // BCryptHashData takes a non-const pointer, hence the cast.
    auto bytes = static_cast<PUCHAR>(const_cast<void*>(data));
    while (size > 0) {
        // Its length is a ULONG, so input goes in pieces of at most 2^30 bytes: 3 GiB takes three
        // calls.
        const ULONG chunk = size > 0x40000000u ? 0x40000000u : static_cast<ULONG>(size);
        check(BCryptHashData(impl_->hash, bytes, chunk, 0), "BCryptHashData");
        bytes += chunk;
        size -= chunk;
    }
}

Sha256::Digest Sha256::finish() {
    Digest digest{};
    check(BCryptFinishHash(impl_->hash, digest.data(), static_cast<ULONG>(digest.size()), 0),
          "BCryptFinishHash");
    return digest;
}

}  // namespace quarn
