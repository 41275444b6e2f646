#pragma once
// The Node.js release this program installs: its version, where the mirror
// serves its packages, and the published checksums the download must match.
#include <optional>
#include <string>
#include <string_view>

namespace quill {

/// The Node.js version installed when none usable is found (no leading 'v').
inline constexpr std::string_view NODE_VERSION = "22.14.0";

/// "{registry}/-/binary/node/v22.14.0/{file name}".
std::string node_download_url(std::string_view registry_url, std::string_view file_name);

/// The SHA-256 published with Node.js 22.14.0 for `file_name` (lower-case
/// hex), or nullopt for a file not in the built-in table.
std::optional<std::string> published_node_sha256(std::string_view file_name) noexcept;

/// The digest the download of `file_name` must have: `override_sha256` (the
/// QUILLOMAR_NODE_SHA256 setting) when it is set (the test sandbox serves its
/// own package), else the published one; "" when neither is known, which no
/// download can match.
std::string expected_node_sha256(std::string_view file_name, std::string_view override_sha256);

}  // namespace quill
