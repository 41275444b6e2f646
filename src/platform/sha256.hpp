#pragma once
// SHA-256 from the platform's own library, fed chunk by chunk, so a download
// is hashed while it is written and never read back or held whole: OpenSSL's
// libcrypto on POSIX (loaded on first use, as libcurl is, which already
// brings it into the process), BCrypt (CNG) on Windows.
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace quill {

class Sha256 {
public:
    /// Starts a digest. A library that cannot be loaded or started is
    /// reported by the first update() or by finish_hex().
    Sha256() noexcept;
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    /// Feeds the next bytes of the message. The library's error text on failure.
    Result<void> update(std::string_view bytes) noexcept;

    /// The digest of everything fed, as 64 lower-case hexadecimal digits.
    /// The object is spent afterwards.
    Result<std::string> finish_hex() noexcept;

private:
    struct State;
    std::unique_ptr<State> state_;
};

/// The lower-case hexadecimal SHA-256 of `bytes`, or "" when the library
/// failed (for callers that need no error text, such as tests and tools).
std::string sha256_hex(std::string_view bytes) noexcept;

/// Feeds the whole file at `path` to `digest` in 1 MiB pieces, never holding
/// it whole. "cannot open", "read error" or the library's error text.
Result<void> sha256_feed_file(Sha256& digest, const std::filesystem::path& path) noexcept;

}  // namespace quill
