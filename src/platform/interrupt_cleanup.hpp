#pragma once
// Files a run leaves half-made while it works (a partial download, a
// half-unpacked archive). An interrupt ends the program with _Exit, which
// runs no destructor, so the code that makes them registers them here and
// the interrupt's handler removes them before the program ends.
#include <filesystem>

namespace quill {

/// While it lives, `path` (a file or a folder with all it holds) is removed
/// by remove_interrupted_paths. Made by the download and the unpacking right
/// after they create their folder; the folder's own clean-up stays theirs.
class RemoveOnInterrupt {
public:
    explicit RemoveOnInterrupt(std::filesystem::path path) noexcept;
    ~RemoveOnInterrupt();
    RemoveOnInterrupt(const RemoveOnInterrupt&) = delete;
    RemoveOnInterrupt& operator=(const RemoveOnInterrupt&) = delete;

private:
    std::filesystem::path path_;
    bool registered_ = false;
};

/// Removes every path registered now, ignoring failures. Called by
/// interrupt_install_run once the children that wrote there are ended.
void remove_interrupted_paths() noexcept;

}  // namespace quill
