#pragma once
// Writing and hashing a download off the thread that receives it: the
// receiving thread only copies bytes into a block, and a worker of this
// object's own writes each full block to the file and feeds it to the digest,
// so neither the disk nor SHA-256 holds the network back.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "common/result.hpp"
#include "platform/download_file.hpp"
#include "platform/sha256.hpp"

namespace quill {

class HashingWriter {
public:
    /// Writes into `file` and hashes into `digest`, both owned by the caller
    /// and outliving this object. Starts the worker.
    HashingWriter(DownloadFile& file, Sha256& digest, std::size_t block_size = std::size_t(1) << 20);
    /// Writes whatever is still buffered, then joins the worker.
    ~HashingWriter();
    HashingWriter(const HashingWriter&) = delete;
    HashingWriter& operator=(const HashingWriter&) = delete;

    /// Takes the next bytes. Fails with the first write or digest error the
    /// worker met (nothing after it is written). At most two full blocks wait
    /// for the worker at any time; beyond that the caller waits.
    Result<void> push(std::string_view bytes) noexcept;

    /// Hands over the partly filled block and waits until every byte pushed
    /// so far is written and hashed: afterwards the file holds exactly them.
    /// The first error met, if any.
    Result<void> drain() noexcept;

private:
    void run();
    void hand_over();  // the filling block to the queue; caller holds no lock

    DownloadFile& file_;
    Sha256& digest_;
    const std::size_t block_size_;
    std::string filling_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::string> queue_;
    bool busy_ = false;
    bool stopping_ = false;
    std::optional<Error> failed_;
    std::thread worker_;
};

}  // namespace quill
