#include "shell/terminal_sink.hpp"

#include <fmt/format.h>

#include "common/text.hpp"
#include "platform/console.hpp"
#include "report/schedule.hpp"
#include "shell/terminal_text.hpp"

namespace quill {

namespace {

// The back end ends an error text with the run log's path (error_update).
constexpr std::string_view log_path_marker = "\n\n📋 日志文件：";

// The stage a line of the verbose transcript stands for: its stage and its
// detail without the numbers (a download's per-chunk percent and sizes are
// one stage line, not hundreds).
std::string stage_key(const std::string& status, const std::string& detail) {
    std::string key = status + '\x1f';
    for (char c : detail)
        if (c < '0' || c > '9') key += c;
    return key;
}

std::string one_line(std::string text) {
    for (char& c : text)
        if (c == '\n' || c == '\r' || c == '\t') c = ' ';
    return text;
}

}  // namespace

std::string stage_caption(const std::string& status) {
    static constexpr std::pair<Stage, const char*> captions[] = {
        {Stage::Checking, "检查环境"},           {Stage::DownloadingNode, "下载 Node.js"},
        {Stage::InstallingNode, "安装 Node.js"}, {Stage::InstallingKestrune, "安装 Kestrune"},
        {Stage::Configuring, "配置向导"},        {Stage::WaitingOauth, "等待授权"},
        {Stage::Completing, "启动服务"},         {Stage::Done, "完成"},
        {Stage::Error, "失败"},
    };
    for (const auto& [stage, caption] : captions)
        if (status == stage_name(stage)) return caption;
    return status;
}

TerminalSink::TerminalSink(std::FILE* out, Mode mode, bool interactive, std::function<unsigned()> columns,
                           std::FILE* err)
    : out_(out), err_(err ? err : out), mode_(mode), interactive_(interactive), columns_(std::move(columns)) {}

bool TerminalSink::is_warning(std::string_view line) {
    return line.find("[warn]") != std::string_view::npos || line.find("⚠") != std::string_view::npos ||
           line.find("（忽略）") != std::string_view::npos;
}

std::string TerminalSink::bar_line(const std::string& status, unsigned progress, const std::string& detail,
                                   unsigned cells) {
    const auto with_blocks = [&](unsigned width) {
        const unsigned filled = progress >= 100 ? width : progress * width / 100;
        std::string bar;
        for (unsigned i = 0; i < width; ++i) bar += i < filled ? "█" : "░";
        return width == 0 ? fmt::format("{:>3}% {}", progress, stage_caption(status))
                          : fmt::format("[{}] {:>3}% {}", bar, progress, stage_caption(status));
    };
    const std::string shown = one_line(detail);
    if (cells == 0) return shown.empty() ? with_blocks(20) : with_blocks(20) + " | " + shown;
    // Narrow terminals lose the end of the detail first, then half the bar,
    // then the whole bar; the stage and its percentage stay longest.
    for (unsigned blocks : {20u, 10u, 0u}) {
        const std::string base = with_blocks(blocks);
        const unsigned used = display_width(base);
        if (used > cells) continue;
        if (shown.empty()) return base;
        const unsigned room = cells - used;
        const unsigned wanted = std::min(display_width(shown), 12u);
        if (room >= 3 + wanted || blocks == 0) return room > 3 ? base + " | " + cut_to_width(shown, room - 3) : base;
    }
    return cut_to_width(with_blocks(0), cells);
}

void TerminalSink::clear_locked() {
    if (interactive_ && bar_shown_) write_text(out_, "\r\x1b[2K");
    bar_shown_ = false;
}

void TerminalSink::draw_locked() {
    if (status_.empty()) return;
    const unsigned columns = columns_ ? columns_() : 0;
    // One cell spare: a line that fills the last column leaves some
    // terminals (the Windows console) on the next line already.
    const unsigned cells = columns > 1 ? columns - 1 : 0;
    // Auto-wrap is off while the line is written: should a character be
    // wider than counted, the line is clipped, never wrapped.
    write_text(out_, "\r\x1b[2K\x1b[?7l");
    write_text(out_, bar_line(status_, progress_, detail_, cells));
    write_text(out_, "\x1b[?7h");
    bar_shown_ = true;
}

void TerminalSink::print_error_locked(std::string_view error, std::string_view log_path) {
    if (error_shown_) return;
    error_shown_ = true;
    std::string_view message = error;
    std::string path(log_path);
    if (const auto at = error.rfind(log_path_marker); at != std::string_view::npos) {
        message = error.substr(0, at);
        path = trim(error.substr(at + log_path_marker.size()));
    }
    std::fflush(out_);
    std::string block = fmt::format("安装失败: {}\n", terminal_text(message));
    if (!path.empty()) block += fmt::format("日志文件: {}\n", path);
    write_text(err_, block);
    std::fflush(err_);
    log_named_ = !path.empty();
}

void TerminalSink::emit(const InstallProgress& p) noexcept {
    try {
        std::lock_guard lock(m_);
        if (mode_ == Mode::Json) {
            write_line(out_, to_json(p));
            std::fflush(out_);
            return;
        }
        if (p.log) {
            // The wizard's screen, npm's output and every step go to the run
            // log; a person at the terminal needs the line, warnings and what
            // went wrong. --verbose shows the log as it is.
            std::string above;
            if (mode_ == Mode::Verbose)
                above = *p.log;
            else if (is_warning(*p.log))
                above = terminal_text(*p.log);
            if (above.empty()) return;
            clear_locked();
            write_line(out_, above);
            if (interactive_) draw_locked();
            std::fflush(out_);
            return;
        }
        if (p.error) {
            // The line stays where the run stopped, marked as failed, and the
            // error follows it once.
            status_ = std::string(stage_name(Stage::Error));
            detail_.clear();
            if (interactive_) {
                draw_locked();
                write_text(out_, "\n");
                bar_shown_ = false;
            }
            print_error_locked(*p.error, {});
            std::fflush(out_);
            return;
        }
        if (p.status.empty()) return;
        status_ = p.status;
        progress_ = p.progress;
        if (!p.detail.empty()) detail_ = terminal_text(p.detail);
        if (!interactive_) {
            // A download reports every chunk; a pipe or file gets a line only
            // when what the line would show changes.
            std::string line = bar_line(status_, progress_, terminal_text(p.detail));
            if (line != last_plain_) write_line(out_, line);
            last_plain_ = std::move(line);
        } else {
            if (mode_ == Mode::Verbose) {
                // The transcript keeps each stage between the log lines.
                std::string key = stage_key(status_, detail_);
                if (key != last_stage_) {
                    clear_locked();
                    const std::string caption = stage_caption(status_);
                    write_line(out_, detail_.empty() ? fmt::format("{:>3}% {}", progress_, caption)
                                                     : fmt::format("{:>3}% {} | {}", progress_, caption, one_line(detail_)));
                    last_stage_ = std::move(key);
                }
            }
            draw_locked();
        }
        std::fflush(out_);
    } catch (...) {
    }
}

void TerminalSink::redraw() noexcept {
    try {
        std::lock_guard lock(m_);
        if (!interactive_ || !bar_shown_) return;
        draw_locked();
        std::fflush(out_);
    } catch (...) {
    }
}

bool TerminalSink::fail(std::string_view message, std::string_view log_path) noexcept {
    try {
        std::lock_guard lock(m_);
        if (mode_ == Mode::Json) return false;
        if (!error_shown_) {
            if (interactive_ && bar_shown_) write_text(out_, "\n");
            bar_shown_ = false;
            print_error_locked(message, log_path);
        }
        return true;
    } catch (...) {
        return false;
    }
}

void TerminalSink::finish(std::string_view log_path) noexcept {
    try {
        std::lock_guard lock(m_);
        if (interactive_ && bar_shown_) write_text(out_, "\n");
        bar_shown_ = false;
        if (mode_ != Mode::Json && !log_path.empty() && !log_named_)
            write_line(out_, fmt::format("日志文件: {}", log_path));
        std::fflush(out_);
    } catch (...) {
    }
}

}  // namespace quill
