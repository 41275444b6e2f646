#include "outside/layout.hpp"

namespace quill {

// Linux counterparts: npm's global prefix keeps links in bin/ and packages
// in lib/node_modules/; /usr/local is npm's default prefix for a root-less
// Node.js install, so it stands in for the per-user npm folder of Windows.
const OutsideLayout& native_layout() noexcept {
    static const OutsideLayout layout{
        '/',
        "/bin/kestrune-cn",
        "",
        "/usr/local",
        "/bin/kestrune-cn",
        "/lib/node_modules/kestrune-cn/bin/kestrune-cn",
        "HOME",
        "/.kestrune/gateway.sh",
        "../lib/node_modules/kestrune-cn",
        "dist/index.js",
        {"/tmp/vashpike", ""},
        "node",
        {"/usr/local/bin/node", "/usr/bin/node"},
        "",
    };
    return layout;
}

}  // namespace quill
