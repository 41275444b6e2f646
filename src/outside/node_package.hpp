#pragma once
// Which official Node.js 22.14.0 package this platform installs, and how.
// Windows: the x64 MSI, installed by the Windows Installer. POSIX: the
// .tar.xz for this OS and CPU, unpacked into the user's home folder.
#include <string>

namespace quill {

enum class NodePackageKind { Msi, TarXz };

struct NodePackage {
    std::string file_name;  // e.g. "node-v22.14.0-x64.msi", "node-v22.14.0-linux-x64.tar.xz"
    NodePackageKind kind = NodePackageKind::Msi;
};

/// The package for the machine this program runs on. POSIX: linux or darwin
/// from uname, arm64 for aarch64/arm64 machines and x64 otherwise.
NodePackage native_node_package() noexcept;

}  // namespace quill
