#include "node_manager/node_release.hpp"

#include <algorithm>
#include <string>

#include "common/text.hpp"

namespace quill {

std::string node_download_url(std::string_view registry_url, std::string_view file_name) {
    std::string url(registry_url);
    // The path brings its own leading slash, so the registry address is expected without a
    // trailing one.
    url += "/-/binary/node/v";
    url += NODE_VERSION;
    url += '/';
    url += file_name;
    return url;
}

std::optional<std::string> published_node_sha256(std::string_view file_name) noexcept {
    // From SHASUMS256.txt of the v22.14.0 release.
    static constexpr struct {
        std::string_view file, sha256;
    } table[] = {
        {"node-v22.14.0-x64.msi", "2c0cc97ec64c1e4111362e1e32e0547fd870e4d9c79ec844c117da583f21b386"},
        {"node-v22.14.0-win-x64.zip", "55b639295920b219bb2acbcfa00f90393a2789095b7323f79475c9f34795f217"},
        {"node-v22.14.0-linux-x64.tar.xz", "69b09dba5c8dcb05c4e4273a4340db1005abeafe3927efda2bc5b249e80437ec"},
        {"node-v22.14.0-linux-arm64.tar.xz", "08bfbf538bad0e8cbb0269f0173cca28d705874a67a22f60b57d99dc99e30050"},
        {"node-v22.14.0-darwin-arm64.tar.xz", "4e845cb71b4e897289312743b2e31c405a8a48720655404d82a4dce23fc43527"},
        {"node-v22.14.0-darwin-x64.tar.xz", "deb5b211c25f3f803cd49c1c3fc3964e6c3725546d7d9608d994270388dcbf02"},
    };
    for (const auto& row : table)
        if (row.file == file_name) return std::string(row.sha256);
    return std::nullopt;
}

bool is_loopback_url(std::string_view url) noexcept {
    const std::string lower = to_lower_ascii(url);
    std::string_view rest = lower;
    if (starts_with(rest, "http://"))
        rest.remove_prefix(7);
    else if (starts_with(rest, "https://"))
        rest.remove_prefix(8);
    else
        return false;
    const std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
    // A user part would make "127.0.0.1@elsewhere" look local.
    if (authority.find('@') != std::string_view::npos) return false;
    std::string_view host = authority;
    std::string_view port;
    if (starts_with(host, "[")) {
        const auto close = host.find(']');
        if (close == std::string_view::npos) return false;
        port = host.substr(close + 1);
        host = host.substr(0, close + 1);
    } else if (const auto colon = host.find(':'); colon != std::string_view::npos) {
        port = host.substr(colon);
        host = host.substr(0, colon);
    }
    if (!port.empty()) {
        if (port.front() != ':' || port.size() == 1 ||
            port.find_first_not_of("0123456789", 1) != std::string_view::npos)
            return false;
    }
    if (host == "localhost" || host == "[::1]") return true;
    // 127.0.0.0/8, written as four decimal numbers.
    int parts = 0;
    std::size_t i = 0;
    while (i <= host.size()) {
        const std::size_t dot = std::min(host.find('.', i), host.size());
        const std::string_view part = host.substr(i, dot - i);
        if (part.empty() || part.size() > 3 || part.find_first_not_of("0123456789") != std::string_view::npos)
            return false;
        const int value = std::stoi(std::string(part));
        if (value > 255 || (parts == 0 && value != 127)) return false;
        ++parts;
        i = dot + 1;
    }
    return parts == 4;
}

ExpectedDigest expected_node_sha256(std::string_view file_name, std::string_view registry_url,
                                    std::string_view sha256_setting) {
    ExpectedDigest d;
    const std::string setting = to_lower_ascii(trim(sha256_setting));
    if (!setting.empty()) {
        if (is_loopback_url(registry_url)) {
            d.sha256 = setting;
            d.from_setting = true;
            return d;
        }
        d.setting_refused = true;
    }
    d.sha256 = published_node_sha256(file_name).value_or("");
    return d;
}

}  // namespace quill
