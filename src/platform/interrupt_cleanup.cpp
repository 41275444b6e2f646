#include "platform/interrupt_cleanup.hpp"

#include <list>
#include <mutex>

namespace quill {

namespace {

struct Registry {
    std::mutex m;
    std::list<std::filesystem::path> paths;  // one entry per live guard; equal paths may repeat
};

Registry& registry() {
    static Registry r;
    return r;
}

}  // namespace

RemoveOnInterrupt::RemoveOnInterrupt(std::filesystem::path path) noexcept {
    try {
        path_ = std::move(path);
        std::lock_guard lock(registry().m);
        registry().paths.push_back(path_);
        registered_ = true;
    } catch (...) {
        // Without memory for the entry the path is only not removed on an interrupt.
    }
}

RemoveOnInterrupt::~RemoveOnInterrupt() {
    if (!registered_) return;
    std::lock_guard lock(registry().m);
    auto& paths = registry().paths;
    for (auto it = paths.begin(); it != paths.end(); ++it) {
        if (*it == path_) {
            paths.erase(it);
            break;
        }
    }
}

void remove_interrupted_paths() noexcept {
    Registry& r = registry();
    std::lock_guard lock(r.m);
    for (const auto& p : r.paths) {
        // The run's own thread may be removing the same tree at this moment
        // (its child was just ended), and remove_all gives up at the first
        // entry that vanished under it. Whatever vanished is gone for good,
        // so reading the tree again finishes the job; the bound keeps a tree
        // that cannot be removed from holding up the program's end.
        for (int attempt = 0; attempt < 5; ++attempt) {
            std::error_code ec;
            std::filesystem::remove_all(p, ec);
            if (!ec || !std::filesystem::exists(std::filesystem::symlink_status(p, ec))) break;
        }
    }
}

}  // namespace quill
