#pragma once
// SHA-256 (FIPS 180-4), incremental, so a download can be hashed chunk by
// chunk while it is written and never has to be read back or held whole.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace quill {

class Sha256 {
public:
    Sha256() noexcept { reset(); }

    /// Starts a new digest.
    void reset() noexcept;

    /// Feeds the next bytes of the message.
    void update(const void* data, std::size_t size) noexcept;
    void update(std::string_view bytes) noexcept { update(bytes.data(), bytes.size()); }

    /// The digest of everything fed since the last reset. The object must be
    /// reset before it is fed again.
    std::array<std::uint8_t, 32> finish() noexcept;

    /// finish() as 64 lower-case hexadecimal digits.
    std::string finish_hex();

private:
    void block(const std::uint8_t* p) noexcept;

    std::array<std::uint32_t, 8> h_{};
    std::array<std::uint8_t, 64> buf_{};
    std::size_t used_ = 0;
    std::uint64_t total_ = 0;  // message length in bytes
};

/// The lower-case hexadecimal SHA-256 digest of `bytes`.
std::string sha256_hex(std::string_view bytes);

}  // namespace quill
