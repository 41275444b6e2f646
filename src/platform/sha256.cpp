#include "platform/sha256.hpp"

namespace quill {

std::string sha256_hex(std::string_view bytes) noexcept {
    Sha256 h;
    if (!h.update(bytes)) return {};
    auto digest = h.finish_hex();
    return digest ? *digest : std::string();
}

}  // namespace quill
