#pragma once
// The settings of this process: built-in defaults with the QUILLOMAR_*
// environment overrides. Read once by each entry point and passed down.
#include "common/settings.hpp"

namespace quill {

/// settings_from(the process environment).
Settings load_settings() noexcept;

}  // namespace quill
