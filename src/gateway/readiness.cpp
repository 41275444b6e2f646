#include <fmt/format.h>

#include "gateway/gateway_detail.hpp"
#include "outside/node_locations.hpp"
#include "outside/package_files.hpp"
#include "platform/paths.hpp"

namespace quill {

namespace gateway_detail {

bool status_says_ready(std::string_view text) {
    const auto has = [&](std::string_view part) { return text.find(part) != std::string_view::npos; };
    // A failed probe wins over "running": a service can be registered as
    // running while its port is dead.
    if (has("RPC 探测: 失败") || has("Probe: failed")) return false;
    return has("RPC 探测: 成功") || has("Probe: ok") || has("running");
}

}  // namespace gateway_detail

std::string foreign_listener_text(std::uint16_t port) {
    return fmt::format(
        "端口 {} 已被其他程序占用，它不是 Kestrune 网关。为保护您的访问令牌，没有启动网关也没有打开控制台。"
        "请关闭占用该端口的程序后点击“重试”。",
        port);
}

namespace {

// True when a status text says anything about the gateway at all.
bool status_has_verdict(std::string_view text) {
    for (std::string_view mark : {"RPC 探测", "Probe:", "running"})
        if (text.find(mark) != std::string_view::npos) return true;
    return false;
}

// `gateway status` run by node with the package's entry, as the wizard is
// run: for a command file that printed nothing (a cmd that stops inside
// npm's command-file shim runs none of the package).
std::optional<std::string> status_through_entry(const GatewayServices& s, std::string_view command_path) {
    const auto node = node_for_gateway(*s.outside);
    const auto entry = find_js_entry(*s.outside, command_path);
    if (!node || !entry) return std::nullopt;
    const std::string home = gateway_detail::package_home(s).value_or("");
    TimedRun run = s.outside->run_entry_module(*node, *entry, {"gateway", "status"},
                                               gateway_detail::child_env(s, home), path_from_utf8(home),
                                               s.times.entry_wait);
    if (!run.finished || !run.result || !run.result->ok()) return std::nullopt;
    return run.result->value().out + run.result->value().err;
}

}  // namespace

PortHolder gateway_port_holder(const GatewayServices& s, EventSink& app, std::string_view command_path) noexcept {
    using namespace gateway_detail;
    try {
        if (!s.probe(s.port)) return PortHolder::Nobody;
        // A TCP answer says only that something listens; the package's
        // status probe talks to it as a gateway.
        std::string text;
        if (auto status = s.outside->gateway_status(command_path)) {
            text = status->out + status->err;
        } else {
            emit_log(app, fmt::format("[dashboard] gateway status 启动失败: {}", status.error()));
        }
        if (!status_has_verdict(text))
            if (auto direct = status_through_entry(s, command_path)) text = std::move(*direct);
        emit_log(app, fmt::format("[dashboard] status: {}", excerpt(text, 500)));
        if (status_says_ready(text)) return PortHolder::Gateway;
        emit_log(app, fmt::format("[dashboard] ⚠ 端口 {} 上有程序在监听，但 Kestrune 未确认它是网关，不发送 token",
                                  s.port));
    } catch (...) {
        // Not known to be the gateway: treated as another program's.
    }
    return PortHolder::Foreign;
}

bool wait_gateway_ready(const GatewayServices& s, EventSink& app, std::string_view command_path,
                        int attempts) noexcept {
    using namespace gateway_detail;
    for (int i = 1; i <= attempts; ++i) {
        s.sleeper->sleep_for(s.times.pause);
        try {
            emit_log(app, fmt::format("[dashboard] 检查网关 ({}/{})...", i, attempts));
            // Any listener on the port counts: the package's own status
            // command is only asked when the port does not answer.
            if (s.probe(s.port)) {
                emit_log(app, "[dashboard] 网关就绪（TCP 成功）✓");
                return true;
            }
            auto status = s.outside->gateway_status(command_path);
            if (!status) continue;
            const std::string text = status->out + status->err;
            // The status output goes to the log; emit_log shows any token in
            // it only as its excerpt.
            emit_log(app, fmt::format("[dashboard] status: {}", excerpt(text, 500)));
            if (status_says_ready(text)) {
                emit_log(app, "[dashboard] 网关就绪（status 检测通过）✓");
                return true;
            }
        } catch (...) {
            // An allocation failure in one check counts as a check that failed.
        }
    }
    return false;
}

}  // namespace quill
