#pragma once
// What interrupted or crashed runs left of the Node.js download and
// unpacking. Each run works in folders of its own ("quillomar-node-…" in the
// temporary folder, ".unpack-…" beside the installed Node.js) and removes
// them itself; a run ended by SIGKILL, a crash or a power cut cannot.
#include <cstddef>
#include <filesystem>

namespace quill {

/// Removes the folders named as this program names them, owned by this
/// user (is_own_folder), from `temp` and from {home}/.local/lib/nodejs.
/// Only to be called while this program holds the machine-wide run lock:
/// no other run can be working in them then. Returns how many went; failures
/// are ignored. Called by the install run after a success.
std::size_t remove_node_leftovers(const std::filesystem::path& temp, const std::filesystem::path& home) noexcept;

}  // namespace quill
