#include "onboard/drive.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "common/text.hpp"
#include "onboard/last_lines.hpp"
#include "onboard/screen.hpp"
#include "report/run_log.hpp"
#include "report/schedule.hpp"
#include "report/secrets.hpp"

namespace quill {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr std::size_t kReadBlock = 4096;
constexpr std::uint64_t kHexLogBytes = 512;

// Whole seconds, rounded, as the time-out and waiting lines show them.
long long rounded_seconds(Clock::duration d) {
    return std::llround(std::chrono::duration<double>(d).count());
}

bool has_non_space(std::string_view s) { return !trim(s).empty(); }

std::string replace_all(std::string s, std::string_view from, std::string_view to) {
    for (auto at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
        s.replace(at, from.size(), to);
    return s;
}

// The locators' one warning goes to the run log only (not to the page).
void warn_to_run_log(std::string_view line, void*) { append_log_line(line); }

class Driver {
public:
    Driver(EventSink& app, const OnboardHosts& hosts, PtyWriter& writer, const DriveLimits& limits,
           FinishedAnyway finished, PtySize console)
        : app_(app),
          limits_(limits),
          clock_(limits.sleeper.get()),
          chunks_(app, hosts, writer, clock_, OnboardStep::Init, console),
          finished_(std::move(finished)) {}

    Result<void> run(ChunkChannel& channel);

private:
    ChunkChannel::Received receive_within(ChunkChannel& channel, Clock::duration wait, PtyChunk& out);
    Result<void> ending();
    Result<void> fail(std::string message);
    void log_last_screen();

    EventSink& app_;
    const DriveLimits& limits_;
    Sleeper& clock_;  // the loop's one clock: pauses, waits, heartbeat and limits
    ChunkHandler chunks_;
    FinishedAnyway finished_;
    bool screen_logged_ = false;
};

// The wait is measured on the loop's clock: the channel is given what is
// left of it, and a wait that runs out is brought to its deadline on that
// clock too, so that a clock of a test's own moves by exactly the time waited.
ChunkChannel::Received Driver::receive_within(ChunkChannel& channel, Clock::duration wait, PtyChunk& out) {
    const auto deadline = clock_.now() + wait;
    const auto got = channel.receive_for(deadline - clock_.now(), out);
    if (got == ChunkChannel::Received::Timeout) clock_.sleep_until(deadline);
    return got;
}

// The wizard's whole last screen, redacted, once per run: what support needs
// to see which question stopped it.
void Driver::log_last_screen() {
    if (screen_logged_) return;
    screen_logged_ = true;
    const auto lines = screen_lines(chunks_.screen_buffer(), 60);
    if (lines.empty()) return;
    emit_log(app_, "[drive] 最后画面（已隐去密钥）:");
    for (const std::string& line : lines)
        emit_log(app_, fmt::format("[drive] 画面 | {}", line));
}

Result<void> Driver::fail(std::string message) {
    log_last_screen();
    emit_progress(app_, error_update(message));
    return make_error(std::move(message));
}

Result<void> Driver::run(ChunkChannel& channel) {
    chunks_.set_pending([&channel](PtyChunk& out) { return channel.try_receive(out); });
    const auto start = clock_.now();
    // Fixed on purpose, "10" included: support reads run logs by this line; the real period is limits_.heartbeat.
    emit_log(app_, "[drive] 开始 PTY 读取循环（通道模式，心跳每 10 秒）");
    // Heartbeats go by whole elapsed seconds, as logged; shortened test
    // periods below a second compare the exact time instead.
    const bool whole_seconds = limits_.heartbeat.count() % 1000 == 0;
    Clock::duration last_heartbeat{0};
    Clock::duration last_sign_in_detail{0};
    for (;;) {
        const auto now = clock_.now();
        const auto signing_in = chunks_.sign_in_time(now);
        // The user's time in the browser is the user's: the limit counts the rest.
        const auto elapsed = now - start - signing_in;
        if (elapsed >= limits_.limit) {
            emit_log(app_, fmt::format("[drive] 超时 {}s！步骤: {} | 缓冲区末尾: {}", rounded_seconds(elapsed),
                                       step_name(chunks_.step()), redacted_tail(chunks_.screen_buffer(), 300)));
            return fail(std::string(kTimeoutText));
        }
        const bool in_sign_in = chunks_.step() == OnboardStep::WaitingOAuth;
        if (in_sign_in && signing_in >= limits_.sign_in) {
            emit_log(app_, fmt::format("[drive] 等待登录授权超时 {}s！步骤: {}", rounded_seconds(signing_in),
                                       step_name(chunks_.step())));
            return fail(std::string(kSignInTimeoutText));
        }
        if (in_sign_in && signing_in >= last_sign_in_detail + limits_.sign_in_detail) {
            last_sign_in_detail = signing_in;
            const auto secs = std::chrono::floor<std::chrono::seconds>(signing_in).count();
            emit_progress(app_, progress_at(at::sign_in,
                                                fmt::format("浏览器已打开，请登录千问账号并授权...（已等待 {} 分 {} 秒）",
                                                            secs / 60, secs % 60)));
        }
        if (!in_sign_in) last_sign_in_detail = Clock::duration{0};
        if (!in_sign_in && now - chunks_.last_change() >= limits_.stall) {
            emit_log(app_, fmt::format("[drive] 画面 {}s 未变化且无规则可答，步骤: {}",
                                       rounded_seconds(now - chunks_.last_change()), step_name(chunks_.step())));
            return fail(fmt::format("向导出现了无法自动回答的问题：「{}」（步骤 {}）。请把日志文件发给客服。",
                                    chunks_.question_quote(), step_name(chunks_.step())));
        }
        PtyChunk chunk;
        // The last wait ends at the first limit due, not up to a receive
        // time past it: the time-out comes, and says, when it is reached.
        Clock::duration wait = std::min<Clock::duration>(limits_.receive, limits_.limit - elapsed);
        if (in_sign_in) {
            wait = std::min<Clock::duration>(wait, limits_.sign_in - signing_in);
            wait = std::min<Clock::duration>(wait, last_sign_in_detail + limits_.sign_in_detail - signing_in);
        } else {
            wait = std::min<Clock::duration>(wait, chunks_.last_change() + limits_.stall - now);
        }
        const auto got = receive_within(channel, std::max<Clock::duration>(wait, Clock::duration{0}), chunk);

        const auto wall = now - start;
        const Clock::duration measured =
            whole_seconds ? Clock::duration(std::chrono::floor<std::chrono::seconds>(wall)) : wall;
        if (measured >= last_heartbeat + limits_.heartbeat) {
            emit_log(app_, fmt::format("[drive] 心跳 +{}s | 步骤: {} | 累计 {}B | 末尾: {}",
                                       std::chrono::floor<std::chrono::seconds>(wall).count(),
                                       step_name(chunks_.step()), chunks_.total(),
                                       redacted_tail(chunks_.screen_buffer(), 150)));
            last_heartbeat = measured;
        }

        if (got == ChunkChannel::Received::Timeout) {
            emit_log(app_, fmt::format("[drive] 等待 PTY 输出中... +{}s | 步骤: {} | 已收: {}B", rounded_seconds(wall),
                                       step_name(chunks_.step()), chunks_.total()));
            continue;
        }
        if (got == ChunkChannel::Received::Closed) {
            emit_log(app_, "[drive] 读取线程意外断开");
            return ending();
        }
        if (chunk.kind == PtyChunk::Kind::End) {
            emit_log(app_, fmt::format("[drive] PTY EOF，步骤: {}", step_name(chunks_.step())));
            return ending();
        }
        switch (chunks_.handle(chunk.bytes, chunk.seen)) {
            case ChunkHandler::Outcome::Continue: break;
            case ChunkHandler::Outcome::Done: return ending();
            case ChunkHandler::Outcome::Ended:
                emit_log(app_, fmt::format("[drive] PTY EOF，步骤: {}", step_name(chunks_.step())));
                return ending();
            case ChunkHandler::Outcome::WriteFailed: return make_error(chunks_.write_error());
        }
    }
}

Result<void> Driver::ending() {
    const OnboardStep step = chunks_.step();
    emit_log(app_, fmt::format("[drive] 循环结束，最终步骤: {}，共读取 {}B", step_name(step), chunks_.total()));
    if (step == OnboardStep::Done) return {};
    // A wizard that did its work and left by another way than the last
    // screen we know (its own farewell) has finished all the same.
    std::string why;
    if (finished_ && finished_(why)) {
        emit_log(app_, fmt::format("[drive] 向导未经最后画面即退出，但已完成配置，视为完成：{}", why));
        return {};
    }
    std::string message = fmt::format(
        "引导流程异常退出（停留在 {} 步骤，共收到 {}B PTY 数据）。如果看到「安全警告」或「已有旧版本」弹窗请手动卸载后重试。",
        step_name(step), chunks_.total());
    const std::string quote = chunks_.question_quote();
    if (!quote.empty()) message += "\n向导最后输出：\n" + quote;
    return fail(std::move(message));
}

void read_until_end(std::unique_ptr<PtyReader> reader, std::shared_ptr<ChunkChannel> channel,
                    const Sleeper& clock) noexcept {
    try {
        std::string buf(kReadBlock, '\0');
        bool listened = true;
        for (;;) {
            auto n = reader->read(buf.data(), buf.size());
            if (!n || *n == 0) {
                if (listened) channel->send(PtyChunk{PtyChunk::Kind::End, {}});
                break;
            }
            // Once the drive loop has gone the output is still drained (and
            // dropped): a wizard whose console output backs up would block
            // in its writes and never exit, and ConPTY cannot finish closing.
            if (listened) listened = channel->send(PtyChunk{PtyChunk::Kind::Data, buf.substr(0, *n), clock.now()});
        }
    } catch (...) {
        // Out of memory: the drive loop learns of it as a vanished reader.
    }
    reader.reset();
    channel->close_sender();
}

}  // namespace

ChunkHandler::ChunkHandler(EventSink& app, const OnboardHosts& hosts, PtyWriter& writer,
                           Sleeper& sleeper, OnboardStep start, PtySize console)
    : app_(app),
      hosts_(hosts),
      writer_(writer),
      sleeper_(sleeper),
      step_(start),
      text_(console.cols),
      grid_(console.cols, console.rows),
      last_change_(sleeper.now()) {
    if (step_ == OnboardStep::WaitingOAuth) oauth_started_ = sleeper.now();
}

bool ChunkHandler::reply(std::string_view log_line, std::string_view bytes) {
    emit_log(app_, log_line);
    auto w = writer_.write_all(bytes);
    if (!w) write_error_ = w.error();
    return w.ok();
}

bool ChunkHandler::answer(const TerminalQueries& q) {
    // Each kind once per read, however often it occurs; a query that a read
    // cut in two is answered with the read that completes it.
    if (q.cursor_position && !reply("[pty] 响应光标位置查询 ESC[6n → ESC[1;1R", "\x1b[1;1R")) return false;
    if (q.status && !reply("[pty] 响应终端就绪查询 ESC[5n → ESC[0n", "\x1b[0n")) return false;
    if (q.device_attributes && !reply("[pty] 响应设备类型查询 ESC[c → ESC[?1;2c", "\x1b[?1;2c")) return false;
    return true;
}

ChunkHandler::Outcome ChunkHandler::handle(std::string_view bytes) { return handle(bytes, sleeper_.now()); }

bool ChunkHandler::ingest(std::string_view bytes, Sleeper::TimePoint seen) {
    total_ += bytes.size();
    if (total_ <= kHexLogBytes) emit_log(app_, fmt::format("[pty←hex] {} 字节: {}", bytes.size(), hex_lower(bytes, " ")));

    TerminalQueries queries;
    const std::string clean = text_.feed(bytes, &queries);
    grid_.feed(bytes);
    const std::string links = text_.take_links();
    if (!answer(queries)) return false;

    if (has_non_space(clean)) {
        // Masked before the line breaks become marks: a value the terminal
        // wrapped is whole only across them.
        std::string shown = replace_all(replace_all(redact_secrets(clean), "\n", "↵"), "\r", "");
        if (shown.size() > 400) shown = text_tail(shown, 400) + "…";
        emit_log(app_, fmt::format("[pty←] {} | {}", step_name(step_), shown));
    } else if (has_non_space(decode_utf8_lenient(bytes))) {
        emit_log(app_, fmt::format("[pty←ansi-only] {} 字节数据全为 ANSI 控制码，已过滤", bytes.size()));
    }

    // A read from before the last keys shows the screen those keys answered:
    // it is logged, and it keeps the text reader in step, but it is no
    // longer the screen and can trigger nothing.
    if (keys_written_ && seen < keys_sent_) return true;
    if (links_.size() < kScreenBufferLimit) links_ += links;
    if (has_non_space(clean)) last_change_ = std::max(last_change_, seen);
    const std::size_t before = screen_buffer_.size();
    append_to_screen_buffer(screen_buffer_, clean);
    if (screen_buffer_.size() < before + clean.size()) {
        // Cut to its tail (or a row written over): what a step without keys
        // matched is counted from the new end.
        const std::size_t dropped = before + clean.size() - screen_buffer_.size();
        read_from_ = read_from_ > dropped ? read_from_ - dropped : 0;
    }
    read_from_ = std::min(read_from_, screen_buffer_.size());
    if (!answered_.empty() && shows_answer(screen_buffer_)) answered_.clear();
    return true;
}

// The question as the console shows it. The text since the last keys is the
// question drawn (or drawn again) after them; but while a list is scrolled
// the toolkit draws no title again, and a console host that paints only the
// cells that changed sends the moved window as a few cells, which the text
// alone cannot put into rows. Then the console's rows are the question, when
// they show the one scrolled. Otherwise the text's block stands: the rows may
// still show parts of an older screen below a frame painted half-way.
std::string ChunkHandler::question_block() const {
    std::string block = current_prompt_block(screen_buffer_);
    // The question answered, drawn again (the toolkit's rejection) by a
    // console host that sends only the cells that changed: its marker and
    // its complaint arrive, its title and rows stay as they were. Which row
    // the cursor is on now is what the console's rows show.
    if (!answered_.empty() && question_complete(block) && question_head(block).empty()) {
        std::string shown = current_prompt_block(grid_.text());
        if (question_complete(shown) && question_head(shown) == answered_.substr(1)) return shown;
    }
    if (scrolled_block_.empty() || !has_non_space(screen_buffer_)) return block;
    std::string shown = current_prompt_block(grid_.text());
    if (question_complete(shown) && question_head(shown) == question_head(scrolled_block_)) return shown;
    return block;
}

std::optional<KeyAction> ChunkHandler::decide(std::string& block) {
    block = question_block();
    std::string_view question = block;
    const std::string_view buffer = std::string_view(screen_buffer_).substr(read_from_);
    const std::string buffer_and_links = links_.empty() ? std::string(buffer) : std::string(buffer) + "\n" + links_;
    if (!scrolled_block_.empty() && block == scrolled_block_) question = {};
    // The question the last keys answered, shown again before the wizard
    // took them (an echo of a highlight moving, a repaint of a key still
    // being handled), is not answered again. What tells a repaint from the
    // question asked anew is its text, not its marker: a trigger of this
    // step that did not hold on the question as it was answered (the
    // toolkit's rejection, wherever it is drawn), or one that holds again
    // after a screen of the same question on which it did not.
    if (!answered_.empty() && question_head(block) == answered_.substr(1) && question_complete(block)) {
        const auto now = decide_step(hosts_, step_, buffer_and_links, block, walk());
        bool fresh = question_rejected(block) || released_;
        if (!fresh && now) fresh = !decide_step(hosts_, step_, answered_block_, answered_block_);
        if (!now) released_ = true;
        if (!fresh) question = {};
    }
    return decide_step(hosts_, step_, buffer_and_links, question, walk());
}

ChunkHandler::Outcome ChunkHandler::handle(std::string_view bytes, Sleeper::TimePoint seen) {
    if (!ingest(bytes, seen)) return Outcome::WriteFailed;
    for (;;) {
        std::string block;
        const auto action = decide(block);
        if (!action) return Outcome::Continue;

        const milliseconds delay(action->delay_ms);
        sleeper_.sleep_until(std::max(seen, keys_sent_) + delay);
        if (!action->keys.empty()) {
            // Whatever the wizard drew during the pause is read before the
            // keys go out: they must still answer the newest screen.
            bool ended = false;
            bool newer = false;
            PtyChunk chunk;
            while (pending_ && pending_(chunk)) {
                if (chunk.kind == PtyChunk::Kind::End) {
                    ended = true;
                    break;
                }
                if (!ingest(chunk.bytes, chunk.seen)) return Outcome::WriteFailed;
                seen = std::max(seen, chunk.seen);
                newer = true;
            }
            if (ended) {
                emit_log(app_, fmt::format("[drive] 向导已退出，未发送按键 {}", show_keys(action->keys)));
                return Outcome::Ended;
            }
            if (newer) {
                std::string now_block;
                const auto again = decide(now_block);
                if (!again || again->keys != action->keys || again->next != action->next ||
                    question_head(now_block) != question_head(block)) {
                    emit_log(app_, fmt::format("[drive] 画面已更新，未发送按键 {}，按最新画面重新判断",
                                               show_keys(action->keys)));
                    continue;
                }
            }
        }
        // The rule's reports go out with its keys, never for keys dropped.
        emit_reports(app_, action->reports, warn_to_run_log, nullptr);
        emit_log(app_, fmt::format("[drive] {} → {} | 按键: {} | 延迟: {}ms", step_name(step_),
                                   step_name(action->next), show_keys(action->keys), action->delay_ms));
        if (!action->keys.empty()) {
            // Stamped before the write: the wizard may answer, and the reader
            // stamp that answer, before the write call has returned.
            const auto writing = sleeper_.now();
            auto w = writer_.write_all(action->keys);
            if (!w) {
                write_error_ = w.error();
                return Outcome::WriteFailed;
            }
            keys_sent_ = writing;
            keys_written_ = true;
            last_change_ = writing;
            if (action->scroll) {
                // Not an answer: the same question is read again once the
                // list has moved.
                scrolled_block_ = block;
                walk_ = action->walk;
            } else {
                walk_.reset();
                // A marker keeps an empty question text distinct from "none".
                answered_ = "?";
                answered_ += question_head(block);
                answered_block_ = block;
                released_ = false;
                scrolled_block_.clear();
            }
        }
        const OnboardStep from = step_;
        step_ = action->next;
        if (from != step_) on_step_change(from);
        if (step_ == OnboardStep::Done) {
            screen_buffer_.clear();
            emit_log(app_, "[drive] 已到达 Done，退出循环");
            return Outcome::Done;
        }
        if (action->scroll) continue;
        if (!action->keys.empty()) {
            screen_buffer_.clear();
            screen_buffer_.shrink_to_fit();
            links_.clear();
            read_from_ = 0;
            return Outcome::Continue;
        }
        // No keys were sent, so nothing on screen changed because of us and
        // the wizard will not write this text again: the text is kept and
        // the new step looks at it at once. Otherwise a question written
        // right behind the sign-in confirmation (or one whose own option
        // text completes the sign-in step) would be lost for good. What the
        // step matched is not read again: the words that end the next step
        // count only when they come after it.
        read_from_ = std::min(screen_buffer_.size(), read_from_ + action->read_to);
        links_.clear();
    }
}

void ChunkHandler::on_step_change(OnboardStep from) {
    last_change_ = std::max(last_change_, sleeper_.now());
    if (step_ == OnboardStep::WaitingOAuth) oauth_started_ = sleeper_.now();
    if (from == OnboardStep::WaitingOAuth) oauth_spent_ += sleeper_.now() - oauth_started_;
}

std::chrono::steady_clock::duration ChunkHandler::sign_in_time(Sleeper::TimePoint now) const {
    auto spent = oauth_spent_;
    if (step_ == OnboardStep::WaitingOAuth) spent += now - oauth_started_;
    return spent;
}

std::string ChunkHandler::question_quote() const {
    // The question from its title down, as far as 10 lines go; with none
    // on screen, the wizard's last lines (its own reason for stopping).
    const std::string block = current_prompt_block(screen_buffer_);
    if (block.empty()) return last_screen_lines(screen_buffer_, 2000, 10, true);
    std::string quote;
    std::size_t lines = 0;
    for (const std::string& line : screen_lines(block, 1000)) {
        if (lines == 10) break;
        if (line == "└" || is_stack_frame(line)) continue;
        if (lines++ > 0) quote += '\n';
        quote += line;
    }
    return quote;
}

void ReaderThread::start(std::unique_ptr<PtyReader> reader, std::shared_ptr<ChunkChannel> channel,
                         const Sleeper& clock) {
    thread_ = std::thread(read_until_end, std::move(reader), std::move(channel), std::cref(clock));
}

void ReaderThread::join() noexcept {
    if (thread_.joinable()) thread_.join();
}

Result<void> drive_loop(EventSink& app, const OnboardHosts& hosts, std::unique_ptr<PtyReader> reader,
                        std::unique_ptr<PtyWriter> writer, const DriveLimits& limits,
                        ReaderThread& reader_thread, FinishedAnyway finished, PtySize console) noexcept {
    std::shared_ptr<ChunkChannel> channel;
    auto started = guarded([&]() -> Result<void> {
        channel = std::make_shared<ChunkChannel>();
        reader_thread.start(std::move(reader), channel, limits.sleeper.get());
        return {};
    });
    if (!started) return started;
    Result<void> result = guarded([&]() -> Result<void> {
        Driver driver(app, hosts, *writer, limits, std::move(finished), console);
        return driver.run(*channel);
    }, make_error, "drive loop failed");
    writer.reset();
    channel->close_receiver();
    return result;
}

std::string show_keys(std::string_view keys) {
    const std::string readable =
        replace_all(replace_all(replace_all(std::string(keys), "\r", "⏎"), "\x1b[A", "↑"), "\x1b[B", "↓");
    return quote_text(readable);
}

}  // namespace quill
