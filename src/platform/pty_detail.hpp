#pragma once
// Internal to the pseudo console sources: what pty_posix.cpp and
// pty_win32.cpp share.
#include <memory>
#include <utility>

#include "common/result.hpp"

namespace quill::pty_detail {

/// Hands out a reader or a writer (`Impl`, seen as `Interface`) holding a
/// share of the console's handles, `core`, so that they stay valid after
/// the console is closed; the only failure is memory.
template <class Interface, class Impl, class Core>
Result<std::unique_ptr<Interface>> share_core(const std::shared_ptr<Core>& core) noexcept {
    try {
        return std::unique_ptr<Interface>(std::make_unique<Impl>(core));
    } catch (...) {
        return make_error("out of memory");
    }
}

}  // namespace quill::pty_detail
