#include "node_manager/node_install.hpp"

#include <fmt/format.h>

#include <optional>
#include <system_error>

#include "common/text.hpp"
#include "node_manager/node_release.hpp"
#include "node_manager/path_refresh.hpp"
#include "node_manager/tarball_installer.hpp"
#include "node_manager/user_node_install.hpp"
#include "outside/node_package.hpp"
#include "platform/interrupt_cleanup.hpp"
#include "platform/env.hpp"
#include "platform/paths.hpp"
#include "platform/log_file.hpp"
#include "platform/sha256.hpp"
#include "platform/user_environment.hpp"
#include "report/run_log.hpp"
#include "report/schedule.hpp"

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

namespace {

// A package in hand: the offline one beside the program, or a checked
// download that is removed when this goes (Windows Installer keeps its own
// copy of the MSI, the zip is unpacked; a later run checks what it installs
// afresh). An interrupt during the installation must not leave it either.
struct Fetched {
    fs::path file;
    std::optional<RemoveOnInterrupt> on_interrupt;
    bool downloaded = false;
    ~Fetched() {
        std::error_code ec;
        if (downloaded) fs::remove(file, ec);
    }
};

struct FetchPlan {
    std::string file_name;
    std::string sha256_setting;
    std::uint8_t start;
    ProgressSpan band;
    std::string_view first_detail;
};

Result<void> fetch_package(EventSink& app, const FetchPlan& plan, const NodeInstallOptions& options, Fetched& out) {
    const ExpectedDigest expected = expected_node_sha256(plan.file_name, options.registry_url, plan.sha256_setting);
    if (auto offline = offline_package(app, NodePackage{plan.file_name, NodePackageKind::Msi}, expected.sha256, options)) {
        out.file = *offline;
        return {};
    }
    fs::path folder = options.download_dir;
    if (folder.empty()) {
        auto made = default_download_folder();
        if (!made) return make_error(made.error());
        folder = *made;
    }
    out.file = folder / path_from_utf8(plan.file_name);
    // An interrupted run leaves no half-written package behind (a run that
    // dies without its handler leaves it for the next one to resume).
    fs::path part = out.file, note = out.file;
    part += ".part";
    note += ".resume";
    const RemoveOnInterrupt partial_download{part};
    const RemoveOnInterrupt partial_note{note};
    const std::string url = node_download_url(options.registry_url, plan.file_name);

    emit_progress(app, progress_within(plan.band, plan.start, plan.first_detail));
    DownloadOptions download = options.download;
    const std::string_view setting =
        plan.file_name == user_node_zip_name ? "QUILLOMAR_NODE_ZIP_SHA256" : "QUILLOMAR_NODE_SHA256";
    if (expected.from_setting)
        emit_log(app, fmt::format("[node] 使用 {} 指定的校验值（镜像为本机地址）: {}", setting, expected.sha256));
    else if (expected.setting_refused)
        emit_log(app, fmt::format("[node] ⚠ 忽略 {}：镜像地址不是本机地址，使用官方发布的校验值", setting));
    download.expected_sha256 = expected.sha256;
    download.loopback_only = expected.from_setting;
    download.band = plan.band;
    out.on_interrupt.emplace(out.file);
    if (auto r = download_node_installer(url, out.file, app, plan.start, download); !r) return r;
    out.downloaded = true;
    return {};
}

// The third way, after the elevated MSI attempt got no administrator: the
// release zip into the user's own programs folder, no elevation needed.
Result<void> install_node_for_user(EventSink& app, const std::string& why, const NodeInstallOptions& options) {
    const auto folder = user_node_folder();
    if (!folder) return make_error(why);
    emit_log(app, fmt::format("[node] 管理员权限未获得（{}），改为仅为当前用户安装 Node.js 到 {}", why,
                              path_to_utf8(*folder)));
    emit_progress(app, progress_at(at::user_node_install, "管理员权限未获得，改为仅为当前用户安装 Node.js..."));
    Fetched zip;
    const FetchPlan plan{std::string(user_node_zip_name), options.node_zip_sha256, at::user_node_download.from, at::user_node_download,
                         "正在下载 Node.js（当前用户安装）..."};
    if (auto r = fetch_package(app, plan, options, zip); !r) return r;
    emit_progress(app, progress_at(at::user_node_unpack, "正在为当前用户解压 Node.js..."));
    if (auto r = install_node_zip(zip.file, *folder, app); !r) return r;
    put_user_node_on_path(*folder, options.machine_env_file, app);
    emit_progress(app, progress_at(at::node_installed, "Node.js 已为当前用户安装完成"));
    return {};
}

}  // namespace

Result<void> install_node(EventSink& app, std::uint8_t start, const NodeInstallOptions& options) noexcept {
    return guarded([&]() -> Result<void> {
        const NodePackage package = native_node_package();
        // Settled before 35 MB are fetched for nothing.
        if (package.kind != NodePackageKind::Msi)
            if (auto home = node_install_home(options); !home) return make_error(home.error());

        Result<void> installed;
        {
            Fetched fetched;
            const FetchPlan plan{package.file_name, options.node_sha256, start, at::node_download, "正在下载 Node.js 安装包..."};
            if (auto r = fetch_package(app, plan, options, fetched); !r) return r;
            emit_progress(app, progress_at(at::node_installer, "正在安装 Node.js，请稍候..."));
            installed = run_node_installer(fetched.file, app, options);
        }
        if (!installed) {
            // Only a prompt that got no administrator: an installer that ran
            // and failed would fail the same way for this user.
            if (package.kind == NodePackageKind::Msi && installed.kind() == ErrorKind::Refused)
                return install_node_for_user(app, installed.error(), options);
            return installed;
        }
        refresh_path_from_registry(options.machine_env_file);
        // The Node.js just installed comes first, from the same home.
        (void)put_installed_node_first(options);
        emit_progress(app, progress_at(at::node_installed, "Node.js 安装完成"));
        return {};
    });
}

}  // namespace quill
