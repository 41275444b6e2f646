// The Node.js download through the platform's real HTTP client (libcurl on
// POSIX, WinHTTP under Wine) against a loopback server that answers in the
// ways a mirror or a network can go wrong.
#include <gtest/gtest.h>

#include <regex>

#include "platform/sha256.hpp"
#include "loopback_http.hpp"
#include "node_manager/node_install.hpp"
#include "support/temp_dir.hpp"
#include "support/recording_sink.hpp"

namespace quill {
namespace {

using namespace test::files;
using test::fixture_pattern;
using test::LoopbackHttp;
using test::RecordingSink;

class DownloadHttp : public ::testing::Test {
protected:
    static void SetUpTestSuite() { server_ = new LoopbackHttp(); }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }
    void SetUp() override { ASSERT_TRUE(server_->ready()) << "loopback HTTP server did not start"; }

    Result<void> download(const std::string& path, std::size_t expected_size,
                          std::chrono::milliseconds deadline = std::chrono::seconds(60)) {
        DownloadOptions o;
        o.expected_sha256 = sha256_hex(fixture_pattern(expected_size));
        o.deadline = deadline;
        return download_node_installer(server_->url(path), file(), sink_, 14, o);
    }
    std::filesystem::path file() const { return dir_.path() / "node-v22.14.0-x64.msi"; }

    static LoopbackHttp* server_;
    TempDir dir_;
    RecordingSink sink_;
};

LoopbackHttp* DownloadHttp::server_ = nullptr;

// Every per-chunk update carries n in its text and max(n, start) as its value;
// n never falls and never passes 50.
void expect_chunk_progress(const RecordingSink& sink, bool reaches_end) {
    const std::regex shape("正在下载 Node\\.js\\.\\.\\. ([0-9]+)%");
    unsigned last = 0;
    for (const auto& e : sink.events()) {
        ASSERT_EQ(e.status, "downloading_node");
        std::smatch m;
        ASSERT_TRUE(std::regex_match(e.detail, m, shape)) << e.detail;
        const unsigned n = std::stoul(m[1]);
        EXPECT_GE(n, 5u);
        EXPECT_LE(n, 50u);
        EXPECT_GE(n, last);
        EXPECT_EQ(e.progress, std::max(n, 14u));
        last = n;
    }
    if (reaches_end) {
        EXPECT_EQ(last, 50u);
    }
}

TEST_F(DownloadHttp, WholeBodyStreamedToTheFileWithProgress) {
    const std::size_t size = 700 * 1024;  // several chunks on any client
    ASSERT_TRUE(download("/bytes/" + std::to_string(size), size).ok());
    EXPECT_EQ(read_all(file()), fixture_pattern(size));
    EXPECT_GE(sink_.events().size(), 2u);
    expect_chunk_progress(sink_, true);
}

TEST_F(DownloadHttp, RedirectIsFollowed) {
    ASSERT_TRUE(download("/redirect/5000", 5000).ok());
    EXPECT_EQ(read_all(file()), fixture_pattern(5000));
}

TEST_F(DownloadHttp, NoDeclaredSizeWritesTheFileWithoutChunkProgress) {
    ASSERT_TRUE(download("/nolength/200000", 200000).ok());
    EXPECT_EQ(read_all(file()), fixture_pattern(200000));
    EXPECT_TRUE(sink_.events().empty());
}

TEST_F(DownloadHttp, ErrorStatusFailsBeforeTheFileIsWritten) {
    test::write_all(file(), "kept");
    auto r = download("/status/404/9", 9);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "下载 Node.js 安装包失败：HTTP 404");
    EXPECT_EQ(read_all(file()), "kept");
    EXPECT_TRUE(sink_.events().empty());
}

TEST_F(DownloadHttp, BodyShorterThanDeclaredFails) {
    auto r = download("/short/100000", 100000);
    ASSERT_FALSE(r.ok());
    EXPECT_FALSE(r.error().empty());
    EXPECT_NE(r.error(), "Node.js 安装包校验失败（SHA-256 不匹配），请检查网络或镜像后重试。");
    expect_chunk_progress(sink_, false);
}

TEST_F(DownloadHttp, SizeHeaderSmallerThanBodyIsNeverTakenUnchecked) {
    // Clients differ: one stops at the declared size (what it kept is not the
    // package), another reads on to the end (more bytes than declared, with
    // n held at 50). Either way only the verified package may remain.
    auto r = download("/lying/4000", 4000);
    if (r.ok()) {
        EXPECT_EQ(read_all(file()), fixture_pattern(4000));
    } else {
        EXPECT_EQ(r.error(), "Node.js 安装包校验失败（SHA-256 不匹配），请检查网络或镜像后重试。");
        EXPECT_FALSE(std::filesystem::exists(file()));
    }
    expect_chunk_progress(sink_, r.ok());
}

TEST_F(DownloadHttp, StalledServerHitsTheOverallDeadline) {
    auto r = download("/stall/100000", 100000, std::chrono::milliseconds(1500));
    ASSERT_FALSE(r.ok());
    EXPECT_FALSE(r.error().empty());
}

TEST_F(DownloadHttp, NothingListeningFailsWithTheClientsText) {
    DownloadOptions o;
    o.expected_sha256 = sha256_hex("");
    // Port 1 on loopback: nothing listens there on a test machine.
    auto r = download_node_installer("http://127.0.0.1:1/x", file(), sink_, 14, o);
    ASSERT_FALSE(r.ok());
    EXPECT_FALSE(r.error().empty());
    EXPECT_FALSE(std::filesystem::exists(file()));
}

}  // namespace
}  // namespace quill
