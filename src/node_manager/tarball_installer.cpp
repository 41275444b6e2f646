/*
 * Installs Node.js from a tar archive under the home folder: the external tar fills a staging
 * folder, the tree is checked for node and npm, then renamed into place and linked from
 * ~/.local/bin. Staging lies in the same root as the final folder, so the move is a rename between
 * neighbours and not a copy. The order matters: the old copy is removed only after unpacking and
 * checking have succeeded, and the links come last, when their targets exist.
 */
#include "node_manager/tarball_installer.hpp"

#include <fmt/format.h>

#include <system_error>

#include "common/text.hpp"
#include "node_manager/staging_folder.hpp"
#include "platform/os_error.hpp"
#include "platform/paths.hpp"
#include "platform/process.hpp"
#include "report/secrets.hpp"

namespace quill {

namespace fs = std::filesystem;

namespace {

std::string fs_error(std::string_view what, const fs::path& p, const std::error_code& ec) {
    return fmt::format("{} {}：{}", what, path_to_utf8(p), os_error_text(ec));
}

// The archive's own folder: the file name without ".tar.xz".
std::string top_folder_of(const fs::path& archive) {
    std::string name = path_to_utf8(archive.filename());
    // "node-v22.14.0-linux-x64.tar.xz" gives "node-v22.14.0-linux-x64"; a name with neither suffix
    // is returned whole.
    for (std::string_view suffix : {".tar.xz", ".txz"})
        if (ends_with(name, suffix)) return name.substr(0, name.size() - suffix.size());
    return name;
}

Result<void> link_program(const fs::path& target, const fs::path& link) {
    std::error_code ec;
    // symlink_status looks at the link itself, so a dangling link to a removed version is still
    // seen as a link and replaced.
    const auto st = fs::symlink_status(link, ec);
    if (!ec && fs::is_symlink(st)) {
        // False without an error means that the link was already gone, which is as good as
        // removed.
        if (!fs::remove(link, ec) && ec) return make_error(fs_error("无法替换链接", link, ec));
    } else if (!ec && st.type() != fs::file_type::not_found) {
        // Someone's own program of that name: not ours to delete.
        return make_error(fmt::format("{} 已存在且不是链接，请移走后重试", path_to_utf8(link)));
    }
    fs::create_symlink(target, link, ec);
    if (ec) return make_error(fs_error("无法创建链接", link, ec));
    return {};
}

}  // namespace

Result<void> install_node_tarball(const fs::path& archive, const fs::path& home, const fs::path& tar,
                                  std::chrono::milliseconds limit) noexcept {
    return guarded([&]() -> Result<void> {
        const fs::path root = home / ".local" / "lib" / "nodejs";
        const fs::path bin = home / ".local" / "bin";
        const std::string top = top_folder_of(archive);
        std::error_code ec;
        fs::create_directories(root, ec);
        if (ec) return make_error(fs_error("无法创建目录", root, ec));
        fs::create_directories(bin, ec);
        if (ec) return make_error(fs_error("无法创建目录", bin, ec));
        auto made = make_staging_folder(root, ".unpack-");
        if (!made) return make_error(made.error());
        const std::unique_ptr<StagingFolder> owned = std::move(*made);
        const fs::path& staging = owned->path();

        Command untar;
        untar.program = tar;
        untar.args = {"-xJf", path_to_utf8(archive), "-C", path_to_utf8(staging)};
        untar.ends_with_us = true;
        auto run = run_process(untar, limit);
        if (!run) return make_error(run.error());
        if (run->timed_out || run->interrupted) {
            fs::remove_all(staging, ec);
            return make_error(fmt::format("解压 Node.js 安装包失败（{}）",
                                          ended_at_limit_text("tar -xJf " + path_to_utf8(archive.filename()), limit)));
        }
        // exit_code is optional, and an empty one compares unequal to 0: a tar that left no exit
        // status counts as failed and is shown as "none".
        if (run->exit_code != 0) {
            const std::string code = run->exit_code ? std::to_string(*run->exit_code) : std::string("none");
            return make_error(fmt::format("解压 Node.js 安装包失败（exit code: {}）：{}", code, redacted_tail(run->err, 300)));
        }
        const fs::path unpacked = staging / path_from_utf8(top);
        for (const char* required : {"node", "npm"}) {
            if (!fs::exists(unpacked / "bin" / required, ec))
                return make_error(fmt::format("Node.js 安装包内容不完整：缺少 {}/bin/{}", top, required));
        }
        const fs::path dest = root / path_from_utf8(top);
        // rename cannot replace a folder that holds files, so the earlier copy goes first; a
        // missing one is no error.
        fs::remove_all(dest, ec);
        if (ec) return make_error(fs_error("无法替换旧目录", dest, ec));
        fs::rename(unpacked, dest, ec);
        if (ec) return make_error(fs_error("无法移动目录", unpacked, ec));

        for (const char* name : {"node", "npm", "npx"}) {
            const fs::path target = dest / "bin" / name;
            // Asks about the entry itself, so a link counts as present even where its target
            // cannot be resolved.
            if (!fs::exists(fs::symlink_status(target, ec))) continue;  // npx is optional
            if (auto r = link_program(target, bin / name); !r) return r;
        }
        return {};
    });
}

}  // namespace quill
