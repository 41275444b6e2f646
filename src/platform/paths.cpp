#include "platform/paths.hpp"

#include <algorithm>
#include <cerrno>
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
        auto head = read_regular_file(path_from_utf8(path), max_bytes);
        if (!head) return std::nullopt;
        return std::move(*head);
    } catch (...) {
        return std::nullopt;
    }
}

Result<std::string> read_file(const std::filesystem::path& path) noexcept {
    auto head = read_regular_file(path, static_cast<std::size_t>(-1) - 1);
    if (!head) return make_error(head.error());
    return std::move(head->bytes);
}

namespace paths_detail {

Result<FileHead> read_up_to(const ReadStep& read, std::size_t max_bytes) {
    FileHead head;
    char buf[64 * 1024];
    for (;;) {
        auto got = read(buf, sizeof buf);
        if (!got) return make_error(got.error());
        if (*got == 0) {
            head.whole = true;
            break;
        }
        if (*got > max_bytes - head.bytes.size()) {
            // Past the bound: keep the bound, and the file is not whole.
            head.bytes.append(buf, max_bytes - head.bytes.size());
            break;
        }
        head.bytes.append(buf, *got);
    }
    return head;
}

}  // namespace paths_detail

}  // namespace quill
