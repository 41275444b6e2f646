#pragma once
// A scripted stand-in for the pseudo console and the wizard in it: the test
// queues output chunks, a responder may answer each write with more output,
// and the console's child ends when the test (or terminate/kill) says so.
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/pty.hpp"

namespace quill::test {

/// Shared state of one fake session.
class FakeWizard {
public:
    /// Queues one chunk of console output.
    void output(std::string chunk) {
        std::lock_guard lock(m_);
        chunks_.push_back(std::move(chunk));
        cv_.notify_all();
    }
    /// The output ends (the reader sees 0 once the queue is drained).
    void end_output() {
        std::lock_guard lock(m_);
        ended_ = true;
        cv_.notify_all();
    }
    /// Called with every write; may call output() / end_output().
    void on_write(std::function<void(const std::string&)> f) {
        std::lock_guard lock(m_);
        responder_ = std::move(f);
    }
    /// From now on every write fails with this text.
    void fail_writes(std::string text) {
        std::lock_guard lock(m_);
        write_error_ = std::move(text);
    }
    /// The read after the queued chunks fails instead of ending.
    void fail_read() {
        std::lock_guard lock(m_);
        read_fails_ = true;
        ended_ = true;
        cv_.notify_all();
    }
    std::vector<std::string> writes() const {
        std::lock_guard lock(m_);
        return writes_;
    }
    /// Blocks until the reader has taken every queued chunk.
    void wait_drained() {
        std::unique_lock lock(m_);
        cv_.wait(lock, [&] { return chunks_.empty(); });
    }

    // ---- the child process ----
    /// The wizard exits with `code` (wait() returns).
    void exit(int code) {
        std::lock_guard lock(m_);
        if (!exited_) exit_code_ = code;
        exited_ = true;
        cv_.notify_all();
    }
    /// Whether terminate() ends the child (a stubborn child needs kill()).
    bool obeys_terminate = true;
    int terminates = 0;
    int kills = 0;

    // ---- what the console was asked ----
    std::optional<PtySize> size;
    std::optional<Command> spawned;
    std::string spawn_error;  // non-empty: spawn fails with it
    bool slave_released = false;
    std::atomic<int> program_ended_calls{0};
    bool closed = false;

    // Internal, used by the fakes below.
    Result<std::size_t> read(char* buf, std::size_t cap) {
        std::unique_lock lock(m_);
        cv_.wait(lock, [&] { return !chunks_.empty() || ended_ || closed_now_; });
        if (!chunks_.empty()) {
            std::string& front = chunks_.front();
            const std::size_t n = std::min(cap, front.size());
            std::copy(front.begin(), front.begin() + static_cast<std::ptrdiff_t>(n), buf);
            front.erase(0, n);
            if (front.empty()) chunks_.pop_front();
            cv_.notify_all();
            return n;
        }
        if (read_fails_ && !closed_now_) return make_error("read failed");
        return std::size_t{0};
    }
    Result<void> write(std::string_view bytes) {
        std::function<void(const std::string&)> responder;
        {
            std::lock_guard lock(m_);
            if (!write_error_.empty()) return make_error(write_error_);
            writes_.emplace_back(bytes);
            responder = responder_;
        }
        if (responder) responder(std::string(bytes));
        return {};
    }
    Result<PtyExit> wait() {
        std::unique_lock lock(m_);
        cv_.wait(lock, [&] { return exited_; });
        PtyExit e;
        e.exit_code = exit_code_;
        return e;
    }
    bool wait_for(std::chrono::milliseconds limit) {
        std::unique_lock lock(m_);
        return cv_.wait_for(lock, limit, [&] { return exited_; });
    }
    void signal(bool hard) {
        {
            std::lock_guard lock(m_);
            (hard ? kills : terminates)++;
        }
        if (hard || obeys_terminate) {
            exit(hard ? 137 : 143);
            end_output();
        }
    }
    void close_console() {
        std::lock_guard lock(m_);
        closed = true;
        closed_now_ = true;
        cv_.notify_all();
    }

private:
    mutable std::mutex m_;
    std::condition_variable cv_;
    std::deque<std::string> chunks_;
    bool ended_ = false;
    bool closed_now_ = false;
    bool read_fails_ = false;
    std::string write_error_;
    std::vector<std::string> writes_;
    std::function<void(const std::string&)> responder_;
    bool exited_ = false;
    int exit_code_ = 0;
};

class FakeReader final : public PtyReader {
public:
    explicit FakeReader(std::shared_ptr<FakeWizard> w) : w_(std::move(w)) {}
    Result<std::size_t> read(char* buf, std::size_t cap) noexcept override { return w_->read(buf, cap); }

private:
    std::shared_ptr<FakeWizard> w_;
};

class FakeWriter final : public PtyWriter {
public:
    explicit FakeWriter(std::shared_ptr<FakeWizard> w) : w_(std::move(w)) {}
    Result<void> write_all(std::string_view bytes) noexcept override { return w_->write(bytes); }

private:
    std::shared_ptr<FakeWizard> w_;
};

class FakeChild final : public PtyChild {
public:
    explicit FakeChild(std::shared_ptr<FakeWizard> w) : w_(std::move(w)) {}
    Result<PtyExit> wait() noexcept override { return w_->wait(); }
    bool wait_for(std::chrono::milliseconds limit) noexcept override { return w_->wait_for(limit); }
    void terminate() noexcept override { w_->signal(false); }
    void kill() noexcept override { w_->signal(true); }

private:
    std::shared_ptr<FakeWizard> w_;
};

class FakeConsole final : public PseudoConsole {
public:
    explicit FakeConsole(std::shared_ptr<FakeWizard> w) : w_(std::move(w)) {}
    ~FakeConsole() override { close(); }
    Result<std::unique_ptr<PtyChild>> spawn(const Command& cmd) noexcept override {
        if (!w_->spawn_error.empty()) return make_error(w_->spawn_error);
        w_->spawned = cmd;
        return std::unique_ptr<PtyChild>(std::make_unique<FakeChild>(w_));
    }
    void release_slave() noexcept override { w_->slave_released = true; }
    Result<std::unique_ptr<PtyReader>> take_reader() noexcept override {
        return std::unique_ptr<PtyReader>(std::make_unique<FakeReader>(w_));
    }
    Result<std::unique_ptr<PtyWriter>> take_writer() noexcept override {
        return std::unique_ptr<PtyWriter>(std::make_unique<FakeWriter>(w_));
    }
    void program_ended() noexcept override { ++w_->program_ended_calls; }
    void close() noexcept override { w_->close_console(); }
    PtyState state() const noexcept override { return PtyState::Running; }

private:
    std::shared_ptr<FakeWizard> w_;
};

}  // namespace quill::test
