#include "platform/sha256.hpp"

#include <gtest/gtest.h>

namespace quill {
namespace {

// The platform library's digests equal the published ones: the FIPS 180-4
// example messages, plus lengths at the padding boundaries (55/56 bytes: the
// length still fits / no longer fits in the last block).
TEST(Sha256, KnownDigests) {
    struct Case {
        std::string message, digest;
    } cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(55, 'a'), "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318"},
        {std::string(56, 'a'), "b35439a4ac6f0948b6d6f9e3c6af0f5f590ce20f1bde7090ef7970686ec6738a"},
        {std::string(63, 'a'), "7d3e74a05d7db15bce4ad9ec0658ea98e3f06eeecf16b4c6fff2da457ddc2f34"},
        {std::string(64, 'a'), "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb"},
        {std::string(119, 'a'), "31eba51c313a5c08226adf18d4a359cfdfd8d2e816b13f4af952f7ea6584dcfb"},
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
        {"张三的 Node.js", "d1e31cdaad44968ce2d5c441b793355b567471c3f4b721cde2355bd4b9acc1e3"},
    };
    for (const auto& c : cases) EXPECT_EQ(sha256_hex(c.message), c.digest) << c.message.size() << " bytes";
}

// A download is hashed in whatever chunks the network delivers: every way of
// cutting the message must give the same digest.
TEST(Sha256, ChunkingDoesNotMatter) {
    std::string message;
    for (int i = 0; i < 300; ++i) message += static_cast<char>(i * 7 + 3);
    const std::string whole = sha256_hex(message);
    for (std::size_t step : {1u, 3u, 63u, 64u, 65u, 127u}) {
        Sha256 h;
        for (std::size_t at = 0; at < message.size(); at += step)
            ASSERT_TRUE(h.update(std::string_view(message).substr(at, step)).ok());
        EXPECT_EQ(h.finish_hex().value(), whole) << "chunks of " << step;
    }
}

// A digest that has been finished is spent: using it again is an error, not
// a digest of something else.
TEST(Sha256, SpentDigestReportsAnError) {
    Sha256 h;
    ASSERT_TRUE(h.update("abc").ok());
    ASSERT_TRUE(h.finish_hex().ok());
    EXPECT_FALSE(h.update("more").ok());
    EXPECT_FALSE(h.finish_hex().ok());
}

}  // namespace
}  // namespace quill
