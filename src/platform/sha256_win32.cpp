/*
 * Computes SHA-256 through CNG. One algorithm provider is opened on first use and serves all
 * digests, while each Sha256 owns a hash handle and the buffer that handle works in. The
 * constructor stores a failure as text for update() or finish_hex() to return. finish_hex()
 * destroys the handle, and a null handle without an error marks the digest as finished.
 */
#include <windows.h>
#include <bcrypt.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/sha256.hpp"

#include "common/text.hpp"

namespace quill {

namespace {

std::string status_text(const char* what, NTSTATUS status) {
    char buf[96];
    // The status is printed as its unsigned bit pattern, so a negative NTSTATUS shows in the usual
    // form, such as 0xc0000022.
    std::snprintf(buf, sizeof buf, "SHA-256 %s失败（0x%08lx）", what, static_cast<unsigned long>(status));
    return buf;
}

// The algorithm provider is opened once and shared: CNG providers are
// thread-safe, and opening one is the costly step.
struct Provider {
    BCRYPT_ALG_HANDLE alg = nullptr;
    std::string error;
};

const Provider& provider() {
    static const Provider p = [] {
        Provider q;
        const NTSTATUS s = BCryptOpenAlgorithmProvider(&q.alg, BCRYPT_SHA256_ALGORITHM, nullptr, 0);
        if (!BCRYPT_SUCCESS(s)) {
            // A null handle is what the constructor tests to learn that opening failed.
            q.alg = nullptr;
            q.error = status_text("初始化", s);
        }
        return q;
    }();
    return p;
}

}  // namespace

struct Sha256::State {
    BCRYPT_HASH_HANDLE hash = nullptr;
    // Must outlive `hash` and must not be resized while the handle is open, since CNG keeps its
    // working state inside it.
    std::vector<UCHAR> object;  // the hash object's memory, owned here
    std::string error;
};

Sha256::Sha256() noexcept {
    try {
        state_ = std::make_unique<State>();
        const Provider& p = provider();
        if (!p.alg) {
            state_->error = p.error;
            return;
        }
        DWORD length = 0, got = 0;
        // The size of the hash object is the provider's to decide, so it is asked for before the
        // buffer is allocated.
        NTSTATUS s = BCryptGetProperty(p.alg, BCRYPT_OBJECT_LENGTH, reinterpret_cast<PUCHAR>(&length), sizeof length,
                                       &got, 0);
        if (!BCRYPT_SUCCESS(s)) {
            state_->error = status_text("初始化", s);
            return;
        }
        state_->object.resize(length);
        s = BCryptCreateHash(p.alg, &state_->hash, state_->object.data(), length, nullptr, 0, 0);
        if (!BCRYPT_SUCCESS(s)) {
            // Null keeps the destructor from destroying a handle that was never created.
            state_->hash = nullptr;
            state_->error = status_text("初始化", s);
        }
    } catch (...) {
    }
}

Sha256::~Sha256() {
    // The destructor body runs before state_ is released, so the handle goes while its buffer
    // still exists.
    if (state_ && state_->hash) BCryptDestroyHash(state_->hash);
}

Result<void> Sha256::update(std::string_view bytes) noexcept {
    if (!state_) return make_error("SHA-256 初始化失败");
    if (!state_->error.empty()) return make_error(state_->error);
    if (!state_->hash) return make_error("SHA-256 已结束");
    // BCryptHashData takes a ULONG length: feed large inputs in parts.
    while (!bytes.empty()) {
        // Parts are at most 1 GiB: an input of 2.5 GiB goes in as 1, 1 and 0.5 GiB. Splitting does
        // not change the digest.
        const ULONG part = bytes.size() > 0x40000000 ? 0x40000000 : static_cast<ULONG>(bytes.size());
        // CNG's parameter is not const, though the input is only read.
        const NTSTATUS s = BCryptHashData(state_->hash, reinterpret_cast<PUCHAR>(const_cast<char*>(bytes.data())), part, 0);
        if (!BCRYPT_SUCCESS(s)) {
            // Earlier parts may already be hashed, so the error is kept and the digest cannot be
            // continued.
            state_->error = status_text("计算", s);
            return make_error(state_->error);
        }
        bytes.remove_prefix(part);
    }
    return {};
}

Result<std::string> Sha256::finish_hex() noexcept {
    return guarded([&]() -> Result<std::string> {
        if (!state_) return make_error("SHA-256 初始化失败");
        if (!state_->error.empty()) return make_error(state_->error);
        if (!state_->hash) return make_error("SHA-256 已结束");
        // BCryptFinishHash wants a buffer of exactly the digest's length, 32 bytes for SHA-256,
        // which become 64 hex digits.
        UCHAR digest[32];
        const NTSTATUS s = BCryptFinishHash(state_->hash, digest, sizeof digest, 0);
        // Destroyed before the status is checked, so both outcomes release the handle and leave
        // the object spent.
        BCryptDestroyHash(state_->hash);
        state_->hash = nullptr;
        if (!BCRYPT_SUCCESS(s)) return make_error(status_text("计算", s));
        return hex_lower(std::string_view(reinterpret_cast<const char*>(digest), sizeof digest));
    });
}

}  // namespace quill
