#pragma once
// The small pool of worker threads on which command invocations run, so that
// no command ever blocks the window's event loop.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace quill {

class TaskPool {
public:
    explicit TaskPool(std::size_t workers);
    /// Runs every task already queued, then joins the workers.
    ~TaskPool();
    TaskPool(const TaskPool&) = delete;
    TaskPool& operator=(const TaskPool&) = delete;

    /// Queues `task`; a task must not throw (exceptions are swallowed).
    void post(std::function<void()> task);

private:
    void run();
    std::mutex m_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> queue_;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

}  // namespace quill
