/*
 * Supplies the Windows names and folders through one shared constant, built on the first call.
 */
#include "outside/layout.hpp"

namespace quill {

const OutsideLayout& native_layout() noexcept {
    // The initialisers are positional, so their order must match OutsideLayout's fields; swapping
    // two string entries would still compile.
    static const OutsideLayout layout{
        '\\',
        "\\kestrune-cn.cmd",
        "APPDATA",
        "C:\\Users\\Default\\AppData\\Roaming",
        "\\npm\\kestrune-cn.cmd",
        "\\node_modules\\kestrune-cn\\bin\\kestrune-cn",
        "USERPROFILE",
        "\\.kestrune\\gateway.cmd",
        "node_modules\\kestrune-cn",
        "dist\\index.js",
        {"C:\\tmp\\vashpike", "D:\\tmp\\vashpike"},
        "node.exe",
        {"C:\\Program Files\\nodejs\\node.exe", "C:\\Program Files (x86)\\nodejs\\node.exe"},
        "cmd /c ",
    };
    return layout;
}

}  // namespace quill
