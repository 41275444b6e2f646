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

/// True when `url` is an http(s) address of this machine: host 127.x.y.z,
/// [::1] or localhost (any case), with an optional port, no user part.
bool is_loopback_url(std::string_view url) noexcept;

/// Which digest a download must have, and where it came from.
struct ExpectedDigest {
    std::string sha256;           // lower-case hex; "" matches no download
    bool from_setting = false;    // QUILLOMAR_NODE_SHA256 was used
    bool setting_refused = false;  // it was set but the mirror is not loopback
};

/// The digest the download of `file_name` must have: the QUILLOMAR_NODE_SHA256
/// setting when it is set and the mirror setting points at this machine (the
/// test sandbox serves its own package there), else the published one; ""
/// when neither applies. Anywhere else the setting would let whoever sets
/// the two variables have any package installed as Node.js.
ExpectedDigest expected_node_sha256(std::string_view file_name, std::string_view registry_url,
                                    std::string_view sha256_setting);

}  // namespace quill
