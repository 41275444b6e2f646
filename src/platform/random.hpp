#pragma once
// Unpredictable bytes from the operating system, for secrets such as serve
// mode's access token.
#include <cstddef>
#include <string>

#include "common/result.hpp"

namespace quill {

/// `bytes` random bytes from the OS's cryptographic generator, as lower-case
/// hex (2 × `bytes` characters). Callable from any thread.
Result<std::string> random_hex(std::size_t bytes) noexcept;

}  // namespace quill
