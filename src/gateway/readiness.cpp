#include <fmt/format.h>

#include "gateway/gateway_detail.hpp"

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
