// The download's own rules, fed by a scripted HTTP exchange: which progress
// it sends per chunk, what it refuses before touching the file, and what a
// checksum mismatch leaves behind. The real HTTP clients are exercised
// against a loopback server in tests/integration/download_*_test.cpp.
#include <gtest/gtest.h>

#include <optional>

#include <set>
#include <tuple>

#include "platform/sha256.hpp"
#include "common/text.hpp"
#include "node_manager/node_install.hpp"
#include "platform/paths.hpp"
#include "report/run_log.hpp"
#include "support/temp_dir.hpp"
#include "support/recording_sink.hpp"
#include "support/sleepers.hpp"

namespace quill {
namespace {

using namespace test::files;
using test::RecordingSink;

struct Exchange {
    Exchange(int s, std::optional<std::uint64_t> l, std::vector<std::string> c,
             std::optional<std::string> f = std::nullopt)
        : status(s), length(l), chunks(std::move(c)), fail_after(std::move(f)) {}
    int status = 200;
    std::optional<std::uint64_t> length;
    std::vector<std::string> chunks;
    std::optional<std::string> fail_after;  // the client's error once the chunks are out
};

HttpGet scripted(Exchange ex) {
    return [ex](std::string_view, std::chrono::milliseconds, const HttpHandlers& h, const HttpGetRequest&) -> Result<void> {
        if (auto r = h.on_head(HttpHead{ex.status, ex.length, {}}); !r) return r;
        for (const auto& c : ex.chunks)
            if (auto r = h.on_chunk(c); !r) return r;
        if (ex.fail_after) return make_error(*ex.fail_after);
        return {};
    };
}

std::string joined(const std::vector<std::string>& chunks) {
    std::string all;
    for (const auto& c : chunks) all += c;
    return all;
}

test::RecordingSleeper no_pauses;

DownloadOptions options_for(const Exchange& ex, std::string sha) {
    DownloadOptions o(no_pauses, scripted(ex));
    o.expected_sha256 = std::move(sha);
    return o;
}

TEST(DownloadNodeInstaller, ProgressPerChunkFromDeclaredSize) {
    struct Case {
        const char* name;
        std::uint8_t start;
        Exchange ex;
        std::vector<std::string> want;
    } cases[] = {
        {"fresh path: value never below 14, text shows n",
         14,
         {200, 100, {std::string(10, 'a'), std::string(20, 'b'), std::string(70, 'c')}},
         {"downloading_node 14 正在下载 Node.js... 9%", "downloading_node 18 正在下载 Node.js... 18%",
          "downloading_node 50 正在下载 Node.js... 50%"}},
        {"repair path: start 5",
         5,
         {200, 100, {std::string(10, 'a'), std::string(90, 'b')}},
         {"downloading_node 9 正在下载 Node.js... 9%", "downloading_node 50 正在下载 Node.js... 50%"}},
        {"more bytes than declared: n stays at 50",
         14,
         {200, 10, {std::string(8, 'a'), std::string(8, 'b')}},
         {"downloading_node 41 正在下载 Node.js... 41%", "downloading_node 50 正在下载 Node.js... 50%"}},
        {"no declared size: no progress", 14, {200, std::nullopt, {"abc", "def"}}, {}},
        {"declared size 0: no progress", 14, {200, 0, {"abc"}}, {}},
        {"status 204 with an empty body", 14, {204, 0, {}}, {}},
    };
    for (const auto& c : cases) {
        TempDir dir;
        RecordingSink sink;
        const auto file = dir.path() / "node.pkg";
        const std::string body = joined(c.ex.chunks);
        auto r = download_node_installer("http://mirror/x", file, sink, c.start, options_for(c.ex, sha256_hex(body)));
        ASSERT_TRUE(r.ok()) << c.name << ": " << r.error();
        EXPECT_EQ(sink.progress(), c.want) << c.name;
        EXPECT_EQ(read_all(file), body) << c.name;
    }
}

// A 35 MB package arrives in thousands of chunks, while the page can only
// show 46 different figures: an event (and a run-log line) per chunk would
// flood both with copies of the same line.
TEST(DownloadNodeInstaller, OneEventAndLinePerVisibleChange) {
    TempDir dir;
    const std::string log = open_run_log_in(dir.path(), {});
    RecordingSink sink;
    std::vector<std::string> chunks(2000, std::string(17, 'x'));
    const std::uint64_t total = 2000 * 17;
    Exchange ex{200, total, chunks};
    auto r = download_node_installer("http://mirror/x", dir.path() / "node.pkg", sink, 14,
                                     options_for(ex, sha256_hex(joined(chunks))));
    ASSERT_TRUE(r.ok()) << r.error();

    // The distinct figures, worked out from the rule itself.
    std::set<std::string> distinct;
    for (std::uint64_t received = 17; received <= total; received += 17) {
        const unsigned n = std::min<unsigned>(50, 5 + static_cast<unsigned>(received * 45 / total));
        distinct.insert(std::to_string(std::max(n, 14u)) + " " + std::to_string(n));
    }
    const auto events = sink.progress();
    EXPECT_EQ(events.size(), distinct.size());
    EXPECT_LE(events.size(), 46u);
    EXPECT_EQ(std::set<std::string>(events.begin(), events.end()).size(), events.size()) << "a repeated event";
    EXPECT_EQ(events.back(), "downloading_node 50 正在下载 Node.js... 50%");
    std::size_t lines = 0;
    for (const auto& line : split_lines(read_all(path_from_utf8(log))))
        lines += line.find("[downloading_node |") != std::string::npos;
    EXPECT_EQ(lines, events.size());
}

// What the page would show the same is dropped; anything that differs, and
// every error, goes out.
TEST(EmitProgress, DropsOnlyAnExactRepeatOfTheLastUpdate) {
    RecordingSink sink;
    for (const auto& [stage, pct, detail] : std::vector<std::tuple<std::string, int, std::string>>{
             {"downloading_node", 14, "a"}, {"downloading_node", 14, "a"}, {"downloading_node", 15, "a"},
             {"downloading_node", 15, "b"}, {"installing_node", 15, "b"}, {"installing_node", 15, "b"}})
        emit_progress(sink, progress_update(stage, static_cast<std::uint8_t>(pct), detail));
    emit_progress(sink, error_update("x"));
    emit_progress(sink, error_update("x"));
    emit_progress(sink, progress_update("installing_node", 15, "b"));
    emit_log(sink, "[node] line");
    emit_log(sink, "[node] line");
    EXPECT_EQ(sink.progress(), (std::vector<std::string>{"downloading_node 14 a", "downloading_node 15 a",
                                                         "downloading_node 15 b", "installing_node 15 b", "error: x",
                                                         "error: x", "installing_node 15 b"}));
    EXPECT_EQ(sink.logs().size(), 2u);
    // Another sink has its own memory, and so has a sink made later in the
    // place of one that is gone.
    RecordingSink other;
    emit_progress(other, progress_update("installing_node", 15, "b"));
    EXPECT_EQ(other.progress().size(), 1u);
    std::optional<RecordingSink> slot(std::in_place);
    emit_progress(*slot, progress_update("installing_node", 15, "b"));
    slot.emplace();
    emit_progress(*slot, progress_update("installing_node", 15, "b"));
    EXPECT_EQ(slot->progress().size(), 1u);
}

TEST(DownloadNodeInstaller, StatusOutsideSuccessRangeLeavesOldFileAlone) {
    for (int status : {404, 416, 302, 199, 300}) {
        TempDir dir;
        RecordingSink sink;
        const auto file = dir.path() / "node.pkg";
        write_all(file, "earlier download");
        Exchange ex{status, 9, {"Not Found"}};
        auto r = download_node_installer("http://mirror/x", file, sink, 14, options_for(ex, sha256_hex("Not Found")));
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error(), "下载 Node.js 安装包失败：HTTP " + std::to_string(status));
        EXPECT_EQ(read_all(file), "earlier download") << status;
        EXPECT_TRUE(sink.events().empty());
    }
}

TEST(DownloadNodeInstaller, ChecksumMismatchDeletesTheFile) {
    struct Case {
        const char* name;
        std::string expected;
    } cases[] = {
        {"other digest", sha256_hex("the real installer")},
        {"no digest known", ""},
    };
    for (const auto& c : cases) {
        TempDir dir;
        RecordingSink sink;
        const auto file = dir.path() / "node.pkg";
        Exchange ex{200, 8, {"tampered"}};
        auto r = download_node_installer("http://mirror/x", file, sink, 14, options_for(ex, c.expected));
        ASSERT_FALSE(r.ok()) << c.name;
        EXPECT_EQ(r.error(), "Node.js 安装包校验失败（SHA-256 不匹配），请检查网络或镜像后重试。");
        EXPECT_FALSE(std::filesystem::exists(file)) << c.name;
    }
}

TEST(DownloadNodeInstaller, ClientAndFileErrorsKeepTheirOwnText) {
    TempDir dir;
    RecordingSink sink;
    Exchange broken{200, 100, {std::string(40, 'a')}, std::string("Transferred a partial file")};
    auto r = download_node_installer("http://mirror/x", dir.path() / "node.pkg", sink, 14,
                                     options_for(broken, sha256_hex(std::string(40, 'a'))));
    // A break the retries could not mend names the mirror and the last cause.
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "下载 Node.js 安装包失败：镜像 http://mirror 重试 3 次后仍未完成（最后原因：Transferred a partial file）");

    // The temporary folder cannot take the file: its parent is a plain file.
    write_all(dir.path() / "not-a-folder", "x");
    RecordingSink sink2;
    Exchange ok{200, 3, {"abc"}};
    auto w = download_node_installer("http://mirror/x", dir.path() / "not-a-folder" / "node.pkg", sink2, 14,
                                     options_for(ok, sha256_hex("abc")));
    ASSERT_FALSE(w.ok());
    EXPECT_NE(w.error().find("无法创建安装包文件"), std::string::npos) << w.error();
    EXPECT_NE(w.error().find("not-a-folder"), std::string::npos) << w.error();
    EXPECT_TRUE(sink2.events().empty());
}

// Only a failure a new attempt may get past is retried, and the error that
// ends the download says which it was.
TEST(DownloadNodeInstaller, FailuresSayWhetherARetryMayHelp) {
    struct Case {
        const char* name;
        Exchange exchange;
        ErrorKind kind;
        int attempts;  // with the default three retries
    } cases[] = {
        {"server error", {503, 3, {"abc"}}, ErrorKind::Transient, 4},
        {"broken transfer", {200, 6, {"abc"}, std::string("Connection reset")}, ErrorKind::Transient, 4},
        {"short body", {200, 6, {"abc"}}, ErrorKind::Transient, 4},
        {"not found", {404, 3, {"abc"}}, ErrorKind::General, 1},
        {"other digest", {200, 3, {"xyz"}}, ErrorKind::Integrity, 1},
    };
    for (const auto& c : cases) {
        TempDir dir;
        RecordingSink sink;
        DownloadOptions o = options_for(c.exchange, sha256_hex("abc"));
        int attempts = 0;
        o.get = [&attempts, get = o.get](std::string_view url, std::chrono::milliseconds deadline,
                                         const HttpHandlers& h, const HttpGetRequest& request) {
            ++attempts;
            return get(url, deadline, h, request);
        };
        auto r = download_node_installer("http://mirror/x", dir.path() / "node.pkg", sink, 14, o);
        ASSERT_FALSE(r.ok()) << c.name;
        EXPECT_EQ(static_cast<int>(r.kind()), static_cast<int>(c.kind)) << c.name << ": " << r.error();
        EXPECT_EQ(attempts, c.attempts) << c.name;
    }
}

// Redirects are followed by the download itself, so every hop can be judged
// before anything connects to it.
TEST(ResolveLocation, EveryFormOfLocation) {
    const std::string base = "http://127.0.0.1:8080/-/binary/node/v22.14.0/node.msi?x=1";
    const std::pair<std::string, std::string> cases[] = {
        {"https://other.example.test/a", "https://other.example.test/a"},
        {"//192.0.2.1:9/b", "http://192.0.2.1:9/b"},
        {"/files/node.msi", "http://127.0.0.1:8080/files/node.msi"},
        {"node-2.msi", "http://127.0.0.1:8080/-/binary/node/v22.14.0/node-2.msi"},
    };
    for (const auto& [location, want] : cases) EXPECT_EQ(resolve_location(base, location), want) << location;
    EXPECT_EQ(url_origin(base), "http://127.0.0.1:8080");
}

// The same download script with headers: a break after half the body, then a
// 206 for the rest only when the request named the validator of the first
// answer.
TEST(DownloadNodeInstaller, ResumeAsksForTheRestWithItsValidator) {
    const std::string body(1000, 'z');
    std::vector<std::vector<std::pair<std::string, std::string>>> requests;
    DownloadOptions o(no_pauses, nullptr);
    o.expected_sha256 = sha256_hex(body);
    o.get = [&](std::string_view, std::chrono::milliseconds, const HttpHandlers& h, const HttpGetRequest& r) -> Result<void> {
        requests.push_back(r.headers);
        EXPECT_FALSE(r.follow_redirects);
        if (requests.size() == 1) {
            if (auto x = h.on_head(HttpHead{200, 1000, {{"ETag", "W/\"weak\""}, {"Last-Modified", "Mon, 01 Jan 2024"}}}); !x)
                return x;
            if (auto x = h.on_chunk(body.substr(0, 400)); !x) return x;
            return make_error("Connection reset by peer");
        }
        if (auto x = h.on_head(HttpHead{206, 600, {{"Content-Range", "bytes 400-999/1000"}}}); !x) return x;
        return h.on_chunk(body.substr(400));
    };
    TempDir dir;
    RecordingSink sink;
    ASSERT_TRUE(download_node_installer("http://mirror/x", dir.path() / "node.pkg", sink, 14, o).ok());
    EXPECT_EQ(read_all(dir.path() / "node.pkg"), body);
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_TRUE(requests[0].empty());
    // A weak ETag cannot guard a range; the date does.
    EXPECT_EQ(requests[1], (std::vector<std::pair<std::string, std::string>>{{"Range", "bytes=400-"},
                                                                              {"If-Range", "Mon, 01 Jan 2024"}}));
}

// A run that stopped mid-download leaves its part file and a note; the next
// run reads the note and asks only for the rest.
TEST(DownloadNodeInstaller, NextRunResumesFromTheNote) {
    const std::string body(1000, 'q');
    int run = 0;
    std::vector<std::string> ranges;
    DownloadOptions o(no_pauses, nullptr);
    o.retries = 0;
    o.expected_sha256 = sha256_hex(body);
    o.get = [&](std::string_view, std::chrono::milliseconds, const HttpHandlers& h, const HttpGetRequest& r) -> Result<void> {
        for (const auto& [k, v] : r.headers)
            if (k == "Range") ranges.push_back(v);
        if (run == 1) {
            if (auto x = h.on_head(HttpHead{200, 1000, {{"ETag", "\"v1\""}}}); !x) return x;
            if (auto x = h.on_chunk(body.substr(0, 400)); !x) return x;
            return make_error("Connection reset by peer");
        }
        if (auto x = h.on_head(HttpHead{206, 600, {{"Content-Range", "bytes 400-999/1000"}}}); !x) return x;
        return h.on_chunk(body.substr(400));
    };
    TempDir dir;
    RecordingSink sink;
    run = 1;
    EXPECT_FALSE(download_node_installer("http://mirror/x", dir.path() / "node.pkg", sink, 14, o).ok());
    run = 2;
    ASSERT_TRUE(download_node_installer("http://mirror/x", dir.path() / "node.pkg", sink, 14, o).ok());
    EXPECT_EQ(read_all(dir.path() / "node.pkg"), body);
    EXPECT_EQ(ranges, std::vector<std::string>{"bytes=400-"});
    EXPECT_FALSE(fs::exists(dir.path() / "node.pkg.resume"));
}

}  // namespace
}  // namespace quill
