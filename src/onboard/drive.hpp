#pragma once
// The drive loop: receives the wizard's output from the reader thread with a
// receive time-out, a heartbeat and an overall limit, answers the terminal's
// status queries, logs what the wizard prints, and writes the keys that the
// state machine chooses.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "common/result.hpp"
#include "onboard/channel.hpp"
#include "onboard/screen_grid.hpp"
#include "onboard/screen_text.hpp"
#include "onboard/state_machine.hpp"
#include "platform/clock.hpp"
#include "platform/pty.hpp"
#include "report/progress.hpp"

namespace quill {

/// The loop's time limits. The product uses the defaults; tests shorten them.
struct DriveLimits {
    explicit DriveLimits(Sleeper& sleeper_) : sleeper(sleeper_) {}

    std::chrono::milliseconds limit{600'000};     // whole session, from the loop's start
    std::chrono::milliseconds receive{10'000};    // one wait for output
    std::chrono::milliseconds heartbeat{30'000};  // between heartbeat lines
    /// A screen on which no rule fires and nothing changes for this long
    /// (outside the sign-in) ends the run: the wizard asks what we cannot answer.
    std::chrono::milliseconds stall{60'000};
    /// The user's own time to sign in (WaitingOAuth), not counted in `limit`.
    std::chrono::milliseconds sign_in{1'200'000};
    /// Between the page's "time waited" details while the user signs in.
    std::chrono::milliseconds sign_in_detail{30'000};
    /// Takes the pause before a key sequence (the 600 / 800 ms of a rule, as
    /// logged), and is the clock that the limit, the heartbeat and the waits
    /// for output are measured on; named by every caller.
    std::reference_wrapper<Sleeper> sleeper;
};

/// The reader thread of one session: reads the console output 4096 bytes at
/// a time and sends each block to the channel, then `End`. It stops at the
/// end of the output or on a read error; after the drive loop has gone it
/// keeps draining the output without sending it. It is joined by join() or
/// the destructor, which the session calls only after closing the console
/// (that ends a pending read).
class ReaderThread {
public:
    ReaderThread() = default;
    ReaderThread(const ReaderThread&) = delete;
    ReaderThread& operator=(const ReaderThread&) = delete;
    ~ReaderThread() { join(); }

    /// Each chunk is stamped with `clock`'s time as it is read.
    void start(std::unique_ptr<PtyReader> reader, std::shared_ptr<ChunkChannel> channel, const Sleeper& clock);
    void join() noexcept;

private:
    std::thread thread_;
};

/// The drive loop's work on each read of the console output: counts and
/// hex-logs the read, answers the terminal's queries, turns it into screen
/// text (holding back what the read cut off), logs that text, asks the state
/// machine and carries out its action (pause, keys, next step, buffer
/// emptied). A rule's pause runs from when the read that completed the
/// question was seen, or from the last keys sent if they came later, so
/// that the time spent logging and reading the screen is part of the pause
/// rather than added to it. Only the newest screen is acted on: a read from
/// before the last keys is logged but triggers nothing; what arrived during
/// the pause is read before the keys go out, and keys that no longer answer
/// it are dropped (one log line) and the newer screen decided on; the
/// question the last keys answered is not answered again until the wizard
/// shows it rejected them. Holds the current step, `screen_buffer` and the byte count.
/// drive_loop uses one per session on its thread; tests feed it directly.
class ChunkHandler {
public:
    /// Ended: the output ended (the wizard has gone) while keys waited.
    enum class Outcome { Continue, Done, WriteFailed, Ended };

    /// Takes a read that has already arrived, without waiting; false when
    /// there is none.
    using Pending = std::function<bool(PtyChunk& out)>;

    /// `app`, `hosts`, `writer` and `sleeper` must outlive the handler.
    /// `console`: the console's size, as the screen's cells are kept.
    ChunkHandler(EventSink& app, const OnboardHosts& hosts, PtyWriter& writer, Sleeper& sleeper,
                 OnboardStep start = OnboardStep::Init, PtySize console = {});

    /// Handles one read. Done: an action moved the session to `Done`.
    /// WriteFailed: a reply or key write failed (write_error() has the text).
    Outcome handle(std::string_view bytes);
    /// The same, for bytes the reader saw at `seen` (the sleeper's time).
    Outcome handle(std::string_view bytes, Sleeper::TimePoint seen);

    /// Where the handler looks, right before keys go out, for what the
    /// wizard drew during the pause. Unset: nothing is looked for.
    void set_pending(Pending pending) { pending_ = std::move(pending); }

    OnboardStep step() const noexcept { return step_; }
    /// Time spent in WaitingOAuth up to `now` (the sleeper's time).
    std::chrono::steady_clock::duration sign_in_time(Sleeper::TimePoint now) const;
    /// When the screen text last changed or keys last went out.
    Sleeper::TimePoint last_change() const noexcept { return last_change_; }
    /// The active question's title and options (else the last lines), as
    /// the user may be shown them: redacted, at most 10 lines, no stack frames.
    std::string question_quote() const;
    std::uint64_t total() const noexcept { return total_; }
    const std::string& screen_buffer() const noexcept { return screen_buffer_; }
    const std::string& write_error() const noexcept { return write_error_; }

private:
    bool answer(const TerminalQueries& queries);
    bool ingest(std::string_view bytes, Sleeper::TimePoint seen);
    std::optional<KeyAction> decide(std::string& block);
    std::string question_block() const;
    void on_step_change(OnboardStep from);
    bool reply(std::string_view log_line, std::string_view bytes);

    EventSink& app_;
    const OnboardHosts& hosts_;
    PtyWriter& writer_;
    Sleeper& sleeper_;
    OnboardStep step_;
    ScreenText text_;
    // The console's cells as a terminal shows them: the rows of a question
    // that a console host painted only where they changed.
    ScreenGrid grid_;
    std::string screen_buffer_;
    std::uint64_t total_ = 0;
    std::string write_error_;
    Sleeper::TimePoint keys_sent_{};  // when the last key sequence was written
    bool keys_written_ = false;
    std::string answered_;       // "?" + the question the last keys answered, until it is answered on screen
    std::string answered_block_;  // that question as it was answered
    bool released_ = false;       // since then a screen of it showed none of this step's triggers
    std::string scrolled_block_;  // the question as it was when keys scrolled its list
    std::optional<ListWalk> walk_;  // a windowed multi-select walked by those scrolls
    const ListWalk* walk() const noexcept { return walk_ ? &*walk_ : nullptr; }
    std::string links_;           // hyperlink targets drawn since the last keys, one a line
    Sleeper::TimePoint last_change_{};
    Sleeper::TimePoint oauth_started_{};
    std::chrono::steady_clock::duration oauth_spent_{0};
    std::size_t read_from_ = 0;  // what steps without keys have matched in screen_buffer_ ends here
    Pending pending_;
};

/// Asked when the output ends before `Done`: true when the wizard finished
/// its work all the same (it exited 0 after writing its configuration with
/// a token); `why` then receives the reason for the log.
using FinishedAnyway = std::function<bool(std::string& why)>;

/// Runs the drive loop until `Done` (success), the end of the output or the
/// reader's loss (the abnormal-exit error quoting the question, also sent as
/// an error_update; success when `finished` says the wizard finished), a
/// screen on which no rule fires and nothing changes for `limits.stall`
/// outside the sign-in (the unanswerable-question error), the time limit
/// (not counting the sign-in) or the sign-in's own limit (their Chinese
/// texts, after the error_update; the last wait for output is cut short to
/// end at the limit), or a failed write (the I/O error's text, nothing
/// emitted). Starts the reader thread in `reader_thread`; releases the
/// writer and the channel before returning. `console`: the console's size.
Result<void> drive_loop(EventSink& app, const OnboardHosts& hosts, std::unique_ptr<PtyReader> reader,
                        std::unique_ptr<PtyWriter> writer, const DriveLimits& limits,
                        ReaderThread& reader_thread, FinishedAnyway finished = nullptr,
                        PtySize console = {}) noexcept;

/// The error texts of the drive loop's time limits.
inline constexpr std::string_view kTimeoutText = "安装超时（超过10分钟），请重试";
inline constexpr std::string_view kSignInTimeoutText = "等待浏览器登录授权超时（超过20分钟），请重试";

/// Keys as log lines show them: CR as "⏎", ESC [ A as "↑", ESC [ B as "↓",
/// then quoted with control characters escaped (a lone ESC is "\u{1b}").
std::string show_keys(std::string_view keys);

}  // namespace quill
