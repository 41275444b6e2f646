#include <fmt/format.h>

#include "common/text.hpp"
#include "gateway/gateway_detail.hpp"
#include "platform/paths.hpp"
#include "report/schedule.hpp"

namespace quill {

namespace gateway_detail {

std::optional<std::string> package_home(const GatewayServices& s) {
    if (auto v = s.env(s.outside.get().layout().home_variable); v && !v->empty()) return v;
    return s.outside.get().account_home();
}

std::string primary_home_folder(const GatewayServices& s) {
    if (auto home = package_home(s)) return *home;
    return profile_fallback_folder(s.env);
}

std::vector<EnvChange> child_env(const GatewayServices& s, const std::string& home) {
    // Set explicitly rather than inherited: PATH may have been refreshed from
    // the machine's settings during this run, and the package looks for its
    // files under both profile variables.
    return {{"PATH", s.env("PATH").value_or("")},
            {"USERPROFILE", home},
            {"HOME", home},
            {"APPDATA", s.env("APPDATA").value_or("")}};
}

Result<void> start_primary(const GatewayServices& s, std::string_view command_path) {
    const std::string home = primary_home_folder(s);
    // Detached on purpose: the gateway must outlive this program, which
    // never stops it.
    return s.outside.get().start_gateway(command_path, s.port, child_env(s, home), path_from_utf8(home));
}

}  // namespace gateway_detail

namespace {

using namespace gateway_detail;

void progress(EventSink& app, ProgressPoint point, std::string_view detail) {
    emit_progress(app, progress_at(point, detail));
}

// Logs "{label} stdout: …" / "{label} stderr: …" for the non-empty streams.
void log_streams(EventSink& app, std::string_view label, const ProcessOutput& out, std::size_t n) {
    if (!trim_unicode(out.out).empty()) emit_log(app, fmt::format("{} stdout: {}", label, excerpt(out.out, n)));
    if (!trim_unicode(out.err).empty()) emit_log(app, fmt::format("{} stderr: {}", label, excerpt(out.err, n)));
}

void fallback_gateway_start(const GatewayServices& s, EventSink& app, std::string_view command_path) {
    emit_log(app, "[dashboard] 备用①: kestrune-cn gateway start（任务计划方式）");
    progress(app, at::gateway_wait, "尝试任务计划方式启动...");
    constexpr std::string_view label = "[dashboard] gateway start";
    auto r = s.outside.get().gateway_start(command_path);
    if (!r) {
        emit_log(app, fmt::format("{} 启动失败: {}", label, r.error()));
        return;
    }
    emit_log(app, fmt::format("{} 退出码: {}", label, optional_code_text(r->exit_code)));
    // The package's output goes through emit_log, which redacts tokens.
    log_streams(app, label, *r, 400);
}

// The script's first 800 characters, for the log: read from its start with
// a bound (four bytes a character at most), never the whole file.
Result<std::string> read_script_head(const std::string& path) {
    auto head = read_regular_file(path_from_utf8(path), 800 * 4);
    if (!head) return make_error(head.error());
    // A script saved in a legacy code page is still shown and run; only the
    // log's copy has its invalid bytes replaced.
    return utf8_prefix_chars(decode_utf8_lenient(head->bytes), 800);
}

// The script is found from the package home, not from the command file.
void fallback_script(const GatewayServices& s, EventSink& app, std::string_view /*command_path*/) {
    emit_log(app, "[dashboard] 备用②: 直接运行 gateway.cmd");
    progress(app, at::gateway_wait, "直接运行网关脚本...");
    const OutsideLayout& layout = s.outside.get().layout();
    const std::string home = package_home(s).value_or("");
    const std::string script = gateway_script_in(layout, home);
    auto content = read_script_head(script);
    if (!content) {
        emit_log(app, fmt::format("[gateway.cmd] 文件读取失败: {} ({})", script, content.error()));
        return;
    }
    // Taken unchanged (not trimmed); emit_log redacts a token set in it.
    emit_log(app, fmt::format("[gateway.cmd] 内容:\n{}", utf8_prefix_chars(*content, 800)));

    // The script normally runs the gateway in the foreground and never ends:
    // its worker and the script are left running past the wait by design,
    // and the program never stops them.
    TimedRun run = s.outside.get().run_gateway_script(script, child_env(s, home), path_from_utf8(home),
                                                 s.times.script_wait);
    if (run.finished && run.result && !run.result->ok()) {
        // A script that never started is not "still running": say what failed.
        emit_log(app, fmt::format("[gateway.cmd] 启动失败: {}", run.result->error()));
        return;
    }
    if (!run.finished || !run.result) {
        emit_log(app, "[gateway.cmd] 进程持续运行（可能是服务器），检查端口...");
        for (int i = 0; i < s.times.script_port_checks; ++i) {
            if (s.probe(s.port)) {
                emit_log(app, fmt::format("[gateway.cmd] 端口 {} 已就绪 ✓", s.port));
                return;
            }
            s.sleeper.get().sleep_for(s.times.pause);
        }
        emit_log(app, "[gateway.cmd] 进程在跑但端口未就绪");
        return;
    }
    const ProcessOutput& out = run.result->value();
    emit_log(app, fmt::format("[gateway.cmd] ⚠ 快速退出，退出码: {}", optional_code_text(out.exit_code)));
    log_streams(app, "[gateway.cmd]", out, 600);
}

void start_main_way(const GatewayServices& s, EventSink& app, std::string_view command_path) {
    progress(app, at::gateway_start, "正在启动 Kestrune 网关服务...");
    emit_log(app, fmt::format("[dashboard] 主方案: cmd /c {} gateway --port {}", command_path, s.port));
    // A failed primary start is not reported: the readiness wait decides.
    (void)start_primary(s, command_path);
    progress(app, at::gateway_wait, "等待网关服务就绪...");
}

// The ways of starting the gateway, as data: each is tried in turn, and
// followed by as many readiness checks as its entry in GatewayTimes allows,
// until one of them answers on the port.
struct LaunchWay {
    void (*start)(const GatewayServices&, EventSink&, std::string_view command_path);
    int GatewayTimes::*attempts;
};

constexpr LaunchWay kLaunchWays[] = {
    {start_main_way, &GatewayTimes::primary_attempts},
    {fallback_gateway_start, &GatewayTimes::start_attempts},
    {fallback_script, &GatewayTimes::script_attempts},
    {run_entry_module_fallback, &GatewayTimes::entry_attempts},
};

Readiness launch_chain(const GatewayServices& s, EventSink& app, std::string_view command_path) {
    // One budget for the whole chain: a status command or a fallback that
    // hangs costs its own limit, but never holds the run beyond this.
    const auto deadline = s.sleeper.get().now() + s.times.budget;
    Readiness ready = Readiness::NotReady;
    for (const LaunchWay& way : kLaunchWays) {
        if (s.sleeper.get().now() >= deadline) {
            emit_log(app, fmt::format("[dashboard] 网关就绪等待已用完总时限（{} 秒），不再尝试其余方式",
                                      std::chrono::duration_cast<std::chrono::seconds>(s.times.budget).count()));
            break;
        }
        way.start(s, app, command_path);
        ready = wait_gateway_ready(s, app, command_path, s.times.*way.attempts, deadline);
        if (ready != Readiness::NotReady) break;
    }
    if (ready != Readiness::NotReady) {
        emit_log(app, "[dashboard] 网关已就绪 ✓");
        progress(app, at::gateway_ready, "网关已就绪，正在打开浏览器...");
    } else {
        emit_log(app, gateway_log_tail(s.outside.get().layout()));
        progress(app, at::gateway_ready, "网关启动超时，尝试打开浏览器（若页面无法访问请稍等片刻再刷新）");
    }
    return ready;
}

}  // namespace

GatewayOutcome launch_gateway(const GatewayServices& s, EventSink& app, std::string_view command_path,
                              bool open_browser) noexcept {
    // A program other than the gateway on the port would answer every
    // readiness check and be handed the token: nothing is started for it.
    if (gateway_port_holder(s, app, command_path) == PortHolder::Foreign) return GatewayOutcome::ForeignListener;
    Readiness ready = Readiness::NotReady;
    try {
        ready = launch_chain(s, app, command_path);
    } catch (...) {
        // Nothing leaves the launch: whatever happened, the dashboard opening
        // still runs, and the install run decides what a gateway that did
        // not come up means.
    }
    // A TCP answer says only that something listens: another program may
    // have taken the port while the gateway failed to start. The dashboard
    // opening vouches for it itself; without one (the wizard opened the
    // dashboard) it is vouched for here, so the run never ends "done" for a
    // program that is not the gateway.
    if (ready == Readiness::Tcp && !open_browser) {
        const PortHolder holder = gateway_port_holder(s, app, command_path);
        if (holder == PortHolder::Foreign) return GatewayOutcome::ForeignListener;
        // Gone again: nothing holds the port, and nothing is up either.
        if (holder == PortHolder::Nobody) ready = Readiness::NotReady;
    }
    if (!open_dashboard(s, app, command_path, open_browser)) return GatewayOutcome::ForeignListener;
    return ready != Readiness::NotReady ? GatewayOutcome::Ready : GatewayOutcome::NotReady;
}

}  // namespace quill
