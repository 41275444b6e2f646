// Files the package, the user or another account controls, grown huge or
// planted as links: each is read only as far as it is needed.
#include <sys/resource.h>
#include <unistd.h>

#include <fstream>

#include "gateway/gateway_detail.hpp"
#include "unit/gateway/gateway_rig.hpp"

namespace quill {
namespace {

namespace fs = std::filesystem;
using test::GatewayRig;

constexpr std::uintmax_t kHuge = std::uintmax_t{2} << 30;  // 2 GiB, sparse

// `head`, then a hole up to 2 GiB, then `tail`: no disk space, but a whole
// read would cost 2 GiB of memory.
void write_sparse(const fs::path& p, const std::string& head, const std::string& tail) {
    fs::create_directories(p.parent_path());
    test::write_all(p, head);
    fs::resize_file(p, kHuge - tail.size());
    std::ofstream(p, std::ios::binary | std::ios::app) << tail;
}

long peak_kib() {
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

std::string lines(int from, int to) {
    std::string s;
    for (int i = from; i <= to; ++i) s += "line " + std::to_string(i) + "\n";
    return s;
}

TEST(OutsideFiles, HugeFilesAreReadOnlyAsFarAsNeeded) {
    const std::string token = "0123456789abcdef0123456789abcdef01234567";
    struct Row {
        const char* place;
        std::function<void(GatewayRig&)> plant;
        std::function<void(GatewayRig&)> run;
        std::function<void(const GatewayRig&)> check;
    } rows[] = {
        {"the gateway's newest log: its last lines",
         [](GatewayRig& r) { write_sparse(path_from_utf8(r.log_folder_a) / "big.log", "start\n", lines(1, 40)); },
         [](GatewayRig& r) { r.sink.emit(progress_update("", 0, gateway_detail::gateway_log_tail(r.outside.layout()))); },
         [](const GatewayRig& r) {
             std::string want = "[vashpike-log] ↓ 最新 30 行 ↓";
             for (int i = 11; i <= 40; ++i) want += "\nline " + std::to_string(i);
             EXPECT_EQ(r.sink.events().back().detail, want);
         }},
        {"the gateway script: its first 800 characters",
         [](GatewayRig& r) {
             write_sparse(path_from_utf8(r.script_path()), "#!/bin/sh\n" + std::string(2000, 'x'), "end\n");
             r.outside.answer(r.script_call(), 0, "");
         },
         [](GatewayRig& r) { launch_gateway(r.services(), r.sink, r.command, false); },
         [](const GatewayRig& r) {
             EXPECT_TRUE(r.sink.logged("[gateway.cmd] 内容:\n#!/bin/sh\n" + std::string(790, 'x')));
             for (const auto& l : r.logs()) EXPECT_LT(l.size(), 2000u);
         }},
        {"package.json: refused past its bound, the default entry stands",
         [](GatewayRig& r) {
             write_sparse(path_from_utf8(r.package) / "package.json", R"({"bin":"cli.js",)", "}");
         },
         [](GatewayRig& r) { gateway_detail::run_entry_module_fallback(r.services(), r.sink, r.command); },
         [](const GatewayRig& r) {
             EXPECT_TRUE(r.sink.logged("[node-direct] package.json 超过 1 MiB，不读取"));
             EXPECT_FALSE(r.sink.logged("[node-direct] package.json bin="));
         }},
        {"the configuration: its token from the first MiB, and a line saying so",
         [token](GatewayRig& r) {
             r.config_json("");
             write_sparse(path_from_utf8(r.home) / ".kestrune/kestrune.json",
                          R"({"gateway":{"auth":{"token":")" + token + R"("}},"x":")", "\"}");
         },
         [](GatewayRig& r) { open_dashboard(r.services(), r.sink, r.command, true); },
         [token](const GatewayRig& r) {
             EXPECT_TRUE(r.sink.logged("[dashboard] 配置文件超过 1 MiB，只读取前 1 MiB"));
             ASSERT_EQ(r.opened.size(), 1u);
             EXPECT_NE(r.opened[0].find(token), std::string::npos);
         }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.place);
        GatewayRig r;
        row.plant(r);
        const long before = peak_kib();
        row.run(r);
        // The peak grows by far less than the file: a whole read would add
        // 2 GiB, a bounded one a few pages.
        EXPECT_LT(peak_kib() - before, 20 * 1024);
        row.check(r);
    }
}

// In a shared log folder the newest "log" may be another account's file or
// a link planted there: only a regular file of this account's is read.
TEST(OutsideFiles, NewestLogIsARegularFileOfOurOwn) {
    GatewayRig r;
    const fs::path a = path_from_utf8(r.log_folder_a);
    fs::create_directories(a);
    test::write_all(a / "old.log", "ours\n");
    fs::last_write_time(a / "old.log", fs::file_time_type::clock::now() - std::chrono::minutes(30));
    test::write_all(r.dir.path() / "secret.txt", "not for the log\n");
    fs::create_symlink(r.dir.path() / "secret.txt", a / "new.log");
    fs::create_directory(a / "dir.log");
    EXPECT_EQ(gateway_detail::gateway_log_tail(r.outside.layout()), "[vashpike-log] ↓ 最新 30 行 ↓\nours");
}

}  // namespace
}  // namespace quill
