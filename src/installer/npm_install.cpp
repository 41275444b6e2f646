#include "installer/npm_install.hpp"

#include <fmt/format.h>

#include <array>
#include <memory>

#include "common/text.hpp"
#include "platform/env.hpp"
#include "report/run_log.hpp"

namespace quill {

namespace {

// What `where <program>` says, for the log: its trimmed output whatever its
// exit code (several matches stay several lines), or why it did not run.
std::string where_value(Outside& outside, const char* program) {
    auto run = outside.where(program);
    if (!run) return fmt::format("(where {} 失败: {})", program, run.error());
    return trim_unicode(run->out);
}

// Every line of `text`, redacted as part of its stream, with `label` in
// front, as one run-log entry (the final line feed is the one
// append_log_line adds). Redacted before the label goes in: a label at the
// start of each line would part a "key": from its value on the next line.
std::string labelled_lines(std::string_view label, std::string_view text, LineRedactor& redactor) {
    std::string out;
    out.reserve(text.size() + label.size() * 4);
    std::size_t start = 0;
    while (start < text.size()) {
        auto end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        if (!out.empty()) out += '\n';
        out += label;
        out += redactor.line(text.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

}  // namespace

Result<void> npm_install_package(EventSink& app, Outside& outside, std::string_view registry_url) noexcept {
    try {
        emit_log(app, "[npm] 开始 npm install -g kestrune-cn");
        emit_progress(app, progress_update("installing_kestrune", 72, "正在安装 Kestrune（约需1分钟）..."));
        emit_log(app, fmt::format("[npm] 当前 PATH: {}", text_tail(env_or_empty("PATH"), 800)));
        emit_log(app, fmt::format("[npm] npm 路径: {}", where_value(outside, "npm")));
        emit_log(app, fmt::format("[npm] node 路径: {}", where_value(outside, "node")));

        // npm's output goes to the run log as it comes, line by line; only
        // the tails the messages show stay in memory.
        // The pieces of both streams come one at a time (the collector
        // delivers under its lock), each stream with its own redactor.
        const auto redactors = std::make_shared<std::array<LineRedactor, 2>>();
        const OutputSink to_log = [redactors](OutputStream stream, std::string_view text) {
            const bool out = stream == OutputStream::Out;
            append_log_line(labelled_lines(out ? "[npm-stdout] " : "[npm-stderr] ", text, (*redactors)[out ? 0 : 1]));
        };
        auto run = outside.npm_install_global(registry_url, to_log);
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
        emit_log(app, fmt::format("[npm] 退出码: {} | 末尾输出:\n{}", code, text_tail(combined, 500)));
        if (run->timed_out || run->interrupted) {
            const std::string command = started_command_text(outside.layout(), shown_command::npm_install);
            const std::string why = run->timed_out ? ended_at_limit_text(command, outside.limits().npm_install)
                                                   : fmt::format("{} 因安装被中断而终止", command);
            std::string message = fmt::format("npm 安装失败（{}）：{}", why, text_tail(combined, 300));
            emit_progress(app, error_update(message));
            return make_error(std::move(message));
        }
        if (run->exit_code != 0) {
            std::string message = fmt::format("npm 安装失败（退出码 {}）：{}", code, text_tail(combined, 300));
            emit_progress(app, error_update(message));
            return make_error(std::move(message));
        }
        emit_progress(app, progress_update("installing_kestrune", 80, "Kestrune 安装完成 ✓"));
        return {};
    } catch (const std::exception& e) {
        return make_error(e.what());
    }
}

}  // namespace quill
