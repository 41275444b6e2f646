#pragma once
// Opening an address in the user's default browser.
#include <string_view>

#include "common/result.hpp"

namespace quill {

/// Opens `url` in the default browser (Windows: ShellExecuteW; POSIX:
/// xdg-open, which honours $BROWSER). Only http, https, mailto and tel
/// addresses are opened; anything else is refused with an error text.
Result<void> open_url(std::string_view url) noexcept;

/// True when the address's scheme is one the opener accepts.
bool url_scheme_allowed(std::string_view url) noexcept;

}  // namespace quill
