#pragma once
// The event sink of the terminal front end (`quillomar install`): a progress
// bar line with stage, percentage and detail, log lines printed above it; or,
// with --json, every payload as one JSON line (NDJSON) on standard output.
#include <cstdio>
#include <mutex>
#include <string>

#include "report/progress.hpp"

namespace quill {

class TerminalSink final : public EventSink {
public:
    /// `interactive`: redraw the bar in place (a terminal); otherwise every
    /// update is printed as its own line.
    TerminalSink(std::FILE* out, bool json, bool interactive);
    void emit(const InstallProgress& payload) noexcept override;
    /// Ends the bar line so later output starts on a fresh line.
    void finish() noexcept;

    /// The bar line for a stage, e.g. "[██████░░░░]  60% 安装 Kestrune | detail".
    static std::string bar_line(const std::string& status, unsigned progress, const std::string& detail);

private:
    std::mutex m_;
    std::FILE* out_;
    bool json_;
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
