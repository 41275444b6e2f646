#pragma once
// Internal to the pseudo console sources: what pty_posix.cpp and
// pty_win32.cpp share.
#include <memory>
#include <string>
#include <utility>

#include "common/result.hpp"
#include "platform/pty.hpp"

namespace quill::pty_detail {

/// The failure of a console step that threw: running out of memory is the
/// only way its steps throw. Given to guarded().
inline Error out_of_memory(const std::string&) { return make_error("pseudo console: out of memory"); }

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

/// This platform's open_pseudo_console, which wraps it; may throw
/// std::bad_alloc.
Result<std::unique_ptr<PseudoConsole>> open_platform_console(PtySize size);

}  // namespace quill::pty_detail
