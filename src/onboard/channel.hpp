#pragma once
// The link between the console's reader thread and the drive loop: an
// unbounded first-in first-out channel of output chunks, one producer, one
// consumer, with a receive that gives up at a deadline.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>

namespace quill {

/// A message of the reader thread: `Data` (1 to 4096 bytes exactly as read)
/// or `End` (the output ended or a read failed).
struct PtyChunk {
    enum class Kind { Data, End };
    Kind kind = Kind::End;
    std::string bytes;
    /// When the reader had the bytes, in the drive's sleeper's time: a pause
    /// before keys counts from here, not from when the loop got round to it.
    std::chrono::steady_clock::time_point seen{};
};

class ChunkChannel {
public:
    enum class Received { Message, Timeout, Closed };

    /// Called by the reader thread. False once the receiver has gone (the
    /// chunk is dropped): the reader then stops.
    bool send(PtyChunk chunk);

    /// Called by the drive loop: the next chunk into `out`, or Timeout at
    /// `deadline`, or Closed when the sender has gone and nothing is queued.
    Received receive_until(std::chrono::steady_clock::time_point deadline, PtyChunk& out);
    /// The same, waiting at most `wait` from now.
    Received receive_for(std::chrono::steady_clock::duration wait, PtyChunk& out);
    /// The next chunk if one is queued already; never waits.
    bool try_receive(PtyChunk& out);

    /// The reader thread is done sending.
    void close_sender();
    /// The drive loop has ended; queued chunks are dropped.
    void close_receiver();

private:
    std::mutex m_;
    std::condition_variable cv_;
    std::deque<PtyChunk> queue_;
    bool sender_closed_ = false;
    bool receiver_closed_ = false;
};

}  // namespace quill
