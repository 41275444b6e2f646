#pragma once
// The per-OS part of random.hpp.
#include <cstddef>

#include "common/result.hpp"

namespace quill::detail {

/// Fills `size` bytes at `out` from the OS generator.
Result<void> fill_random(char* out, std::size_t size) noexcept;

}  // namespace quill::detail
