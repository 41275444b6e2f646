/*
 * Installs a per-user Node.js from a zip and makes it the one that is found. install_node_zip
 * unpacks into a staging folder, checks and marks the tree, moves an older folder aside and
 * renames the new one into place. put_user_node_on_path edits the stored user Path and this
 * process's PATH, while detect_node_with_user_copy finds such a copy again when nothing else is
 * usable. The three share no object, only the folder on disk and the process-wide PATH.
 */
#include "node_manager/user_node_install.hpp"

#include <fmt/format.h>

#include <fstream>
#include <string>
#include <system_error>

#include "node_manager/staging_folder.hpp"
#include "node_manager/user_path.hpp"
#include "node_manager/zip_extract.hpp"
#include "platform/clock.hpp"
#include "platform/env.hpp"
#include "platform/machine_path.hpp"
#include "platform/os_error.hpp"
#include "platform/paths.hpp"
#include "platform/user_environment.hpp"

namespace quill {

namespace fs = std::filesystem;

namespace {

std::string user_fs_error(std::string_view what, const fs::path& p, const std::error_code& ec) {
    return fmt::format("{} {}：{}", what, path_to_utf8(p), os_error_text(ec));
}

std::string zip_top_folder(const fs::path& archive) {
    std::string name = path_to_utf8(archive.filename());
    // The size test keeps a bare ".zip" from becoming an empty name. The match is case-sensitive,
    // so "x.ZIP" stays as it is.
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".zip") == 0) name.resize(name.size() - 4);
    return name;
}

// Moves what lies at `target` out of the way: ours goes, anyone else's stays
// under another name.
Result<void> clear_target(const fs::path& target, const fs::path& staging, EventSink& app) {
    std::error_code ec;
    // Looks at the entry itself, so a link whose target is gone is still moved aside and not taken
    // for a free place.
    if (!fs::exists(fs::symlink_status(target, ec))) return {};
    const bool ours = fs::exists(target / path_from_utf8(std::string(user_node_marker)), ec);
    // A folder of ours moves into staging and is deleted with it when the caller's StagingFolder
    // goes, so the target is not missing for the length of a slow deletion.
    fs::path aside = ours ? staging / "previous" : target;
    // += on a path adds text without a separator: "nodejs" becomes its neighbour
    // "nodejs.previous-1700000000", not a folder inside it.
    if (!ours) aside += fmt::format(".previous-{}", unix_seconds());
    fs::rename(target, aside, ec);
    if (ec) return make_error(user_fs_error("无法移开旧的 Node.js 目录", target, ec));
    if (!ours)
        emit_log(app, fmt::format("[node] 已有的 {} 不是本程序安装的，已改名保留为 {}", path_to_utf8(target),
                                  path_to_utf8(aside)));
    return {};
}

}  // namespace

Result<void> install_node_zip(const fs::path& archive, const fs::path& target, EventSink& app) noexcept {
    return guarded([&]() -> Result<void> {
        const fs::path parent = target.parent_path();
        std::error_code ec;
        fs::create_directories(parent, ec);
        if (ec) return make_error(user_fs_error("无法创建目录", parent, ec));
        // The renames below, old folder in and new folder out, need staging on the target's own
        // volume, hence a neighbour of the target.
        auto made = make_staging_folder(parent, ".nodejs-unpack-");
        if (!made) return make_error(made.error());
        const std::unique_ptr<StagingFolder> owned = std::move(*made);
        const fs::path& staging = owned->path();

        if (auto r = extract_zip(archive, staging); !r)
            return make_error(fmt::format("解压 Node.js 安装包失败：{}", r.error()));
        const std::string top = zip_top_folder(archive);
        const fs::path unpacked = staging / path_from_utf8(top);
        for (const char* required : {"node.exe", "npm.cmd"})
            if (!fs::is_regular_file(unpacked / required, ec))
                return make_error(fmt::format("Node.js 安装包内容不完整：缺少 {}\\{}", top, required));
        {
            std::ofstream marker(unpacked / path_from_utf8(std::string(user_node_marker)));
            marker << "Node.js installed for this user by Quillomar\n";
        }
        // Only now, with the new tree checked, is the old one touched: a failed unpack or check
        // leaves the target as it was.
        if (auto r = clear_target(target, staging, app); !r) return r;
        fs::rename(unpacked, target, ec);
        if (ec) return make_error(user_fs_error("无法移动目录", unpacked, ec));
        return {};
    });
}

void put_user_node_on_path(const fs::path& folder, std::string_view machine_env_file, EventSink& app,
                           std::string_view user_key) noexcept {
    try {
        const std::string entry = path_to_utf8(folder);
        auto stored = read_user_path(user_key);
        if (!stored) {
            emit_log(app, fmt::format("[node] ⚠ 未修改用户 Path：{}", stored.error()));
        } else {
            // A Path that was never stored starts from a default UserPathValue; a stored one keeps
            // its other fields, since only the text is changed below.
            UserPathValue value = stored->value_or(UserPathValue{});
            auto edited = user_path_with_folder_first(value.text, entry);
            if (!edited) {
                emit_log(app, "[node] ⚠ 未修改用户 Path：加入 Node.js 目录后将超过 32767 个字符");
            } else if (*edited == value.text && stored->has_value()) {
                emit_log(app, fmt::format("[node] 用户 Path 已包含 {}", entry));
            } else {
                value.text = *edited;
                if (auto w = write_user_path(value, user_key); !w)
                    emit_log(app, fmt::format("[node] ⚠ 未修改用户 Path：{}", w.error()));
                else
                    emit_log(app, fmt::format("[node] 已将 {} 加到用户 Path 最前面", entry));
            }
            broadcast_environment_change();
        }
        // This process and its children: the new folder before everything,
        // a machine-wide Node.js included, then what a new login would see.
        std::string value = entry;
        const char sep = path_list_separator();
        if (auto machine = read_machine_path(machine_env_file)) value += sep + *machine;
        // This is the text as read before the edit above; the folder itself already stands at the
        // front of `value`.
        if (stored && *stored && !(*stored)->text.empty()) value += sep + (*stored)->text;
        value += sep + env_or_empty("PATH");
        set_env("PATH", value);
    } catch (...) {
        // Nothing more can be done; the checks after the install say so.
    }
}

NodeCheck detect_node_with_user_copy(Outside& outside, EventSink& app) noexcept {
    const NodeCheck first = detect_node(outside);
    try {
        if (first.version && node_version_supported(*first.version)) return first;
        const auto folder = user_node_folder();
        std::error_code ec;
        if (!folder || !fs::is_regular_file(*folder / "node.exe", ec)) return first;
        const std::string before = env_or_empty("PATH");
        // The folder has to be in front before detect_node runs again, or the second check would
        // meet the same node as the first.
        set_env("PATH", path_to_utf8(*folder) + path_list_separator() + before);
        NodeCheck second = detect_node(outside);
        if (second.version && node_version_supported(*second.version)) {
            emit_log(app, fmt::format("[node] 使用当前用户安装的 Node.js {}：{}", *second.version, path_to_utf8(*folder)));
            return second;
        }
        set_env("PATH", before);
    } catch (...) {
    }
    // Also reached after an exception, which is why the first answer is taken outside the try
    // block.
    return first;
}

}  // namespace quill
