/*
 * Computes SHA-1 through OpenSSL's EVP interface, with one digest context per object that is ready
 * for data from construction on and is started afresh by each Digest.
 */
#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <cstring>
#include <stdexcept>

#include "platform/Platform.h"

namespace platform {

namespace {

// Fetched once: an implicit fetch on every initialisation costs a lookup under a lock.
const EVP_MD* Sha1Method() {
    static const EVP_MD* const md = [] {
        const EVP_MD* fetched = EVP_MD_fetch(nullptr, "SHA1", nullptr);
        // Where the fetch gives nothing, EVP_sha1() stands in, and the digest is then looked up at
        // each initialisation.
        return fetched != nullptr ? fetched : EVP_sha1();
    }();
    return md;
}

}  // namespace

struct Sha1::Impl {
    EVP_MD_CTX* ctx = nullptr;
};

Sha1::Sha1() : impl_(std::make_unique<Impl>()) {
    impl_->ctx = EVP_MD_CTX_new();
    if (impl_->ctx == nullptr || EVP_DigestInit_ex(impl_->ctx, Sha1Method(), nullptr) != 1) {
        // The destructor does not run when a constructor throws, so the context is freed here;
        // freeing null does nothing.
        EVP_MD_CTX_free(impl_->ctx);
        throw std::runtime_error("SHA-1 is not available");
    }
}

Sha1::~Sha1() { EVP_MD_CTX_free(impl_->ctx); }

void Sha1::Update(const void* data, std::size_t n) { EVP_DigestUpdate(impl_->ctx, data, n); }

void Sha1::CopyFrom(const Sha1& other) {
    // Replaces whatever this object had hashed so far; afterwards the two continue independently.
    if (EVP_MD_CTX_copy_ex(impl_->ctx, other.impl_->ctx) != 1) throw std::runtime_error("SHA-1 state cannot be copied");
}

bool Sha1::Digest(std::array<unsigned char, 20>& out) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    const bool ok = EVP_DigestFinal_ex(impl_->ctx, md, &len) == 1 && len == out.size();
    // A finalised context takes no more data until initialised again; on failure out stays
    // untouched.
    EVP_DigestInit_ex(impl_->ctx, Sha1Method(), nullptr);
    if (ok) std::memcpy(out.data(), md, out.size());
    return ok;
}

void ReleaseThreadDigestState() { OPENSSL_thread_stop(); }

}  // namespace platform
