#include "platform/random.hpp"

#include "platform/random_detail.hpp"

namespace quill {

Result<std::string> random_hex(std::size_t bytes) noexcept {
    try {
        std::string raw(bytes, '\0');
        if (auto r = detail::fill_random(raw.data(), raw.size()); !r) return make_error(r.error());
        static constexpr char kDigits[] = "0123456789abcdef";
        std::string out;
        out.reserve(bytes * 2);
        for (char c : raw) {
            const auto byte = static_cast<unsigned char>(c);
            out.push_back(kDigits[byte >> 4]);
            out.push_back(kDigits[byte & 15]);
        }
        return out;
    } catch (const std::exception& e) {
        return make_error(e.what());
    }
}

}  // namespace quill
