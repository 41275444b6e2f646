#include "outside/node_package.hpp"

namespace quill {

NodePackage native_node_package() noexcept {
    // The product ships for 64-bit Windows only; the MSI is x64 everywhere
    // (Windows on Arm runs it emulated).
    return NodePackage{"node-v22.14.0-x64.msi", NodePackageKind::Msi};
}

}  // namespace quill
