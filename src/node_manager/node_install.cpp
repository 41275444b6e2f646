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
#include "platform/download_file.hpp"
#include "platform/env.hpp"
#include "platform/paths.hpp"
#include "platform/private_folder.hpp"
#include "platform/sha256.hpp"
#include "report/run_log.hpp"

namespace quill {

namespace fs = std::filesystem;

namespace {

std::string file_error(std::string_view what, const fs::path& file, const std::string& os_text) {
    return fmt::format("{} {}：{}", what, path_to_utf8(file), os_text);
}

// 5 + floor(45 × received / total), capped at 50; 128-bit so that sizes of
// any magnitude cannot overflow the product.
unsigned download_percent(std::uint64_t received, std::uint64_t total) {
    const unsigned __int128 scaled = static_cast<unsigned __int128>(received) * 45u / total;
    return scaled >= 45u ? 50u : 5u + static_cast<unsigned>(scaled);
}

}  // namespace

Result<void> download_node_installer(std::string_view url, const fs::path& file, EventSink& app, std::uint8_t start,
                                     const DownloadOptions& options) noexcept {
    try {
        std::unique_ptr<DownloadFile> out;
        std::optional<std::uint64_t> total;
        std::uint64_t received = 0;
        Sha256 digest;

        HttpHandlers handlers;
        handlers.on_head = [&](const HttpHead& head) -> Result<void> {
            // An error page saved as the installer would be run as one.
            if (head.status < 200 || head.status > 299)
                return make_error(fmt::format("下载 Node.js 安装包失败：HTTP {}", head.status));
            total = head.content_length;
            auto created = create_download_file(file);
            if (!created) return make_error(file_error("无法创建安装包文件", file, created.error()));
            out = std::move(*created);
            return {};
        };
        handlers.on_chunk = [&](std::string_view chunk) -> Result<void> {
            if (!out) return make_error("下载未返回响应");
            if (auto w = out->write(chunk); !w) return make_error(file_error("写入安装包文件失败", file, w.error()));
            // Hashed as it is written, so the file is never read back.
            if (auto h = digest.update(chunk); !h) return h;
            received += chunk.size();
            if (total && *total != 0) {
                const unsigned n = download_percent(received, *total);
                const auto shown = static_cast<std::uint8_t>(std::max<unsigned>(n, start));
                emit_progress(app, progress_update("downloading_node", shown,
                                                   fmt::format("正在下载 Node.js... {}%", n)));
            }
            return {};
        };
        if (auto r = options.get(url, options.deadline, handlers); !r) return r;

        if (!out) return make_error("下载未返回响应");
        if (auto c = out->close(); !c) return make_error(file_error("写入安装包文件失败", file, c.error()));

        const auto digested = digest.finish_hex();
        if (!digested) return make_error(digested.error());
        const std::string& actual = *digested;
        if (options.expected_sha256.empty() || actual != options.expected_sha256) {
            append_log_line(fmt::format("[node] SHA-256 不匹配: 期望 {}，实际 {}（{} 字节）",
                                        options.expected_sha256.empty() ? "(未知)" : options.expected_sha256, actual,
                                        received));
            std::error_code ec;
            fs::remove(file, ec);
            return make_error("Node.js 安装包校验失败（SHA-256 不匹配），请检查网络或镜像后重试。");
        }
        return {};
    } catch (const std::exception& e) {
        return make_error(e.what());
    }
}

Result<void> run_node_installer(const fs::path& file, const NodeInstallOptions& options) noexcept {
    try {
        if (native_node_package().kind == NodePackageKind::Msi) return run_msi_installer(path_to_utf8(file), options.msi);
        const auto home = env_value(home_variable());
        if (!home || home->empty()) return make_error(fmt::format("无法确定用户主目录（{} 未设置）", home_variable()));
        return install_node_tarball(file, path_from_utf8(*home), options.tar);
    } catch (const std::exception& e) {
        return make_error(e.what());
    }
}

Result<void> install_node(EventSink& app, std::uint8_t start, const NodeInstallOptions& options) noexcept {
    try {
        const NodePackage package = native_node_package();
        const std::string url = node_download_url(options.registry_url, package.file_name);
        fs::path temp = options.temp_dir;
        if (temp.empty()) {
            std::error_code ec;
            temp = fs::temp_directory_path(ec);
            if (ec) return make_error(fmt::format("无法确定临时目录：{}", ec.message()));
        }
        // A folder of this run's own: a leftover partial file or another
        // run's download can never stand where this run's checked file is,
        // and the installer is given exactly the file whose digest matched.
        // The package is not needed once installed (Windows Installer keeps
        // its own copy), so the folder goes again whatever the outcome.
        const auto folder = make_private_folder(temp, "quillomar-node-");
        if (!folder) return make_error(fmt::format("无法创建临时目录：{}", folder.error()));
        struct RemoveFolder {
            fs::path path;
            ~RemoveFolder() {
                std::error_code ec;
                fs::remove_all(path, ec);
            }
        } remove_folder{*folder};
        const RemoveOnInterrupt partial_download{*folder};
        const fs::path file = *folder / path_from_utf8(package.file_name);

        emit_progress(app, progress_update("downloading_node", start, "正在下载 Node.js 安装包..."));
        DownloadOptions download;
        const ExpectedDigest expected =
            expected_node_sha256(package.file_name, options.registry_url, options.node_sha256);
        if (expected.from_setting)
            emit_log(app, fmt::format("[node] 使用 QUILLOMAR_NODE_SHA256 指定的校验值（镜像为本机地址）: {}",
                                      expected.sha256));
        else if (expected.setting_refused)
            emit_log(app, "[node] ⚠ 忽略 QUILLOMAR_NODE_SHA256：镜像地址不是本机地址，使用官方发布的校验值");
        download.expected_sha256 = expected.sha256;
        download.deadline = options.download_deadline;
        download.get = options.get;
        if (auto r = download_node_installer(url, file, app, start, download); !r) return r;

        emit_progress(app, progress_update("installing_node", 55, "正在安装 Node.js，请稍候..."));
        if (auto r = run_node_installer(file, options); !r) return r;
        refresh_path_from_registry(options.machine_env_file);
        emit_progress(app, progress_update("installing_node", 70, "Node.js 安装完成"));
        return {};
    } catch (const std::exception& e) {
        return make_error(e.what());
    }
}

}  // namespace quill
