/*
 * Conveniences over Sha256: one hashes a view in a single step and flattens failure to an empty
 * string, the other streams a file into a digest that the caller still has to finish.
 */
#include "platform/sha256.hpp"

#include <fstream>

namespace quill {

std::string sha256_hex(std::string_view bytes) noexcept {
    Sha256 h;
    if (!h.update(bytes)) return {};
    auto digest = h.finish_hex();
    return digest ? *digest : std::string();
}

Result<void> sha256_feed_file(Sha256& digest, const std::filesystem::path& path) noexcept {
    return guarded([&]() -> Result<void> {
        std::ifstream in(path, std::ios::binary);
        if (!in) return make_error("cannot open");
        std::string block(std::size_t(1) << 20, '\0');
        while (in) {
            in.read(block.data(), static_cast<std::streamsize>(block.size()));
            // The last block is usually short and sets failbit with eofbit, so the count decides
            // what is hashed.
            const auto got = static_cast<std::size_t>(in.gcount());
            if (got == 0) break;
            if (auto r = digest.update(std::string_view(block.data(), got)); !r) return r;
        }
        if (in.bad()) return make_error("read error");
        return {};
    });
}

}  // namespace quill
