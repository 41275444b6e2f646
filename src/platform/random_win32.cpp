/*
 * Fills the buffer with one BCryptGenRandom call and turns a negative status into an error.
 */
#include <windows.h>
#include <bcrypt.h>

#include <string>

#include "platform/random_detail.hpp"

namespace quill::detail {

Result<void> fill_random(char* out, std::size_t size) noexcept {
    // The system-preferred flag requires a null algorithm handle, so no provider is opened here.
    const NTSTATUS status = ::BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(out), static_cast<ULONG>(size),
                                              BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    if (status < 0) return make_error("BCryptGenRandom failed: " + std::to_string(static_cast<long>(status)));
    return {};
}

}  // namespace quill::detail
