/*
 * Backs Sha256 with an OpenSSL EVP digest context: the constructor creates it and starts SHA-256,
 * update feeds bytes in, and finish finalises it into the 32-byte digest.
 */
#include "common/sha256.h"

#include <openssl/evp.h>

#include "common/error.h"

namespace quarn {

struct Sha256::Impl {
    EVP_MD_CTX* context = nullptr;
    // impl_ is already built when the constructor throws, so this runs even after a failed
    // EVP_MD_CTX_new; EVP_MD_CTX_free does nothing on null.
    ~Impl() { EVP_MD_CTX_free(context); }
};

Sha256::Sha256() : impl_(std::make_unique<Impl>()) {
    impl_->context = EVP_MD_CTX_new();
    if (!impl_->context || EVP_DigestInit_ex(impl_->context, EVP_sha256(), nullptr) != 1) {
        throw Error("HashError", "SHA-256 is not available");
    }
}

Sha256::~Sha256() = default;

void Sha256::update(const void* data, std::size_t size) {
    if (EVP_DigestUpdate(impl_->context, data, size) != 1) {
        throw Error("HashError", "SHA-256 update failed");
    }
}

Sha256::Digest Sha256::finish() {
    Digest digest{};
    unsigned int length = 0;
    // A length other than 32 also counts as failure.
    if (EVP_DigestFinal_ex(impl_->context, digest.data(), &length) != 1 || length != digest.size()) {
        throw Error("HashError", "SHA-256 finish failed");
    }
    return digest;
}

}  // namespace quarn
