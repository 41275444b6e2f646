/*
 * Passes blocks from the receiving thread to one worker through a short queue. push fills filling_
 * without the lock, hand_over queues it, and run writes each block and then hashes it, in queue
 * order. mutex_ guards queue_, busy_, stopping_ and failed_; changed_ serves both sides, so each
 * wait rechecks its own condition.
 */
#include "node_manager/hashing_writer.hpp"

namespace quill {

HashingWriter::HashingWriter(DownloadFile& file, Sha256& digest, std::size_t block_size)
    : file_(file), digest_(digest), block_size_(block_size) {
    filling_.reserve(block_size_);
    worker_ = std::thread([this] { run(); });
}

HashingWriter::~HashingWriter() {
    (void)drain();
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    worker_.join();
}

void HashingWriter::run() {
    for (;;) {
        std::string block;
        {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
            // stopping_ ends the loop only once the queue is empty, so blocks already queued are
            // still handled.
            if (queue_.empty()) return;
            block = std::move(queue_.front());
            queue_.pop_front();
            // Set under the same lock as the pop; otherwise drain could see an empty queue while
            // this block is still unwritten.
            busy_ = true;
        }
        std::optional<Error> error;
        if (auto w = file_.write(block); !w)
            error = make_error(w.error());
        else if (auto h = digest_.update(block); !h)
            error = make_error(h.error());
        {
            std::lock_guard lock(mutex_);
            busy_ = false;
            if (error && !failed_) failed_ = std::move(error);
            // After a failure nothing more may reach the file.
            if (failed_) queue_.clear();
        }
        changed_.notify_all();
    }
}

void HashingWriter::hand_over() {
    std::string block;
    block.reserve(block_size_);
    block.swap(filling_);
    std::unique_lock lock(mutex_);
    // failed_ must end this wait too, and the block is then dropped, since nothing may be written
    // after an error.
    changed_.wait(lock, [&] { return queue_.size() < 2 || failed_; });
    if (failed_) return;
    queue_.push_back(std::move(block));
    lock.unlock();
    changed_.notify_all();
}

Result<void> HashingWriter::push(std::string_view bytes) noexcept {
    return guarded([&]() -> Result<void> {
        while (!bytes.empty()) {
            const std::size_t take = std::min(bytes.size(), block_size_ - filling_.size());
            filling_.append(bytes.substr(0, take));
            bytes.remove_prefix(take);
            if (filling_.size() == block_size_) hand_over();
        }
        std::lock_guard lock(mutex_);
        if (failed_) return *failed_;
        return {};
    });
}

Result<void> HashingWriter::drain() noexcept {
    return guarded([&]() -> Result<void> {
        if (!filling_.empty()) hand_over();
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return (queue_.empty() && !busy_) || failed_; });
        // A failure may leave the worker mid-block; wait for it to settle so
        // the file is no longer touched once this returns.
        changed_.wait(lock, [&] { return !busy_; });
        if (failed_) return *failed_;
        return {};
    });
}

}  // namespace quill
