#include "shell/terminal_sink.hpp"

#include <fmt/format.h>

#include "platform/console.hpp"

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
            write_line(out_, to_json(p));
            std::fflush(out_);
            return;
        }
        const bool is_log = p.log.has_value();
        if (!is_log && !p.status.empty()) {
            status_ = p.status;
            progress_ = p.progress;
            if (!p.detail.empty() || p.error) detail_ = p.error ? *p.error : p.detail;
        }
        std::string above;
        // The wizard's screen, npm's output and every step go to the run
        // log; a person at the terminal needs the bar and what went wrong.
        if (is_log && (mode_ == Mode::Verbose || is_warning(*p.log))) above = *p.log;
        if (p.error) above = "错误: " + *p.error;
        if (is_log && above.empty()) return;
        if (interactive_) {
            // Clear the bar, print any line above it, then draw the bar again.
            write_text(out_, "\r\x1b[2K");
            if (!above.empty()) write_line(out_, above);
            if (!status_.empty()) write_text(out_, bar_line(status_, progress_, detail_));
            bar_shown_ = !status_.empty();
        } else {
            if (!above.empty()) write_line(out_, above);
            // A download reports every chunk; a pipe or file gets a line only
            // when what the bar would show changes.
            if (!is_log && !p.status.empty() && !p.error) {
                std::string line = bar_line(status_, progress_, p.detail);
                if (line != last_plain_) write_line(out_, line);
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
        if (interactive_ && bar_shown_) write_text(out_, "\n");
        bar_shown_ = false;
        if (mode_ != Mode::Json && !log_path.empty())
            write_line(out_, fmt::format("日志文件: {}", log_path));
        std::fflush(out_);
    } catch (...) {
    }
}

}  // namespace quill
