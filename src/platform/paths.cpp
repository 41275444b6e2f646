#include "platform/paths.hpp"

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <sstream>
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

std::optional<FileHead> read_file_head(std::string_view path, std::size_t max_bytes) noexcept {
    try {
        std::ifstream f(path_from_utf8(path), std::ios::binary);
        if (!f) return std::nullopt;
        FileHead head;
        // One byte past the bound tells a file of exactly that size from a
        // larger one.
        head.bytes.resize(max_bytes + 1);
        f.read(head.bytes.data(), static_cast<std::streamsize>(head.bytes.size()));
        if (f.bad()) return std::nullopt;
        const auto got = static_cast<std::size_t>(f.gcount());
        head.whole = got <= max_bytes;
        head.bytes.resize(std::min(got, max_bytes));
        return head;
    } catch (...) {
        return std::nullopt;
    }
}

Result<std::string> read_file(const std::filesystem::path& path) noexcept {
    try {
        errno = 0;
        std::ifstream f(path, std::ios::binary);
        if (!f) return make_error(errno ? std::error_code(errno, std::generic_category()).message() : "cannot open");
        std::ostringstream buf;
        buf << f.rdbuf();
        if (f.bad()) return make_error("read error");
        return buf.str();
    } catch (...) {
        return make_error("read error");
    }
}

}  // namespace quill
