#pragma once
// Installing Node.js from the official .tar.xz without root: unpacked into
// ~/.local/lib/nodejs/, with node, npm and npx linked into ~/.local/bin,
// which the PATH refresh puts first (platform/machine_path.hpp).
#include <chrono>
#include <filesystem>

#include "common/result.hpp"
#include "node_manager/installer_limit.hpp"

namespace quill {

/// Unpacks `archive` (named "node-v22.14.0-{os}-{cpu}.tar.xz", holding one
/// folder of the same name without the suffix) with the `tar` program into a
/// new staging folder of this call's own (".unpack-XXXXXX", removed again)
/// under {home}/.local/lib/nodejs, then moves that folder into
/// place (replacing an earlier copy of the same version) and points the links
/// {home}/.local/bin/{node,npm,npx} at its bin/ entries. A link that exists
/// is replaced; a file that is no link is left alone and fails the call.
/// Errors: tar's start error; the unpack failure with tar's exit status and
/// the last 300 bytes of its standard error, or with ended_at_limit_text when
/// tar ran past `limit` (NodeInstallPosix.BrokenArchiveLeavesTheWorkingCopy
/// pins the first); missing bin/node or bin/npm; file system errors with their
/// path. Blocks the install worker.
Result<void> install_node_tarball(const std::filesystem::path& archive, const std::filesystem::path& home,
                                  const std::filesystem::path& tar = "tar",
                                  std::chrono::milliseconds limit = node_installer_limit) noexcept;

}  // namespace quill
