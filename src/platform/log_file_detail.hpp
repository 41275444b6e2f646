#pragma once
// Internal to the log file sources: what log_file.cpp (portable) asks of
// log_file_posix.cpp and log_file_win32.cpp.
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>

#include "common/result.hpp"

namespace quill::log_file_detail {

/// One place the fallback log folder may be based on, in the order tried.
struct FolderCandidate {
    /// The environment variable naming the base; empty: the account's
    /// profile folder.
    std::string_view variable;
    /// The folders below the base, made by this program.
    std::string_view below;
    /// A relative value is not used (it would land wherever the program was
    /// started).
    bool absolute_only = false;
};

/// This platform's candidates for fallback_log_folder.
std::span<const FolderCandidate> fallback_candidates() noexcept;

/// Makes the log folder component `current` (its parent exists) when it is
/// missing, owner-only, and refuses it when it is a link, not a folder or
/// (POSIX) another account's. The error text names it and the reason.
Result<void> claim_folder(const std::filesystem::path& current);

/// Makes the last component owner-only (POSIX: mode 0700; Windows: nothing,
/// it keeps the profile's permissions).
Result<void> seal_folder(const std::filesystem::path& current);

}  // namespace quill::log_file_detail
