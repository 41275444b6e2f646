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
#include "support/sleepers.hpp"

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
                          std::chrono::milliseconds deadline = std::chrono::seconds(60), int retries = 3,
                          bool loopback_only = false, RecordingSink* sink = nullptr) {
        DownloadOptions o(sleeper_, http_getter());
        o.expected_sha256 = sha256_hex(fixture_pattern(expected_size));
        o.deadline = deadline;
        o.retries = retries;
        o.loopback_only = loopback_only;
        return download_node_installer(server_->url(path), file(), sink ? *sink : sink_, 14, o);
    }
    // "<requests> <body bytes sent>" the server counted for `key`.
    std::pair<int, std::size_t> stats(const std::string& key) {
        const std::string text = test::fetch(server_->url("/stats/" + key)).second;
        const auto space = text.find(' ');
        return {std::stoi(text.substr(0, space)), std::stoul(text.substr(space + 1))};
    }
    std::filesystem::path file() const { return dir_.path() / "node-v22.14.0-x64.msi"; }

    static LoopbackHttp* server_;
    TempDir dir_;
    RecordingSink sink_;
    test::RecordingSleeper sleeper_;
};

LoopbackHttp* DownloadHttp::server_ = nullptr;

// Every per-chunk update carries n in its text and max(n, start) as its value;
// n never falls and never passes 50, retries included. Returns the retry
// numbers announced, in order.
std::vector<int> expect_chunk_progress(const RecordingSink& sink, bool reaches_end) {
    const std::regex shape("正在下载 Node\\.js\\.\\.\\. ([0-9]+)%");
    const std::regex retry("网络中断，正在重试（第 ([0-9]+) 次）\\.\\.\\.");
    std::vector<int> retries;
    unsigned last = 0;
    unsigned shown = 0;
    for (const auto& e : sink.events()) {
        EXPECT_EQ(e.status, "downloading_node");
        EXPECT_GE(e.progress, shown) << e.detail;
        shown = e.progress;
        std::smatch r;
        if (std::regex_match(e.detail, r, retry)) {
            retries.push_back(std::stoi(r[1]));
            continue;
        }
        std::smatch m;
        if (!std::regex_match(e.detail, m, shape)) {
            ADD_FAILURE() << e.detail;
            continue;
        }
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
    return retries;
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

// Each attempt has its deadline; once the retries are used up, the error
// names the mirror and why the last attempt ended.
TEST_F(DownloadHttp, StalledMirrorIsRetriedThenNamed) {
    auto r = download("/stall/100000", 100000, std::chrono::milliseconds(800), 2);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().rfind("下载 Node.js 安装包失败：镜像 " + server_->base() + " 重试 2 次后仍未完成（最后原因：", 0), 0u)
        << r.error();
    EXPECT_EQ(expect_chunk_progress(sink_, false), (std::vector<int>{1, 2}));
}

// A mirror that sends 1 KB and then goes silent is given up after the stall
// limit, not after the attempt's whole deadline (a minute here, which would
// be three minutes for the test), and the error says it was a time-out.
TEST_F(DownloadHttp, MirrorThatStallsIsGivenUpAfterTheStallLimit) {
    DownloadOptions o(sleeper_, http_getter());
    o.expected_sha256 = sha256_hex(fixture_pattern(100000));
    o.deadline = std::chrono::seconds(60);
    o.stall_limit = std::chrono::seconds(1);
    o.retries = 2;
    auto r = download_node_installer(server_->url("/stall/100000/1024"), file(), sink_, 14, o);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().rfind("下载 Node.js 安装包失败：镜像 " + server_->base() + " 重试 2 次后仍未完成（最后原因：" +
                                  std::string(http_cause_timeout) + "：",
                              0),
              0u)
        << r.error();
    EXPECT_EQ(expect_chunk_progress(sink_, false), (std::vector<int>{1, 2}));
    // The kilobyte that came is kept for a later run to resume from.
    EXPECT_EQ(std::filesystem::file_size(file().string() + ".part"), 1024u);
}

// A broken or refused transfer is mended by asking for the rest (Range with
// If-Range), or by a clean restart when the server cannot give the rest.
TEST_F(DownloadHttp, RetriesResumeOrRestart) {
    using namespace std::chrono_literals;
    const std::size_t n = 300 * 1024;
    struct Case {
        const char* name;
        std::string path;  // {key} is replaced by the case's own key
        int requests;
        std::size_t sent;  // body bytes the server sent in all
        std::vector<int> retries;
    } cases[] = {
        {"closed half-way once: only the missing bytes", "/resume/{key}/range/1/", 2, n, {1}},
        {"closed half-way twice", "/resume/{key}/range/2/", 3, n, {1, 2}},
        {"Range ignored: a clean restart", "/resume/{key}/norange/1/", 2, n / 2 + n, {1}},
        {"validator changed: a restart", "/resume/{key}/newetag/1/", 2, n / 2 + n, {1}},
        {"503, 503, then 200", "/flaky/{key}/503,503/", 3, n, {1, 2}},
    };
    int k = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingSink sink;
        const std::string key = "case" + std::to_string(k++);
        std::string path = c.path;
        path.replace(path.find("{key}"), 5, key);
        auto r = download(path + std::to_string(n), n, std::chrono::seconds(60), 3, false, &sink);
        ASSERT_TRUE(r.ok()) << r.error();
        EXPECT_EQ(read_all(file()), fixture_pattern(n));
        EXPECT_EQ(stats(key), std::make_pair(c.requests, c.sent));
        EXPECT_EQ(expect_chunk_progress(sink, true), c.retries);
        EXPECT_FALSE(fs::exists(file().string() + ".part"));
        EXPECT_FALSE(fs::exists(file().string() + ".resume"));
    }
    // The n-th retry waits n times the pause: 3 s, then 6 s.
    EXPECT_EQ(sleeper_.pauses()[0], 3000ms);
    EXPECT_EQ(sleeper_.pauses()[2], 6000ms);
}

// A run that ended with the download broken leaves its part; the next run
// asks only for the rest, and the checksum still covers the whole file.
TEST_F(DownloadHttp, PartLeftByAnEarlierRunIsResumed) {
    const std::size_t n = 200 * 1024;
    const std::string path = "/resume/earlier/range/1/" + std::to_string(n);
    ASSERT_FALSE(download(path, n, std::chrono::seconds(60), 0).ok());
    ASSERT_TRUE(fs::exists(file().string() + ".part"));
    ASSERT_TRUE(download(path, n).ok());
    EXPECT_EQ(read_all(file()), fixture_pattern(n));
    EXPECT_EQ(stats("earlier"), std::make_pair(2, n));
}

// With the checksum taken from the loopback-only setting, a redirect away
// from this machine is refused before anything connects to it (the target
// is an address no test machine answers).
TEST_F(DownloadHttp, RedirectOffLoopbackRefusedWhenLoopbackOnly) {
    auto r = download("/offsite", 10, std::chrono::seconds(60), 3, true);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), redirect_off_loopback_text);
    EXPECT_TRUE(sleeper_.pauses().empty());
    EXPECT_FALSE(fs::exists(file().string() + ".part"));
}

TEST_F(DownloadHttp, NothingListeningFailsWithTheClientsText) {
    DownloadOptions o(sleeper_, http_getter());
    o.expected_sha256 = sha256_hex("");
    // Port 1 on loopback: nothing listens there on a test machine.
    auto r = download_node_installer("http://127.0.0.1:1/x", file(), sink_, 14, o);
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.error().find(std::string(http_cause_connect) + "："), std::string::npos) << r.error();
    EXPECT_FALSE(std::filesystem::exists(file()));
    EXPECT_EQ(sleeper_.pauses().size(), 3u) << "a refused connection is retried like a dropped one";
}

}  // namespace
}  // namespace quill
