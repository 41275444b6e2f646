#include "node_manager/node_install.hpp"

#include <fmt/format.h>

#include <optional>
#include <system_error>

#include "common/text.hpp"
#include "node_manager/node_release.hpp"
#include "node_manager/path_refresh.hpp"
#include "node_manager/tarball_installer.hpp"
#include "outside/node_package.hpp"
#include "platform/interrupt_cleanup.hpp"
#include "platform/env.hpp"
#include "platform/paths.hpp"
#include "platform/log_file.hpp"
#include "platform/sha256.hpp"
#include "report/run_log.hpp"

namespace quill {

namespace fs = std::filesystem;

namespace {

// Beside the fallback log folder: a folder of the user's own that outlives
// the run, so a broken download can be resumed by the next one.
Result<fs::path> default_download_folder() {
    auto folder = fallback_log_folder();
    if (!folder) return make_error(fmt::format("无法确定下载目录（{} 未设置）", home_variable()));
    folder->below = folder->below.parent_path() / "downloads";
    auto prepared = prepare_log_folder(*folder);
    if (!prepared) return make_error(fmt::format("无法创建下载目录：{}", prepared.error()));
    return *prepared;
}

// The package an IT person put beside the program, when it is the genuine
// one: it must have the digest a download would need (the published one; the
// sandbox's own only for a loopback mirror).
std::optional<fs::path> offline_package(EventSink& app, const NodePackage& package, const std::string& expected,
                                        const NodeInstallOptions& options) {
    fs::path dir = options.offline_dir;
    if (dir.empty()) {
        auto program = program_folder();
        if (!program) return std::nullopt;
        dir = *program;
    }
    const fs::path candidate = dir / path_from_utf8(package.file_name);
    std::error_code ec;
    if (!fs::is_regular_file(candidate, ec)) return std::nullopt;
    Sha256 digest;
    std::string actual;
    if (sha256_feed_file(digest, candidate))
        if (auto hex = digest.finish_hex()) actual = *hex;
    if (!expected.empty() && actual == expected) {
        emit_log(app, fmt::format("[node] 使用程序目录中的离线安装包: {}", path_to_utf8(candidate)));
        return candidate;
    }
    emit_log(app, fmt::format("[node] ⚠ 忽略程序目录中的安装包 {}：SHA-256 不符（{}），改为下载",
                              path_to_utf8(candidate), actual.empty() ? "无法读取" : actual));
    return std::nullopt;
}

}  // namespace

Result<fs::path> node_install_home(const NodeInstallOptions& options) {
    // A relative HOME would put Node.js wherever the program was started.
    if (auto home = env_value(home_variable()); home && !home->empty() && path_from_utf8(*home).is_absolute())
        return path_from_utf8(*home);
    if (options.account_home)
        if (auto account = options.account_home(); account && !account->empty()) return path_from_utf8(*account);
    return make_error(fmt::format("无法确定用户主目录（{} 未设置）", home_variable()));
}

std::optional<std::string> put_installed_node_first(const NodeInstallOptions& options) noexcept {
    try {
        if (native_node_package().kind == NodePackageKind::Msi) return std::nullopt;
        const auto home = node_install_home(options);
        if (!home) return std::nullopt;
        const fs::path bin = *home / ".local" / "bin";
        std::error_code ec;
        if (!fs::exists(bin / "node", ec)) return std::nullopt;
        const std::string folder = path_to_utf8(bin);
        const std::string current = env_or_empty("PATH");
        const std::string sep(1, path_list_separator());
        if (current == folder || starts_with(current, folder + sep)) return std::nullopt;
        set_env("PATH", current.empty() ? folder : folder + sep + current);
        return folder;
    } catch (...) {
        return std::nullopt;
    }
}

Result<void> run_node_installer(const fs::path& file, EventSink& app, const NodeInstallOptions& options) noexcept {
    return guarded([&]() -> Result<void> {
        if (native_node_package().kind == NodePackageKind::Msi)
            return run_msi_installer(path_to_utf8(file), app, options.msi);
        auto home = node_install_home(options);
        if (!home) return make_error(home.error());
        return install_node_tarball(file, *home, options.tar);
    });
}

Result<void> install_node(EventSink& app, std::uint8_t start, const NodeInstallOptions& options) noexcept {
    return guarded([&]() -> Result<void> {
        const NodePackage package = native_node_package();
        // Settled before 35 MB are fetched for nothing.
        if (package.kind != NodePackageKind::Msi)
            if (auto home = node_install_home(options); !home) return make_error(home.error());

        const ExpectedDigest expected =
            expected_node_sha256(package.file_name, options.registry_url, options.node_sha256);
        fs::path file;
        bool downloaded = false;
        // The checked download is not kept (see below), and an interrupt
        // during the installation must not leave it either.
        std::optional<RemoveOnInterrupt> downloaded_file;
        if (auto offline = offline_package(app, package, expected.sha256, options)) {
            file = *offline;
        } else {
            fs::path folder = options.download_dir;
            if (folder.empty()) {
                auto made = default_download_folder();
                if (!made) return make_error(made.error());
                folder = *made;
            }
            file = folder / path_from_utf8(package.file_name);
            // An interrupted run leaves no half-written package behind (a run
            // that dies without its handler leaves it for the next one to
            // resume).
            fs::path part = file, note = file;
            part += ".part";
            note += ".resume";
            const RemoveOnInterrupt partial_download{part};
            const RemoveOnInterrupt partial_note{note};
            const std::string url = node_download_url(options.registry_url, package.file_name);

            emit_progress(app, progress_update("downloading_node", start, "正在下载 Node.js 安装包..."));
            DownloadOptions download;
            if (expected.from_setting)
                emit_log(app, fmt::format("[node] 使用 QUILLOMAR_NODE_SHA256 指定的校验值（镜像为本机地址）: {}",
                                          expected.sha256));
            else if (expected.setting_refused)
                emit_log(app, "[node] ⚠ 忽略 QUILLOMAR_NODE_SHA256：镜像地址不是本机地址，使用官方发布的校验值");
            download.expected_sha256 = expected.sha256;
            download.loopback_only = expected.from_setting;
            download.deadline = options.download_deadline;
            download.retry_pause = options.download_retry_pause;
            download.sleeper = options.sleeper;
            download.get = options.get;
            downloaded_file.emplace(file);
            if (auto r = download_node_installer(url, file, app, start, download); !r) return r;
            downloaded = true;
        }

        emit_progress(app, progress_update("installing_node", 55, "正在安装 Node.js，请稍候..."));
        auto installed = run_node_installer(file, app, options);
        // Windows Installer keeps its own copy; a checked download is not
        // kept for a later run, which checks what it installs afresh.
        if (downloaded) {
            std::error_code ec;
            fs::remove(file, ec);
        }
        if (!installed) return installed;
        refresh_path_from_registry(options.machine_env_file);
        // The Node.js just installed comes first, from the same home.
        (void)put_installed_node_first(options);
        emit_progress(app, progress_update("installing_node", 70, "Node.js 安装完成"));
        return {};
    });
}

}  // namespace quill
