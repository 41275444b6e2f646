#pragma once
// Node.js for the current user alone, when Windows gave no administrator for
// the MSI: the release zip unpacked into %LOCALAPPDATA%\Programs\nodejs,
// that folder put in front of the user's Path. No elevation anywhere.
#include <filesystem>
#include <string_view>

#include "common/result.hpp"
#include "node_manager/node_check.hpp"
#include "outside/outside.hpp"
#include "report/progress.hpp"

namespace quill {

/// The file an install of ours leaves in the folder, so that a later run
/// may replace that folder (and only that one) without asking.
inline constexpr std::string_view user_node_marker = ".quillomar-installed";

/// Unpacks the zip `archive` (named "node-v22.14.0-win-x64.zip", one top
/// folder of the same name without ".zip", holding node.exe and npm.cmd)
/// into a new staging folder ".nodejs-unpack-XXXXXX" beside `target` and
/// moves that top folder into place as `target` with one rename, so an
/// interrupted unpack never leaves a half folder where Node.js is looked
/// for; the staging folder is removed whatever happens (and on an
/// interrupt). A `target` that exists is moved aside first: removed when an
/// earlier run of ours made it (user_node_marker), else kept as
/// "{target}.previous-{unix seconds}" (a line in the run log names it).
/// Errors: entries outside the folder and other unpack failures
/// (extract_zip), missing node.exe or npm.cmd, file system errors with their
/// path. Nothing is left at `target` after a failure unless it was there before.
Result<void> install_node_zip(const std::filesystem::path& archive, const std::filesystem::path& target,
                              EventSink& app) noexcept;

/// Makes the per-user Node.js in `folder` the one found: the folder goes in
/// front of the user's Path in the registry (user_path_with_folder_first; the
/// value's type and entries kept; left alone with a run-log warning when it
/// cannot be read, is of another type or would grow too long), the change is
/// broadcast (WM_SETTINGCHANGE "Environment"), and this process's PATH
/// becomes "{folder};{machine Path};{user Path};{PATH before}" so the next
/// steps start this node and npm. Never fails: the process PATH is set in
/// any case. `user_key` is the key under HKCU (tests use one of their own).
void put_user_node_on_path(const std::filesystem::path& folder, std::string_view machine_env_file,
                           EventSink& app, std::string_view user_key = "Environment") noexcept;

/// detect_node, and when that finds nothing usable (missing, or older than
/// 22) while user_node_folder() holds a node.exe: that folder is put in
/// front of this process's PATH and `node -v` asked again. A usable answer
/// keeps the new PATH (a run-log line names the folder); otherwise PATH is
/// put back and the first answer returned. A machine-wide Node.js 22 found
/// first is used as it is, and the per-user copy is left alone.
NodeCheck detect_node_with_user_copy(Outside& outside, EventSink& app) noexcept;

}  // namespace quill
