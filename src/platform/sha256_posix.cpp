/*
 * Computes SHA-256 through libcrypto functions looked up at run time. The first Sha256 constructed
 * loads the library and fills one table that all later digests share. Each object then owns an EVP
 * context that update() feeds and finish_hex() consumes. Failures up to that point are kept as
 * text in the state, so a constructor that cannot report them leaves them for the next call.
 */
#include <dlfcn.h>
#include <openssl/evp.h>

#include <string>

#include "platform/sha256.hpp"

#include "common/text.hpp"

namespace quill {

namespace {

// The few EVP calls the digest needs, bound once. libcurl has loaded
// libcrypto by the time a download is checked, so this costs no new library;
// the status query and the other front ends never pay for it.
struct CryptoApi {
    EVP_MD_CTX* (*ctx_new)() = nullptr;
    void (*ctx_free)(EVP_MD_CTX*) = nullptr;
    const EVP_MD* (*sha256)() = nullptr;
    int (*init)(EVP_MD_CTX*, const EVP_MD*, ENGINE*) = nullptr;
    int (*update)(EVP_MD_CTX*, const void*, size_t) = nullptr;
    int (*final)(EVP_MD_CTX*, unsigned char*, unsigned int*) = nullptr;
    // Empty only when the library was loaded and all six pointers are set; the constructor checks
    // it before calling through any of them.
    std::string load_error;
};

template <class F>
bool bind(void* lib, const char* name, F& slot) {
    // F is deduced from the slot, so the symbol is cast to exactly the type it will be called
    // with.
    slot = reinterpret_cast<F>(::dlsym(lib, name));
    return slot != nullptr;
}

const CryptoApi& crypto_api() {
    // Initialisation of a local static is thread-safe and happens once, so a failed load is
    // remembered too and not retried by later digests. The library is never closed, which keeps
    // the pointers valid.
    static const CryptoApi api = [] {
        CryptoApi a;
        void* lib = nullptr;
        // Tried in order, the versioned names first; the first that loads wins.
        for (const char* name : {"libcrypto.so.3", "libcrypto.so.1.1", "libcrypto.so"})
            if ((lib = ::dlopen(name, RTLD_NOW | RTLD_LOCAL))) break;
        if (!lib) {
            const char* why = ::dlerror();
            a.load_error = std::string("无法加载 libcrypto: ") + (why ? why : "not found");
            return a;
        }
        if (!(bind(lib, "EVP_MD_CTX_new", a.ctx_new) && bind(lib, "EVP_MD_CTX_free", a.ctx_free) &&
              bind(lib, "EVP_sha256", a.sha256) && bind(lib, "EVP_DigestInit_ex", a.init) &&
              bind(lib, "EVP_DigestUpdate", a.update) && bind(lib, "EVP_DigestFinal_ex", a.final)))
            a.load_error = "libcrypto 缺少所需的函数";
        return a;
    }();
    return api;
}

}  // namespace

struct Sha256::State {
    // Null before a successful start and again after finish_hex(); with no error set, null is read
    // as a finished digest.
    EVP_MD_CTX* ctx = nullptr;
    std::string error;  // set once the digest cannot go on
};

Sha256::Sha256() noexcept {
    try {
        state_ = std::make_unique<State>();
        const CryptoApi& api = crypto_api();
        if (!api.load_error.empty()) {
            state_->error = api.load_error;
            return;
        }
        state_->ctx = api.ctx_new();
        // If init fails, the context stays in the state beside the error, and the destructor frees
        // it.
        if (!state_->ctx || api.init(state_->ctx, api.sha256(), nullptr) != 1) state_->error = "SHA-256 初始化失败";
    } catch (...) {
        // No state: every call reports the failure.
    }
}

Sha256::~Sha256() {
    // A context can exist only if the table was bound, so ctx_free is set whenever this runs.
    if (state_ && state_->ctx) crypto_api().ctx_free(state_->ctx);
}

Result<void> Sha256::update(std::string_view bytes) noexcept {
    if (!state_) return make_error("SHA-256 初始化失败");
    if (!state_->error.empty()) return make_error(state_->error);
    if (!state_->ctx) return make_error("SHA-256 已结束");
    if (crypto_api().update(state_->ctx, bytes.data(), bytes.size()) != 1) {
        // Kept, so that later updates and finish_hex() fail too and never give a digest of partly
        // fed data.
        state_->error = "SHA-256 计算失败";
        return make_error(state_->error);
    }
    return {};
}

Result<std::string> Sha256::finish_hex() noexcept {
    return guarded([&]() -> Result<std::string> {
        if (!state_) return make_error("SHA-256 初始化失败");
        if (!state_->error.empty()) return make_error(state_->error);
        if (!state_->ctx) return make_error("SHA-256 已结束");
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int size = 0;
        const int ok = crypto_api().final(state_->ctx, digest, &size);
        // Freed whether or not the final step worked; clearing the pointer stops the destructor
        // from freeing it twice and makes further calls fail.
        crypto_api().ctx_free(state_->ctx);
        state_->ctx = nullptr;
        if (ok != 1 || size != 32) return make_error("SHA-256 计算失败");
        return hex_lower(std::string_view(reinterpret_cast<const char*>(digest), size));
    });
}

}  // namespace quill
