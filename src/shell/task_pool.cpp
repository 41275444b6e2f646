/*
 * Runs queued tasks on worker threads: post appends under the mutex and wakes one worker, and the
 * workers take from the front, so tasks start in queue order.
 */
#include "shell/task_pool.hpp"

namespace quill {

TaskPool::TaskPool(std::size_t workers) {
    if (workers == 0) workers = 1;
    for (std::size_t i = 0; i < workers; ++i) threads_.emplace_back([this] { run(); });
}

TaskPool::~TaskPool() {
    {
        std::lock_guard lock(m_);
        stopping_ = true;
    }
    cv_.notify_all();
    for (auto& t : threads_) t.join();
}

void TaskPool::post(std::function<void()> task) {
    {
        std::lock_guard lock(m_);
        queue_.push_back(std::move(task));
    }
    cv_.notify_one();
}

void TaskPool::run() {
    for (;;) {
        // Declared outside the locked block, so the task runs unlocked and may itself call post.
        std::function<void()> task;
        {
            std::unique_lock lock(m_);
            cv_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
            // Stopping alone does not end a worker; the queue must be empty too.
            if (queue_.empty()) return;
            task = std::move(queue_.front());
            queue_.pop_front();
        }
        try {
            task();
        } catch (...) {
        }
    }
}

}  // namespace quill
