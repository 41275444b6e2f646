#include "platform/paths.hpp"

#include "common/text.hpp"

namespace quill {

std::filesystem::path path_from_utf8(std::string_view utf8) {
    const std::string valid = decode_utf8_lenient(utf8);
    return std::filesystem::path(std::u8string(valid.begin(), valid.end()));
}

std::string path_to_utf8(const std::filesystem::path& p) {
    try {
        const std::u8string s = p.u8string();
        return decode_utf8_lenient(std::string_view(reinterpret_cast<const char*>(s.data()), s.size()));
    } catch (...) {
        // A Windows path with an unpaired surrogate cannot be converted;
        // fall back to what can be shown.
        return decode_utf8_lenient(p.string());
    }
}

}  // namespace quill
