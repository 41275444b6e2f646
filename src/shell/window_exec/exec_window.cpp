// The window of the Linux program lives in a second executable beside it,
// quillomar-window, the only one that links GTK and WebKitGTK. Loading those
// (about 170 shared libraries and 40 MiB) at every start would slow down and
// swell every command-line use — `status`, `install` — which never open a
// window; the Windows program likewise loads WebView2 only for its window.
// This program becomes the window program only when the window is wanted:
// exec keeps the process, its environment (and so its settings) and its
// signals, so whoever started `quillomar` still holds the window's process.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <string>

#include "platform/env.hpp"
#include "platform/os_error_posix.hpp"
#include "shell/window.hpp"

namespace quill {

namespace {

constexpr const char* kWindowProgram = "quillomar-window";

}  // namespace

int run_window(const Settings&) noexcept {
    try {
        // The window program beside this one, never one found on PATH.
        const auto folder = program_folder();
        if (!folder) {
            std::fprintf(stderr, "无法打开窗口：找不到本程序的位置（%s）\n", folder.error().c_str());
            return 1;
        }
        const std::string window = (*folder / kWindowProgram).string();
        char* const argv[] = {const_cast<char*>(kWindowProgram), nullptr};
        ::execv(window.c_str(), argv);
        const int err = errno;
        std::fprintf(stderr, "无法打开窗口：%s 无法启动：%s\n", window.c_str(), posix::error_text(err).c_str());
    } catch (...) {
        std::fprintf(stderr, "无法打开窗口\n");
    }
    return 1;
}

}  // namespace quill
