#pragma once
// Getting Node.js 22.14.0 onto a machine that lacks a usable one: download
// the official package from the mirror with progress, check it against the
// published SHA-256, install it, and make it visible to later child processes.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "common/settings.hpp"
#include "node_manager/msi_installer.hpp"
#include "platform/http.hpp"
#include "report/progress.hpp"

namespace quill {

/// The HTTP GET used for the download (platform/http.hpp's http_get unless a
/// test feeds chunks itself).
using HttpGet = std::function<Result<void>(std::string_view url, std::chrono::milliseconds deadline,
                                           const HttpHandlers& handlers)>;

/// What a download checks and how long it may take.
struct DownloadOptions {
    /// Lower-case hex SHA-256 the file must have; "" matches nothing.
    std::string expected_sha256;
    /// For the whole request, body included.
    std::chrono::milliseconds deadline{std::chrono::seconds(300)};
    HttpGet get = http_get;
};

/// Streams `url` into `file` chunk by chunk. A status outside 200–299 fails
/// with the status in the text before the file is touched.
/// Otherwise the file is made afresh (create_download_file: never through a
/// link planted in a shared temporary folder); after every chunk written, when
/// the declared size is known and not 0, n = 5 + floor(45 × received / total)
/// capped at 50 and progress (downloading_node, max(n, start)) showing n% is
/// sent. Then the file is flushed and closed and its digest compared with the
/// expected one; on a mismatch the file is deleted and the call fails with the
/// checksum text. Other errors: the HTTP client's or the file system's own
/// text; a partly written file is left (it is never run, and the next run
/// overwrites it). Blocks the install worker until the body has ended. The
/// texts are pinned by tests/unit/node_manager/node_download_test.cpp and
/// tests/integration/node_install_posix_test.cpp (DownloadRefusals).
Result<void> download_node_installer(std::string_view url, const std::filesystem::path& file, EventSink& app,
                                     std::uint8_t start, const DownloadOptions& options) noexcept;

/// The seams of install_node; the defaults are the product's.
struct NodeInstallOptions {
    /// The mirror (the registry setting); the package path is appended.
    std::string registry_url = default_settings().registry_url;
    /// The QUILLOMAR_NODE_SHA256 setting; "" = the published digest.
    std::string node_sha256;
    /// The POSIX machine-environment file read by the PATH refresh.
    std::string machine_env_file = default_settings().machine_env_file;
    std::chrono::milliseconds download_deadline{std::chrono::seconds(300)};
    /// Where the run's own download folder is made; empty: the system
    /// temporary folder.
    std::filesystem::path temp_dir;
    MsiPrograms msi;
    std::filesystem::path tar{"tar"};
    HttpGet get = http_get;
};

/// Installs the downloaded package `file` the platform's way: the MSI through
/// run_msi_installer; the .tar.xz into the user's home (HOME) through
/// install_node_tarball. Blocks; errors carry their display text.
Result<void> run_node_installer(const std::filesystem::path& file, const NodeInstallOptions& options = {}) noexcept;

/// The whole Node.js installation of an install run: progress (downloading_node,
/// start), the download of this platform's
/// package from "{registry}/-/binary/node/v22.14.0/" into a new private
/// folder of this run in the temporary folder (removed again at the end,
/// whatever the outcome), progress (installing_node, 55),
/// run_node_installer, refresh_path_from_registry, progress (installing_node,
/// 70); the progress texts are pinned by NodeInstallPosix.InstallsLinksAndMakesNodeAnswer.
/// Returns the first error unchanged (the caller adds
/// its prefix). `start` is 14 on the fresh path and 5 on the repair path.
Result<void> install_node(EventSink& app, std::uint8_t start, const NodeInstallOptions& options = {}) noexcept;

}  // namespace quill
