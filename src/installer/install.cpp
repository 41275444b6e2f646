#include "installer/install.hpp"

#include <fmt/format.h>

#include <atomic>
#include <mutex>
#include <filesystem>

#include "common/settings.hpp"
#include "common/text.hpp"
#include "gateway/gateway.hpp"
#include "installer/cleanup.hpp"
#include "installer/npm_install.hpp"
#include "installer/status.hpp"
#include "outside/package_files.hpp"
#include "platform/interrupt_cleanup.hpp"
#include "platform/paths.hpp"
#include "node_manager/node_check.hpp"
#include "node_manager/leftovers.hpp"
#include "node_manager/node_install.hpp"
#include "node_manager/user_node_install.hpp"
#include "onboard/session.hpp"
#include "report/run_log.hpp"
#include "report/schedule.hpp"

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

// Remembers the message of the last error event of a run, for the text the
// run ends with.
class EndingWatch final : public EventSink {
public:
    explicit EndingWatch(EventSink& out) : out_(out) {}
    void emit(const InstallProgress& payload) noexcept override {
        if (payload.error) {
            try {
                std::lock_guard lock(m_);
                // The event adds the run log's path; the ending is the message.
                const std::string& text = *payload.error;
                last_error_ = text.substr(0, text.find("\n\n📋 日志文件："));
            } catch (...) {
            }
        }
        out_.emit(payload);
    }
    std::string last_error() const {
        std::lock_guard lock(m_);
        return last_error_;
    }

private:
    EventSink& out_;
    mutable std::mutex m_;
    std::string last_error_;
};

// A text written for the user holds Chinese (CJK ideographs, U+4E00–U+9FFF,
// are lead bytes E4–E9 in UTF-8); a bare code such as "timeout" does not.
bool reads_as_chinese(std::string_view text) {
    for (char c : text) {
        const auto b = static_cast<unsigned char>(c);
        if (b >= 0xE4 && b <= 0xE9) return true;
    }
    return false;
}

struct Run {
    EventSink& app;
    const InstallSteps& steps;
    Outside& outside;

    void progress(ProgressPoint point, std::string_view detail) { emit_progress(app, progress_at(point, detail)); }

    NodeCheck check_node() {
        // A per-user Node.js (installed when elevation was refused) counts
        // too, after whatever answers on PATH.
        NodeCheck node = detect_node_with_user_copy(outside, app);
        if (node.problem) emit_log(app, fmt::format("[node] node -v 未得到结果: {}", *node.problem));
        return node;
    }

    static bool usable(const NodeCheck& node) { return node.version && node_version_supported(*node.version); }

    // After a repair the new Node.js must answer with a supported version:
    // an installer that did not run, or one that left an old Node.js first on
    // the search path, must not lead to a gateway that cannot start.
    Result<void> verify_repair() {
        const NodeCheck after = check_node();
        emit_log(app, fmt::format("[node] 修复后验证: 可用={}, 版本={}", bool_text(after.available),
                                  optional_text(after.version)));
        if (usable(after)) return {};
        std::string reason =
            after.version
                ? fmt::format("安装后检测到的 Node.js 版本 {} 仍低于 v22，请关闭软件重新打开后重试", *after.version)
                : std::string("安装后仍未检测到可用的 Node.js，请关闭软件重新打开后重试");
        emit_progress(app, error_update(fmt::format("Node.js 修复失败：{}", reason)));
        return make_error(std::move(reason));
    }

    Result<void> direct_or_repair(const std::string& command_path) {
        const NodeCheck node = check_node();
        emit_log(app, fmt::format("[run_install] Node.js 检查（已安装路径）: 可用={}, 版本={}",
                                  bool_text(node.available), optional_text(node.version)));
        if (usable(node)) {
            progress(at::direct_start, "检测到 Kestrune 已安装，正在启动...");
        } else {
            progress(at::repair_start,
                     fmt::format("检测到 Node.js 环境损坏（{}），正在修复...", node.version.value_or("未检测到")));
            if (auto r = steps.install_node(app, at::node_repair_start.percent); !r) {
                emit_progress(app, error_update(fmt::format("Node.js 修复失败：{}", r.error())));
                return r;
            }
            if (auto r = verify_repair(); !r) return r;
            progress(at::repaired, "Node.js 修复完成，正在启动 Kestrune...");
        }
        if (auto r = gateway_failure(steps.launch_gateway(app, command_path, true)); !r) return r;
        progress(at::done, "Kestrune 已在浏览器中打开 ✓");
        append_log_line("\n[完成] ★ 直接启动已安装的 Kestrune 成功 ★");
        return {};
    }

    // Nothing answers on the port, so "done" with "已在浏览器中打开" would be
    // untrue: the run ends with an error the user can act on. So does another
    // program on the port, which the token must never reach.
    Result<void> gateway_failure(GatewayOutcome outcome) {
        if (outcome == GatewayOutcome::Ready) return {};
        const std::string message = outcome == GatewayOutcome::ForeignListener
                                        ? foreign_listener_text(steps.gateway_port)
                                        : gateway_not_ready_text(steps.gateway_port);
        emit_progress(app, error_update(message));
        append_log_line("\n[未完成] ★ " + message + " ★");
        return Error{outcome == GatewayOutcome::ForeignListener ? ErrorKind::Foreign : ErrorKind::TimedOut, message};
    }

    Result<void> ensure_node() {
        progress(at::node_check, "正在检测 Node.js 版本...");
        const NodeCheck node = check_node();
        emit_log(app, fmt::format("[node] 检测结果: 已安装={}, 版本={}", bool_text(node.available),
                                  optional_text(node.version)));
        if (node.version && node.available) {
            if (node_version_supported(*node.version)) {
                progress(at::node_ready, fmt::format("Node.js {} 已就绪 ✓", *node.version));
                return {};
            }
            progress(at::node_missing, fmt::format("Node.js {} 版本过低，自动升级到 v22+...", *node.version));
        } else {
            progress(at::node_missing, "未检测到 Node.js，正在自动下载安装...");
        }
        progress(at::before_node_install, "即将安装 Node.js，请在弹出的权限对话框中点击\"是\"...");
        steps.sleeper.get().sleep_for(steps.times.before_node_install);
        if (auto r = steps.install_node(app, at::node_fresh_start.percent); !r) {
            emit_progress(app, error_update(fmt::format("Node.js 安装失败：{}", r.error())));
            return r;
        }
        progress(at::node_verify, "正在验证 Node.js 安装结果...");
        const NodeCheck after = check_node();
        emit_log(app, fmt::format("[node] 安装后验证: 可用={}, 版本={}", bool_text(after.available),
                                  optional_text(after.version)));
        // A run never goes on with an older Node.js than the package needs:
        // an installer that did not take, or an old one first on PATH.
        if (after.version && !node_version_supported(*after.version)) {
            const std::string reason = fmt::format(
                "安装后检测到的 Node.js 版本 {} 仍低于 v22，请关闭软件重新打开后重试", *after.version);
            emit_progress(app, error_update(fmt::format("Node.js 安装失败：{}", reason)));
            return make_error(reason);
        }
        if (!after.available) {
            // npm is reached through cmd /c, whose own PATH search may still
            // find it; the run goes on and npm's exit code decides.
            emit_log(app, "[node] ⚠ node.exe 在当前进程 PATH 中仍不可见，将依赖 cmd /c 继续安装");
            progress(at::node_verify, "Node.js 已安装，PATH 刷新中，继续安装...");
        }
        return {};
    }

    Result<void> fresh() {
        steps.cleanup(app, outside);
        if (auto r = ensure_node(); !r) return r;
        if (auto r = npm_install_package(app, outside, steps.registry_url, steps.npm); !r) return r;
        const std::string command_path = find_command_file(outside);
        emit_log(app, fmt::format("[npm] 安装完成，kestrune-cn 路径: {}", command_path));
        // The wizard ends by opening the dashboard with the token itself:
        // another program on the port must be found before it runs.
        if (steps.port_holder && steps.port_holder(app, command_path) == PortHolder::Foreign)
            return gateway_failure(GatewayOutcome::ForeignListener);
        emit_log(app, "[onboard] 开始 PTY 引导流程");
        progress(at::onboard_start, "正在初始化 Kestrune 配置...");
        // The session reports its own failures where it has something to say.
        if (auto r = steps.run_onboarding(app); !r) return r;
        if (auto r = gateway_failure(steps.launch_gateway(app, command_path, false)); !r) return r;
        progress(at::done, "安装完成！Kestrune 已在浏览器中打开 ✓");
        append_log_line("\n[完成] ★ 安装流程全部成功完成 ★");
        return {};
    }

    Result<void> go(const std::string& lock_problem) {
        const std::string log_path = steps.open_run_log();
        emit_log(app, fmt::format("[init] ★ 日志文件: {}", log_path));
        emit_log(app, "[run_install] 安装流程启动");
        if (!lock_problem.empty())
            emit_log(app, fmt::format("[run_install] ⚠ 无法确认本机没有其他安装在运行（{}），继续安装", lock_problem));
        if (steps.installed_node_path)
            if (const auto folder = steps.installed_node_path())
                emit_log(app, fmt::format("[node] 本程序安装的 Node.js 所在目录 {} 已加入 PATH", *folder));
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

std::optional<std::string> install_wait_subject(std::string_view stage) {
    if (stage == stage_name(Stage::Checking)) return "检测与清理完成";
    if (stage == stage_name(Stage::DownloadingNode)) return " Node.js 下载数据";
    if (stage == stage_name(Stage::InstallingNode)) return " Node.js 安装程序完成";
    if (stage == stage_name(Stage::InstallingKestrune)) return " npm 安装完成";
    if (stage == stage_name(Stage::Completing)) return "网关服务响应";
    // The wizard's stages have a heartbeat of their own in its drive loop.
    return std::nullopt;
}

std::string gateway_not_ready_text(std::uint16_t port) {
    return fmt::format("Kestrune 网关未能在限定时间内于端口 {} 上响应，服务没有启动。请点击“重试”，将再次启动网关。",
                       port);
}

Result<void> run_install(EventSink& app, const InstallSteps& steps) noexcept {
    RunSlot slot;
    if (!slot.taken()) return make_error(std::string(install_busy_text));
    return guarded([&]() -> Result<void> {
        // Another program's run (the window and the terminal front end, or
        // two windows) is refused the same way. A lock that cannot be checked
        // does not stop the run; the run log says so.
        RunLockAttempt lock;
        if (steps.run_lock) {
            lock = steps.run_lock();
            if (lock.state == RunLockState::HeldElsewhere) return make_error(std::string(install_busy_text));
        }
        // Every long wait of the run (clean-up, download, the Node.js
        // installer, npm, the gateway's readiness) shows it is alive.
        Heartbeat beat(app, install_wait_subject, steps.heartbeat_clock.get(), steps.times.heartbeat);
        EndingWatch watch(beat);
        Run run{watch, steps, steps.outside.get()};
        // A failure thrown inside the run ends it like any other.
        auto r = guarded([&] { return run.go(lock.state == RunLockState::Unavailable ? lock.problem : std::string()); });
        // Every ending rejects the command with a text the user can act on:
        // a step that failed with a bare code (the wizard's "timeout") has
        // already said why in its error event, and that is what the page and
        // the terminal show last.
        if (!r && !reads_as_chinese(r.error())) {
            const std::string said = watch.last_error();
            return make_error(!said.empty() ? said : fmt::format("安装未能完成（{}），请点击“重试”", r.error()));
        }
        // With the machine-wide lock held no other run is working in a
        // download or unpacking folder: any found now were left by runs
        // that could not remove them (killed, crashed).
        if (r && lock.state == RunLockState::Taken && steps.remove_leftovers) steps.remove_leftovers(run.outside);
        return r;
    });
}

bool interrupt_install_run(EventSink& app) noexcept {
    if (!run_in_progress.load()) return false;
    keep_reports_to_this_thread();
    end_running_children();
    // What the ended children and this run left half-made goes before the
    // program ends without running any destructor.
    remove_interrupted_paths();
    emit_log(app, "[run_install] ⚠ 收到中断请求，已结束正在等待的子进程");
    append_log_line(fmt::format("\n[中断] ★ {}，安装未完成 ★", install_interrupted_text));
    emit_progress(app, error_update(install_interrupted_text));
    return true;
}

}  // namespace quill
