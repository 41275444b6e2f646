#include "installer/install.hpp"

#include <fmt/format.h>

#include <atomic>
#include <thread>

#include "gateway/gateway.hpp"
#include "installer/cleanup.hpp"
#include "installer/npm_install.hpp"
#include "installer/status.hpp"
#include "platform/paths.hpp"
#include "node_manager/node_check.hpp"
#include "node_manager/node_install.hpp"
#include "onboard/session.hpp"
#include "report/run_log.hpp"

namespace quill {

namespace {

// The one process-wide flag of the install pipeline: two runs at once would
// clean up, install and drive wizards over each other.
std::atomic<bool> run_in_progress{false};

class RunSlot {
public:
    RunSlot() : taken_(!run_in_progress.exchange(true)) {}
    ~RunSlot() {
        if (taken_) run_in_progress.store(false);
    }
    RunSlot(const RunSlot&) = delete;
    RunSlot& operator=(const RunSlot&) = delete;
    bool taken() const { return taken_; }

private:
    bool taken_;
};

const char* bool_text(bool b) { return b ? "true" : "false"; }

struct Run {
    EventSink& app;
    const InstallSteps& steps;
    Outside& outside;

    void progress(std::string_view stage, std::uint8_t pct, std::string_view detail) {
        emit_progress(app, progress_update(stage, pct, detail));
    }

    Result<void> direct_or_repair(const std::string& command_path) {
        const NodeCheck node = detect_node(outside);
        const bool usable = node.version && node_version_supported(*node.version);
        emit_log(app, fmt::format("[run_install] Node.js 检查（已安装路径）: 可用={}, 版本={}",
                                  bool_text(node.available), optional_text(node.version)));
        if (usable) {
            progress("completing", 95, "检测到 Kestrune 已安装，正在启动...");
        } else {
            progress("checking", 5,
                     fmt::format("检测到 Node.js 环境损坏（{}），正在修复...", node.version.value_or("未检测到")));
            if (auto r = steps.install_node(app, 5); !r) {
                emit_progress(app, error_update(fmt::format("Node.js 修复失败：{}", r.error())));
                return r;
            }
            progress("completing", 85, "Node.js 修复完成，正在启动 Kestrune...");
        }
        steps.launch_gateway(app, command_path, true);
        progress("done", 100, "Kestrune 已在浏览器中打开 ✓");
        append_log_line("\n[完成] ★ 直接启动已安装的 Kestrune 成功 ★");
        return {};
    }

    Result<void> ensure_node() {
        progress("checking", 2, "正在检测 Node.js 版本...");
        const NodeCheck node = detect_node(outside);
        emit_log(app, fmt::format("[node] 检测结果: 已安装={}, 版本={}", bool_text(node.available),
                                  optional_text(node.version)));
        if (node.version && node.available) {
            if (node_version_supported(*node.version)) {
                progress("checking", 12, fmt::format("Node.js {} 已就绪 ✓", *node.version));
                return {};
            }
            progress("downloading_node", 12, fmt::format("Node.js {} 版本过低，自动升级到 v22+...", *node.version));
        } else {
            progress("downloading_node", 12, "未检测到 Node.js，正在自动下载安装...");
        }
        progress("installing_node", 13, "即将安装 Node.js，请在弹出的权限对话框中点击\"是\"...");
        steps.pause(std::chrono::seconds(2));
        if (auto r = steps.install_node(app, 14); !r) {
            emit_progress(app, error_update(fmt::format("Node.js 安装失败：{}", r.error())));
            return r;
        }
        progress("installing_node", 71, "正在验证 Node.js 安装结果...");
        const NodeCheck after = detect_node(outside);
        emit_log(app, fmt::format("[node] 安装后验证: 可用={}, 版本={}", bool_text(after.available),
                                  optional_text(after.version)));
        if (!after.available) {
            // npm is reached through cmd /c, whose own PATH search may still
            // find it; the run goes on and npm's exit code decides.
            emit_log(app, "[node] ⚠ node.exe 在当前进程 PATH 中仍不可见，将依赖 cmd /c 继续安装");
            progress("installing_node", 71, "Node.js 已安装，PATH 刷新中，继续安装...");
        }
        return {};
    }

    Result<void> fresh() {
        steps.cleanup(app, outside);
        if (auto r = ensure_node(); !r) return r;
        if (auto r = npm_install_package(app, outside, steps.registry_url); !r) return r;
        const std::string command_path = find_command_file(outside);
        emit_log(app, fmt::format("[npm] 安装完成，kestrune-cn 路径: {}", command_path));
        emit_log(app, "[onboard] 开始 PTY 引导流程");
        progress("configuring", 82, "正在初始化 Kestrune 配置...");
        // The session reports its own failures where it has something to say.
        if (auto r = steps.run_onboarding(app); !r) return r;
        steps.launch_gateway(app, command_path, false);
        progress("done", 100, "安装完成！Kestrune 已在浏览器中打开 ✓");
        append_log_line("\n[完成] ★ 安装流程全部成功完成 ★");
        return {};
    }

    Result<void> go() {
        const std::string log_path = steps.open_run_log();
        emit_log(app, fmt::format("[init] ★ 日志文件: {}", log_path));
        emit_log(app, "[run_install] 安装流程启动");
        const std::string command_path = find_command_file(outside);
        emit_log(app, fmt::format("[run_install] kestrune-cn 路径: {}", command_path));
        const bool installed = path_exists(command_path);
        const auto config = config_file_path(outside);
        const bool configured = config && path_exists(*config);
        emit_log(app, fmt::format("[run_install] 已安装={}, 已配置={}", bool_text(installed), bool_text(configured)));
        if (installed && configured) return direct_or_repair(command_path);
        return fresh();
    }
};

}  // namespace

std::string optional_text(const std::optional<std::string>& text) {
    if (!text) return "None";
    std::string out = "Some(\"";
    for (const char ch : *text) {
        const auto c = static_cast<unsigned char>(ch);
        switch (ch) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20 || c == 0x7F)
                    out += fmt::format("\\u{{{:x}}}", c);
                else
                    out += static_cast<char>(c);
        }
    }
    out += "\")";
    return out;
}

InstallSteps default_install_steps(const Settings& settings) {
    InstallSteps s;
    s.open_run_log = [] { return open_run_log(); };
    s.cleanup = [](EventSink& app, Outside& outside) { cleanup_previous_install(app, outside); };
    NodeInstallOptions node;
    node.registry_url = settings.registry_url;
    node.node_sha256 = settings.node_sha256;
    node.machine_env_file = settings.machine_env_file;
    s.install_node = [node](EventSink& app, std::uint8_t start) { return install_node(app, start, node); };
    s.run_onboarding = [deps = default_onboard_deps(settings)](EventSink& app) { return run_onboarding(app, deps); };
    s.launch_gateway = [port = settings.gateway_port](EventSink& app, std::string_view command_path, bool open_browser) {
        launch_gateway(app, command_path, open_browser, port);
    };
    s.pause = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
    s.registry_url = settings.registry_url;
    return s;
}

Result<void> run_install(EventSink& app, const Settings& settings) noexcept {
    try {
        return run_install(app, default_install_steps(settings));
    } catch (const std::exception& e) {
        return make_error(e.what());
    }
}

Result<void> run_install(EventSink& app, const InstallSteps& steps) noexcept {
    RunSlot slot;
    if (!slot.taken()) return make_error(std::string(install_busy_text));
    try {
        Run run{app, steps, steps.outside ? *steps.outside : system_outside()};
        return run.go();
    } catch (const std::exception& e) {
        return make_error(e.what());
    }
}

}  // namespace quill
