#include "installer/npm_install.hpp"

#include <fmt/format.h>

#include <array>
#include <memory>
#include <vector>

#include "common/text.hpp"
#include "platform/env.hpp"
#include "report/run_log.hpp"
#include "report/schedule.hpp"
#include "report/secrets.hpp"

namespace quill {

namespace {

// What `where <program>` says, for the log: its trimmed output whatever its
// exit code (several matches stay several lines), or why it did not run.
std::string where_value(Outside& outside, const char* program) {
    auto run = outside.where(program);
    if (!run) return fmt::format("(where {} 失败: {})", program, run.error());
    return trim_unicode(run->out);
}

constexpr int max_reruns = 2;

// npm's own configuration wins: a proxy set there (or an explicit "none")
// is npm's to use.
bool npm_names_a_proxy(Outside& outside) {
    for (const char* key : {"https-proxy", "proxy"}) {
        auto got = outside.npm_config_get(key);
        if (!got || got->exit_code != 0) continue;
        const std::string value = trim(got->out);
        if (!value.empty() && value != "null" && value != "undefined") return true;
    }
    return false;
}

std::vector<std::string> proxy_arguments(EventSink& app, Outside& outside, const NpmInstallOptions& options) {
    const auto proxy = options.proxy ? options.proxy() : std::nullopt;
    if (!proxy) return {};
    register_address_password(*proxy);
    if (npm_names_a_proxy(outside)) {
        emit_log(app, "[npm] npm 配置中已设置代理，沿用 npm 自己的设置");
        return {};
    }
    emit_log(app, fmt::format("[npm] 使用系统代理: {}", *proxy));
    return {"--proxy", *proxy, "--https-proxy", *proxy};
}

}  // namespace

ErrorKind classify_npm_failure(std::string_view output) {
    if (output.find("EINTEGRITY") != std::string_view::npos) return ErrorKind::Integrity;
    for (std::string_view code : {"ETIMEDOUT", "ESOCKETTIMEDOUT", "ECONNRESET", "ECONNREFUSED", "EAI_AGAIN"})
        if (output.find(code) != std::string_view::npos) return ErrorKind::Transient;
    // "npm error code E503" (npm 10), "npm ERR! code E502" (older).
    for (std::size_t at = output.find("code E5"); at != std::string_view::npos; at = output.find("code E5", at + 1)) {
        const std::string_view rest = output.substr(at + 6);
        if (rest.size() >= 3 && rest[1] >= '0' && rest[1] <= '9' && rest[2] >= '0' && rest[2] <= '9' &&
            (rest.size() == 3 || !(rest[3] >= '0' && rest[3] <= '9')))
            return ErrorKind::Transient;
    }
    return ErrorKind::General;
}

Result<void> npm_install_package(EventSink& app, Outside& outside, std::string_view registry_url,
                                 const NpmInstallOptions& options) noexcept {
    return guarded([&]() -> Result<void> {
        emit_log(app, "[npm] 开始 npm install -g kestrune-cn");
        emit_progress(app, progress_at(at::npm_start, "正在安装 Kestrune（约需1分钟）..."));
        emit_log(app, fmt::format("[npm] 当前 PATH: {}", redacted_tail(env_or_empty("PATH"), 800)));
        emit_log(app, fmt::format("[npm] npm 路径: {}", where_value(outside, "npm")));
        emit_log(app, fmt::format("[npm] node 路径: {}", where_value(outside, "node")));

        const std::vector<std::string> extra = proxy_arguments(app, outside, options);

        // npm's output goes to the run log as it comes, line by line; only
        // the tails the messages show stay in memory.
        // The pieces of both streams come one at a time (the collector
        // delivers under its lock), each stream with its own redactor.
        const auto redactors = std::make_shared<std::array<LineRedactor, 2>>();
        const OutputSink to_log = [redactors](OutputStream stream, std::string_view text) {
            const bool out = stream == OutputStream::Out;
            append_log_lines((*redactors)[out ? 0 : 1], out ? "[npm-stdout] " : "[npm-stderr] ", text);
        };
        bool cache_verified = false;
        for (int rerun = 0;; ++rerun) {
            auto run = outside.npm_install_global(registry_url, to_log, extra);
            if (!run) {
                std::string message = fmt::format(
                    "无法启动 npm 安装命令（{}）。可能原因：Node.js 安装不完整或 PATH 未生效，请关闭软件重新打开后重试。",
                    run.error());
                emit_progress(app, error_update(message));
                return make_error(std::move(message));
            }
            const std::string code = optional_code_text(run->exit_code);
            append_log_line(fmt::format("[npm] 退出码: {}", code));
            const std::string combined = run->out + run->err;
            emit_log(app, fmt::format("[npm] 退出码: {} | 末尾输出:\n{}", code, redacted_tail(combined, 500)));
            if (run->timed_out || run->interrupted) {
                const std::string command = started_command_text(outside.layout(), shown_command::npm_install);
                const std::string why = run->timed_out ? ended_at_limit_text(command, outside.limits().npm_install)
                                                       : fmt::format("{} 因安装被中断而终止", command);
                std::string message = fmt::format("npm 安装失败（{}）：{}", why, redacted_tail(combined, 300));
                emit_progress(app, error_update(message));
                return Error{run->timed_out ? ErrorKind::TimedOut : ErrorKind::Interrupted, std::move(message)};
            }
            if (run->exit_code == 0) break;

            const ErrorKind failure = classify_npm_failure(combined);
            const bool retry = rerun < max_reruns && (failure == ErrorKind::Transient ||
                                                      (failure == ErrorKind::Integrity && !cache_verified));
            if (!retry) {
                std::string message = fmt::format("npm 安装失败（退出码 {}）：{}", code, redacted_tail(combined, 300));
                emit_progress(app, error_update(message));
                return Error{failure, std::move(message)};
            }
            if (failure == ErrorKind::Integrity) {
                // A corrupt cache entry fails every rerun the same way until
                // npm has checked its cache and dropped it.
                cache_verified = true;
                emit_log(app, "[npm] 缓存数据校验失败（EINTEGRITY），运行 npm cache verify 后重试");
                emit_progress(app, progress_at(at::npm_start,
                                                   fmt::format("npm 缓存校验失败，正在重新安装 Kestrune（第 {} 次）...", rerun + 1)));
                const auto cache_redactors = std::make_shared<std::array<LineRedactor, 2>>();
                const OutputSink cache_log = [cache_redactors](OutputStream stream, std::string_view text) {
                    const bool out = stream == OutputStream::Out;
                    append_log_lines((*cache_redactors)[out ? 0 : 1], "[npm-cache] ", text);
                };
                auto verify = outside.npm_cache_verify(cache_log);
                append_log_line(verify ? fmt::format("[npm] npm cache verify 退出码: {}", optional_code_text(verify->exit_code))
                                       : fmt::format("[npm] npm cache verify 未能运行: {}", verify.error()));
            } else {
                const auto pause = options.retry_pause * (rerun + 1);
                emit_log(app, fmt::format("[npm] 网络暂时出错，{} 秒后重新运行 npm install（第 {} 次重试）",
                                          pause.count() / 1000, rerun + 1));
                // A rerun takes as long as the first try: the user sees that
                // it is one, at the percentage the bar already shows.
                emit_progress(app, progress_at(at::npm_start,
                                                   fmt::format("网络不稳定，正在重新安装 Kestrune（第 {} 次）...", rerun + 1)));
                options.sleeper.get().sleep_for(pause);
            }
        }
        emit_progress(app, progress_at(at::npm_done, "Kestrune 安装完成 ✓"));
        return {};
    });
}

}  // namespace quill
