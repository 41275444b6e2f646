/*
 * Builds the mirror address of a Node.js package and settles the digest its bytes must have. A
 * non-blank override wins over the built-in table, which is searched by exact file name; a name
 * found in neither ends as an empty string.
 */
#include "node_manager/node_release.hpp"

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
        {"node-v22.14.0-linux-x64.tar.xz", "69b09dba5c8dcb05c4e4273a4340db1005abeafe3927efda2bc5b249e80437ec"},
        {"node-v22.14.0-linux-arm64.tar.xz", "08bfbf538bad0e8cbb0269f0173cca28d705874a67a22f60b57d99dc99e30050"},
        {"node-v22.14.0-darwin-arm64.tar.xz", "4e845cb71b4e897289312743b2e31c405a8a48720655404d82a4dce23fc43527"},
        {"node-v22.14.0-darwin-x64.tar.xz", "deb5b211c25f3f803cd49c1c3fc3964e6c3725546d7d9608d994270388dcbf02"},
    };
    for (const auto& row : table)
        if (row.file == file_name) return std::string(row.sha256);
    return std::nullopt;
}

std::string expected_node_sha256(std::string_view file_name, std::string_view override_sha256) {
    // Trimmed before the test, so a setting of only spaces counts as unset; lower-cased to match
    // the table's form: " 2C0C " becomes "2c0c".
    if (!trim(override_sha256).empty()) return to_lower_ascii(trim(override_sha256));
    return published_node_sha256(file_name).value_or("");
}

}  // namespace quill
