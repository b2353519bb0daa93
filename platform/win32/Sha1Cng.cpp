// SHA-1 through Windows CNG.
#include "platform/win32/WinApi.h"
// windows.h first: bcrypt.h depends on it.
#include <bcrypt.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "platform/Platform.h"

namespace platform {

namespace {

// One provider for the process; CNG allows hash objects to be created from it on any thread.
BCRYPT_ALG_HANDLE Provider() {
    static const BCRYPT_ALG_HANDLE provider = [] {
        BCRYPT_ALG_HANDLE h = nullptr;
        if (!BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&h, BCRYPT_SHA1_ALGORITHM, nullptr, 0))) h = nullptr;
        return h;
    }();
    return provider;
}

constexpr ULONG kDigestSize = 20;

}  // namespace

struct Sha1::Impl {
    BCRYPT_HASH_HANDLE hash = nullptr;
    std::vector<UCHAR> object;
    bool failed = false;

    bool Begin() {
        BCRYPT_ALG_HANDLE alg = Provider();
        if (alg == nullptr) return false;
        DWORD size = 0;
        ULONG got = 0;
        if (!BCRYPT_SUCCESS(BCryptGetProperty(alg, BCRYPT_OBJECT_LENGTH, reinterpret_cast<PUCHAR>(&size), sizeof size,
                                              &got, 0))) {
            return false;
        }
        object.assign(size, 0);
        failed = false;
        return BCRYPT_SUCCESS(BCryptCreateHash(alg, &hash, object.data(), size, nullptr, 0, 0));
    }
    void End() {
        if (hash != nullptr) BCryptDestroyHash(hash);
        hash = nullptr;
    }
};

Sha1::Sha1() : impl_(std::make_unique<Impl>()) {
    if (!impl_->Begin()) throw std::runtime_error("SHA-1 is not available");
}

Sha1::~Sha1() { impl_->End(); }

void Sha1::Update(const void* data, std::size_t n) {
    auto* p = static_cast<const UCHAR*>(data);
    while (n > 0 && !impl_->failed) {
        const ULONG chunk = static_cast<ULONG>(std::min<std::size_t>(n, 1u << 30));
        // CNG does not write through the input pointer.
        if (impl_->hash == nullptr || !BCRYPT_SUCCESS(BCryptHashData(impl_->hash, const_cast<PUCHAR>(p), chunk, 0))) {
            impl_->failed = true;
        }
        p += chunk;
        n -= chunk;
    }
}

void Sha1::CopyFrom(const Sha1& other) {
    impl_->End();
    impl_->object.assign(other.impl_->object.size(), 0);
    impl_->failed = other.impl_->failed || other.impl_->hash == nullptr ||
                    !BCRYPT_SUCCESS(BCryptDuplicateHash(other.impl_->hash, &impl_->hash, impl_->object.data(),
                                                        static_cast<ULONG>(impl_->object.size()), 0));
}

bool Sha1::Digest(std::array<unsigned char, 20>& out) {
    static_assert(kDigestSize == 20);
    UCHAR md[kDigestSize];
    // A digest that could not be computed is none, never a wrong value.
    const bool ok = impl_->hash != nullptr && !impl_->failed &&
                    BCRYPT_SUCCESS(BCryptFinishHash(impl_->hash, md, kDigestSize, 0));
    impl_->End();
    impl_->failed = !impl_->Begin();
    if (ok) std::memcpy(out.data(), md, out.size());
    return ok;
}

// CNG keeps nothing per thread.
void ReleaseThreadDigestState() {}

}  // namespace platform
