// The window of a Linux build made without GTK/WebKit (QUILLOMAR_GUI=OFF).
#include <cstdio>

#include "shell/window.hpp"

namespace quill {

int run_window(const Settings&) noexcept {
    std::fprintf(stderr, "此版本未包含窗口界面；请在终端中运行 quillomar install 完成安装（quillomar --help 查看全部命令）。\n");
    return 1;
}

}  // namespace quill
