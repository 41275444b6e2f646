#pragma once
// Reads a pseudo console's output on a thread of its own from the start, as
// the program does (a console whose output nobody reads stalls the program
// writing to it), so that a test can wait for text while it writes keys or
// waits for the child.
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/pty.hpp"

namespace quill::test {

class ConsoleDrain {
public:
    explicit ConsoleDrain(std::unique_ptr<PtyReader> reader) : state_(std::make_shared<State>()) {
        state_->reader = std::move(reader);
        // The thread shares what it touches, so a test that stops early (a
        // failed assertion) can leave it behind until its console closes.
        thread_ = std::thread([s = state_] {
            char buf[4096];
            for (;;) {
                auto n = s->reader->read(buf, sizeof buf);
                std::lock_guard lock(s->m);
                if (!n || *n == 0) {
                    s->ended = true;
                    s->cv.notify_all();
                    return;
                }
                s->out.append(buf, *n);
                s->cv.notify_all();
            }
        });
    }
    ~ConsoleDrain() {
        if (thread_.joinable()) thread_.detach();
    }
    ConsoleDrain(const ConsoleDrain&) = delete;
    ConsoleDrain& operator=(const ConsoleDrain&) = delete;

    /// Waits up to `limit` until the output so far holds `part` or has
    /// ended; false only at the time limit (text() tells which of the two).
    bool wait_for_text(const std::string& part, std::chrono::milliseconds limit) {
        std::unique_lock lock(state_->m);
        return state_->cv.wait_for(lock, limit,
                                   [&] { return state_->out.find(part) != std::string::npos || state_->ended; });
    }

    /// Waits up to `limit` for the end of the output; true when it ended.
    bool wait_for_end(std::chrono::milliseconds limit) {
        std::unique_lock lock(state_->m);
        return state_->cv.wait_for(lock, limit, [&] { return state_->ended; });
    }

    /// Waits for the reading thread to end (the console must be closed or
    /// its program ended for that).
    void join() {
        if (thread_.joinable()) thread_.join();
    }

    /// Everything read so far.
    std::string text() const {
        std::lock_guard lock(state_->m);
        return state_->out;
    }

private:
    struct State {
        std::unique_ptr<PtyReader> reader;
        std::mutex m;
        std::condition_variable cv;
        std::string out;
        bool ended = false;
    };
    std::shared_ptr<State> state_;
    std::thread thread_;
};

}  // namespace quill::test
