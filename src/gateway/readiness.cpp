#include <fmt/format.h>

#include "gateway/gateway_detail.hpp"
#include "common/text.hpp"
#include "platform/paths.hpp"

namespace quill {

namespace gateway_detail {

bool status_says_ready(std::string_view text) {
    const auto has = [&](std::string_view part) { return text.find(part) != std::string_view::npos; };
    // A failed probe wins over "running": a service can be registered as
    // running while its port is dead. "not running" holds "running" too.
    if (has("RPC 探测: 失败") || has("Probe: failed")) return false;
    if (has("RPC 探测: 成功") || has("Probe: ok")) return true;
    return has("running") && !status_says_none(text);
}

bool status_says_none(std::string_view text) {
    for (std::string_view mark : {"not running", "未运行"})
        if (text.find(mark) != std::string_view::npos) return true;
    return false;
}

}  // namespace gateway_detail

Readiness wait_gateway_ready(const GatewayServices& s, EventSink& app, std::string_view command_path, int attempts,
                             Sleeper::TimePoint deadline) noexcept {
    using namespace gateway_detail;
    bool ask = true;
    for (int i = 1; i <= attempts; ++i) {
        if (s.sleeper.get().now() >= deadline) break;
        s.sleeper.get().sleep_for(s.times.pause);
        try {
            emit_log(app, fmt::format("[dashboard] 检查网关 ({}/{})...", i, attempts));
            // Any listener answers here; who it is gets vouched for by the
            // caller before anything is handed to it.
            if (s.probe(s.port)) {
                emit_log(app, "[dashboard] 网关就绪（TCP 成功）✓");
                return Readiness::Tcp;
            }
            if (!ask) continue;
            auto status = s.outside.get().gateway_status(command_path);
            if (!status) {
                // Failed to start or hit its limit: asking again would cost
                // the limit at every check of this wait.
                emit_log(app, fmt::format("[dashboard] gateway status 失败，本轮不再询问: {}", status.error()));
                ask = false;
                continue;
            }
            const std::string text = status->out + status->err;
            // The status output goes to the log; emit_log shows any token in
            // it only as its excerpt.
            emit_log(app, fmt::format("[dashboard] status: {}", excerpt(text, 500)));
            if (status_says_ready(text)) {
                emit_log(app, "[dashboard] 网关就绪（status 检测通过）✓");
                return Readiness::Status;
            }
        } catch (...) {
            // An allocation failure in one check counts as a check that failed.
        }
    }
    return Readiness::NotReady;
}

}  // namespace quill
