/*
 * Composes the Node.js archive name from what uname reports; if uname fails, the linux and x64
 * defaults stand.
 */
#include <sys/utsname.h>

#include <string_view>

#include "outside/node_package.hpp"

namespace quill {

NodePackage native_node_package() noexcept {
    std::string os = "linux";
    std::string cpu = "x64";
    struct utsname u {};
    if (::uname(&u) == 0) {
        if (std::string_view(u.sysname) == "Darwin") os = "darwin";
        const std::string_view machine(u.machine);
        if (machine == "aarch64" || machine == "arm64") cpu = "arm64";
    }
    // An aarch64 Linux machine gets "node-v22.14.0-linux-arm64.tar.xz".
    return NodePackage{"node-v22.14.0-" + os + "-" + cpu + ".tar.xz", NodePackageKind::TarXz};
}

}  // namespace quill
