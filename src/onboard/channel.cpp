#include "onboard/channel.hpp"

namespace quill {

bool ChunkChannel::send(PtyChunk chunk) {
    {
        std::lock_guard lock(m_);
        if (receiver_closed_) return false;
        queue_.push_back(std::move(chunk));
    }
    cv_.notify_one();
    return true;
}

ChunkChannel::Received ChunkChannel::receive_until(std::chrono::steady_clock::time_point deadline, PtyChunk& out) {
    std::unique_lock lock(m_);
    if (!cv_.wait_until(lock, deadline, [&] { return !queue_.empty() || sender_closed_; })) return Received::Timeout;
    // Testing the queue before reporting Closed lets chunks sent ahead of the close still be
    // delivered.
    if (queue_.empty()) return Received::Closed;
    out = std::move(queue_.front());
    queue_.pop_front();
    return Received::Message;
}

ChunkChannel::Received ChunkChannel::receive_for(std::chrono::steady_clock::duration wait, PtyChunk& out) {
    return receive_until(std::chrono::steady_clock::now() + wait, out);
}

bool ChunkChannel::try_receive(PtyChunk& out) {
    std::lock_guard lock(m_);
    if (queue_.empty()) return false;
    out = std::move(queue_.front());
    queue_.pop_front();
    return true;
}

void ChunkChannel::close_sender() {
    {
        std::lock_guard lock(m_);
        sender_closed_ = true;
    }
    cv_.notify_all();
}

void ChunkChannel::close_receiver() {
    std::lock_guard lock(m_);
    receiver_closed_ = true;
    queue_.clear();
}

}  // namespace quill
