#pragma once
// Does a usable Node.js answer in this process's environment, and is its
// version one the package runs on.
#include <optional>
#include <string>
#include <string_view>

#include "outside/outside.hpp"

namespace quill {

/// Result of asking `node -v`. Invariant: available exactly when version is set.
struct NodeCheck {
    bool available = false;
    std::optional<std::string> version;
};

/// Runs `node -v` (directly, found on the current PATH) and waits for it.
/// Not started or exit code other than 0 → (false, none); otherwise
/// (true, standard output with Unicode white space trimmed), which may be
/// empty. Standard error is not looked at. Called on the install worker.
NodeCheck detect_node(Outside& outside) noexcept;

/// The version rule: drop every leading lower-case 'v', take the text up to
/// the first '.', parse it as an unsigned 32-bit decimal (digits, one
/// optional leading '+'); true when that parses and is greater than 21.
bool node_version_supported(std::string_view version) noexcept;

}  // namespace quill
