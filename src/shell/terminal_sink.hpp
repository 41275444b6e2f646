#pragma once
// The event sink of the terminal front end (`quillomar install`): a progress
// line with stage, percentage and detail, redrawn in place and cut to the
// terminal's width, with warnings printed above it (and with --verbose every
// log line and every stage); a failure as one error block, the message and
// then the run log's path. Or, with --json, every payload as one JSON line
// (NDJSON) on standard output.
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "report/progress.hpp"

namespace quill {

class TerminalSink final : public EventSink {
public:
    enum class Mode {
        Quiet,    // the progress line, warnings and the error (a person at a terminal)
        Verbose,  // the progress line, every stage as a line of its own, every log line
        Json,     // every payload as one JSON line
    };

    /// `interactive`: redraw the progress line in place (a terminal);
    /// otherwise every change of it is printed as its own line. `columns`
    /// tells the terminal's width (0: unknown, nothing is cut); it is asked
    /// at every redraw. The error block goes to `err` (null: `out`).
    TerminalSink(std::FILE* out, Mode mode, bool interactive, std::function<unsigned()> columns = {},
                 std::FILE* err = nullptr);
    void emit(const InstallProgress& payload) noexcept override;
    /// Draws the progress line again for the terminal's current width (after
    /// a resize).
    void redraw() noexcept;
    /// Ends the progress line so later output starts on a fresh line; then,
    /// outside JSON mode, names the run log (`log_path`, when not empty),
    /// unless an error block has named it already.
    void finish(std::string_view log_path = {}) noexcept;
    /// The run failed with `message`: outside JSON mode prints the error
    /// block unless an error event has printed it; true when it was printed
    /// here or before (the caller then prints nothing more).
    bool fail(std::string_view message, std::string_view log_path) noexcept;

    /// True for the log lines the quiet mode shows: warnings ("[warn]",
    /// "⚠") and failures that did not stop the run ("（忽略）").
    static bool is_warning(std::string_view line);

    /// The progress line for a stage, e.g. "[██████░░░░]  60% 安装 Kestrune |
    /// detail", at most `cells` terminal cells wide (0: no limit): the detail
    /// is cut first, then the bar gets fewer blocks.
    static std::string bar_line(const std::string& status, unsigned progress, const std::string& detail,
                                unsigned cells = 0);

private:
    void draw_locked();
    void clear_locked();
    void print_error_locked(std::string_view error, std::string_view log_path);

    std::mutex m_;
    std::FILE* out_;
    std::FILE* err_;
    Mode mode_;
    bool interactive_;
    std::function<unsigned()> columns_;
    bool bar_shown_ = false;
    bool error_shown_ = false;
    bool log_named_ = false;
    std::string status_;
    unsigned progress_ = 0;
    std::string detail_;
    std::string last_plain_;
    std::string last_stage_;
};

/// Chinese caption of a stage identifier ("" for unknown ones).
std::string stage_caption(const std::string& status);

}  // namespace quill
