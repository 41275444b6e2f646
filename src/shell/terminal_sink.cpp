/*
 * Writes install progress to a stdio stream as JSON lines, a bar redrawn in place, or plain lines.
 * emit folds a stage update into the remembered status, progress and detail, then picks the text
 * to go above the bar, and draws last, so a log line is followed by the bar as it stood. finish
 * ends the bar line and names the log file. Both hold the same mutex, and both swallow exceptions
 * because they are noexcept.
 */
#include "shell/terminal_sink.hpp"

#include <fmt/format.h>

namespace quill {

std::string stage_caption(const std::string& status) {
    static const std::pair<const char*, const char*> captions[] = {
        {"checking", "检查环境"},           {"downloading_node", "下载 Node.js"},
        {"installing_node", "安装 Node.js"}, {"installing_kestrune", "安装 Kestrune"},
        {"configuring", "配置向导"},         {"waiting_oauth", "等待授权"},
        {"completing", "启动服务"},          {"done", "完成"},
        {"error", "失败"},
    };
    for (const auto& [id, caption] : captions)
        if (status == id) return caption;
    return status;
}

TerminalSink::TerminalSink(std::FILE* out, Mode mode, bool interactive)
    : out_(out), mode_(mode), interactive_(interactive) {}

bool TerminalSink::is_warning(std::string_view line) {
    return line.find("[warn]") != std::string_view::npos || line.find("⚠") != std::string_view::npos ||
           line.find("（忽略）") != std::string_view::npos;
}

std::string TerminalSink::bar_line(const std::string& status, unsigned progress, const std::string& detail) {
    constexpr unsigned width = 20;
    // Integer division rounds down: 60 gives 12 cells and 99 gives 19, so the bar is full only
    // from 100 on, where the clamp also stops larger values.
    const unsigned filled = progress >= 100 ? width : progress * width / 100;
    std::string bar;
    for (unsigned i = 0; i < width; ++i) bar += i < filled ? "█" : "░";
    std::string line = fmt::format("[{}] {:>3}% {}", bar, progress, stage_caption(status));
    if (!detail.empty()) line += " | " + detail;
    return line;
}

void TerminalSink::emit(const InstallProgress& p) noexcept {
    try {
        std::lock_guard lock(m_);
        if (mode_ == Mode::Json) {
            std::fprintf(out_, "%s\n", to_json(p).c_str());
            std::fflush(out_);
            return;
        }
        const bool is_log = p.log.has_value();
        if (!is_log && !p.status.empty()) {
            status_ = p.status;
            progress_ = p.progress;
            // An update without detail or error keeps the previous detail in the redrawn bar.
            if (!p.detail.empty() || p.error) detail_ = p.error ? *p.error : p.detail;
        }
        std::string above;
        // The wizard's screen, npm's output and every step go to the run
        // log; a person at the terminal needs the bar and what went wrong.
        if (is_log && (mode_ == Mode::Verbose || is_warning(*p.log))) above = *p.log;
        // An error replaces a log line picked just above and is printed in either text mode.
        if (p.error) above = "错误: " + *p.error;
        // An ordinary log line outside verbose mode leaves the output untouched.
        if (is_log && above.empty()) return;
        if (interactive_) {
            // Clear the bar, print any line above it, then draw the bar again.
            std::fputs("\r\x1b[2K", out_);
            if (!above.empty()) std::fprintf(out_, "%s\n", above.c_str());
            if (!status_.empty()) std::fputs(bar_line(status_, progress_, detail_).c_str(), out_);
            bar_shown_ = !status_.empty();
        } else {
            if (!above.empty()) std::fprintf(out_, "%s\n", above.c_str());
            // A download reports every chunk; a pipe or file gets a line only
            // when what the bar would show changes.
            if (!is_log && !p.status.empty() && !p.error) {
                // Uses this update's own detail, not the remembered one, so an older detail is not
                // repeated here.
                std::string line = bar_line(status_, progress_, p.detail);
                if (line != last_plain_) std::fprintf(out_, "%s\n", line.c_str());
                last_plain_ = std::move(line);
            }
        }
        std::fflush(out_);
    } catch (...) {
    }
}

void TerminalSink::finish(std::string_view log_path) noexcept {
    try {
        std::lock_guard lock(m_);
        if (interactive_ && bar_shown_) std::fputs("\n", out_);
        // Cleared so that a second finish adds no further line break.
        bar_shown_ = false;
        if (mode_ != Mode::Json && !log_path.empty())
            std::fprintf(out_, "%s\n", fmt::format("日志文件: {}", log_path).c_str());
        std::fflush(out_);
    } catch (...) {
    }
}

}  // namespace quill
