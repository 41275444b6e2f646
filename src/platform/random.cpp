/*
 * Draws raw bytes through the per-OS fill_random and hex-encodes them, so 16 bytes give 32
 * characters; a failed draw returns its error.
 */
#include "platform/random.hpp"

#include "common/text.hpp"

#include "platform/random_detail.hpp"

namespace quill {

Result<std::string> random_hex(std::size_t bytes) noexcept {
    return guarded([&]() -> Result<std::string> {
        std::string raw(bytes, '\0');
        if (auto r = detail::fill_random(raw.data(), raw.size()); !r) return make_error(r.error());
        return hex_lower(raw);
    });
}

}  // namespace quill
