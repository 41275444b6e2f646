#include "platform/paths.hpp"

#include <system_error>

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

bool path_exists(std::string_view path) noexcept {
    try {
        // An embedded NUL would silently cut the path short in the OS call
        // and test a different file.
        if (path.empty() || path.find('\0') != std::string_view::npos) return false;
        std::error_code ec;
        const auto st = std::filesystem::status(path_from_utf8(path), ec);
        return !ec && st.type() != std::filesystem::file_type::not_found;
    } catch (...) {
        return false;
    }
}

}  // namespace quill
