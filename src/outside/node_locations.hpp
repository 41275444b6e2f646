#pragma once
// Which node program the wizard and the gateway's direct start use.
#include <optional>
#include <string>

#include "outside/outside.hpp"

namespace quill {

/// node for the onboarding wizard: the first line of `cmd /c where node`
/// when it started and exited with 0; otherwise the bare name "node" (also
/// when that line is empty: an empty program name could never start). The
/// path is not tested for existence.
std::string node_for_wizard(Outside& outside) noexcept;

/// node.exe for the gateway's direct start: the first line of `cmd /c where
/// node.exe` (exit code not looked at) when a file system entry of that name
/// exists; otherwise the first existing of the layout's fixed locations,
/// then node.exe in user_node_folder() (the per-user install); otherwise
/// nullopt.
std::optional<std::string> node_for_gateway(Outside& outside) noexcept;

}  // namespace quill
