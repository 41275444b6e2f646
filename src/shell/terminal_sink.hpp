#pragma once
// The event sink of the terminal front end (`quillomar install`): a progress
// bar line with stage, percentage and detail, with warnings and errors
// printed above it (every log line with --verbose); or, with --json, every
// payload as one JSON line (NDJSON) on standard output.
#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>

#include "report/progress.hpp"

namespace quill {

class TerminalSink final : public EventSink {
public:
    enum class Mode {
        Quiet,    // the bar, warnings and errors (a person at a terminal)
        Verbose,  // the bar and every log line
        Json,     // every payload as one JSON line
    };

    /// `interactive`: redraw the bar in place (a terminal); otherwise every
    /// change of the bar is printed as its own line.
    TerminalSink(std::FILE* out, Mode mode, bool interactive);
    void emit(const InstallProgress& payload) noexcept override;
    /// Ends the bar line so later output starts on a fresh line; outside
    /// JSON mode then names the run log (`log_path`, when not empty).
    void finish(std::string_view log_path = {}) noexcept;

    /// True for the log lines the quiet mode shows: warnings ("[warn]",
    /// "⚠") and failures that did not stop the run ("（忽略）").
    static bool is_warning(std::string_view line);

    /// The bar line for a stage, e.g. "[██████░░░░]  60% 安装 Kestrune | detail".
    static std::string bar_line(const std::string& status, unsigned progress, const std::string& detail);

private:
    std::mutex m_;
    std::FILE* out_;
    Mode mode_;
    bool interactive_;
    bool bar_shown_ = false;
    std::string status_;
    unsigned progress_ = 0;
    std::string detail_;
    std::string last_plain_;
};

/// Chinese caption of a stage identifier ("" for unknown ones).
std::string stage_caption(const std::string& status);

}  // namespace quill
