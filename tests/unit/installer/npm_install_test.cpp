// npm installation: what reaches the page, what only the run log gets, and
// the tails cut at character boundaries.
#include "installer/npm_install.hpp"

#include <gtest/gtest.h>

#include "common/settings.hpp"
#include "common/text.hpp"
#include "platform/env.hpp"
#include "platform/paths.hpp"
#include "report/run_log.hpp"
#include "support/fake_outside.hpp"
#include "support/temp_dir.hpp"
#include "support/recording_sink.hpp"
#include "support/sleepers.hpp"

namespace quill {
namespace {

using namespace test::files;
using test::FakeOutside;
using test::RecordingSink;

class NpmInstall : public ::testing::Test {
protected:
    void SetUp() override {
        log_path_ = open_run_log_in(log_dir_.path(), {});
        outside_.answer("where npm", 0, "/opt/node/bin/npm\n");
        outside_.answer("where node", 0, "/opt/node/bin/node\n");
    }
    std::string run_log() const { return read_all(path_from_utf8(log_path_)); }

    TempDir log_dir_;
    std::string log_path_;
    FakeOutside outside_;
    RecordingSink sink_;
    test::RecordingSleeper sleeper_;
    NpmInstallOptions options_{sleeper_};
};

TEST_F(NpmInstall, SuccessWithWarningsOnStandardError) {
    outside_.answer(test::kNpmInstallCall, 0, "added 120 packages in 41s\n", "npm WARN deprecated glob@7\n");
    ASSERT_TRUE(npm_install_package(sink_, outside_, test::kMirror, options_).ok());

    EXPECT_EQ(sink_.progress(), (std::vector<std::string>{"installing_kestrune 72 正在安装 Kestrune（约需1分钟）...",
                                                          "installing_kestrune 80 Kestrune 安装完成 ✓"}));
    const auto logs = sink_.logs();
    ASSERT_EQ(logs.size(), 5u);
    EXPECT_EQ(logs[0], "[npm] 开始 npm install -g kestrune-cn");
    EXPECT_EQ(logs[1], "[npm] 当前 PATH: " + text_tail(env_or_empty("PATH"), 800));
    EXPECT_EQ(logs[2], "[npm] npm 路径: /opt/node/bin/npm");
    EXPECT_EQ(logs[3], "[npm] node 路径: /opt/node/bin/node");
    EXPECT_EQ(logs[4], "[npm] 退出码: Some(0) | 末尾输出:\nadded 120 packages in 41s\nnpm WARN deprecated glob@7\n");
    // npm's lines reach the run log as they come, then its exit code.
    const std::string file = run_log();
    const auto out_line = file.find("\n[npm-stdout] added 120 packages in 41s\n");
    const auto err_line = file.find("\n[npm-stderr] npm WARN deprecated glob@7\n");
    const auto code_line = file.find("\n[npm] 退出码: Some(0)\n");
    ASSERT_NE(out_line, std::string::npos) << file;
    ASSERT_NE(err_line, std::string::npos) << file;
    ASSERT_NE(code_line, std::string::npos) << file;
    EXPECT_LT(file.find("[npm] node 路径"), out_line);
    EXPECT_LT(std::max(out_line, err_line), code_line);
    EXPECT_LT(code_line, file.find("[npm] 退出码: Some(0) | 末尾输出"));
}

TEST_F(NpmInstall, MultiLineOutputIsLabelledLineByLine) {
    outside_.answer(test::kNpmInstallCall, 0, "line one\nline two\n", "warn one\nwarn two");
    ASSERT_TRUE(npm_install_package(sink_, outside_, test::kMirror, options_).ok());
    const std::string file = run_log();
    for (const char* line :
         {"[npm-stdout] line one\n", "[npm-stdout] line two\n", "[npm-stderr] warn one\n", "[npm-stderr] warn two\n"})
        EXPECT_NE(file.find(line), std::string::npos) << line;
}

// The label in front of each line must not part a key from its value on
// the next line: npm's output is redacted per stream before it is labelled.
TEST_F(NpmInstall, KeyAndValueOnTwoLinesAreRedactedInTheRunLog) {
    outside_.answer(test::kNpmInstallCall, 0, "{\n  \"token\":\n    \"abcdef0123456789secret\"\n}\n",
                    "proxy http://me:hunter2hunter2@127.0.0.1:3128\n");
    ASSERT_TRUE(npm_install_package(sink_, outside_, test::kMirror, options_).ok());
    const std::string file = run_log();
    EXPECT_EQ(file.find("0123456789secret"), std::string::npos) << file;
    EXPECT_NE(file.find("[npm-stdout]     \"abcdef01...\"\n"), std::string::npos) << file;
    EXPECT_NE(file.find("[npm-stderr] proxy http://me:***@127.0.0.1:3128\n"), std::string::npos) << file;
}

// npm that hangs is ended at its limit; the error names the command and the
// limit and keeps what npm printed up to then.
TEST_F(NpmInstall, HungNpmEndsTheRunWithTheLimitInTheError) {
    outside_.time_out(test::kNpmInstallCall, "npm http fetch GET 200 http://127.0.0.1:4873/kestrune-cn\n", "");
    auto r = npm_install_package(sink_, outside_, test::kMirror, options_);
    ASSERT_FALSE(r.ok());
    // The message names npm as this platform starts it, not the Windows line.
    const std::string message =
        "npm 安装失败（" + started_command_text(native_layout(), "npm install -g kestrune-cn") +
        " 超过 15 分钟仍未结束，已被终止）："
        "npm http fetch GET 200 http://127.0.0.1:4873/kestrune-cn\n";
    EXPECT_EQ(r.error(), message);
    EXPECT_EQ(sink_.progress().back(), "error: " + *error_update(message).error);
    EXPECT_EQ(sink_.logs().back(),
              "[npm] 退出码: None | 末尾输出:\nnpm http fetch GET 200 http://127.0.0.1:4873/kestrune-cn\n");
}

TEST_F(NpmInstall, FailureWithMegabytesOfOutputShowsOnlyTails) {
    const std::string out(1 << 20, 'o');
    const std::string err = std::string(1 << 20, 'e') + "npm ERR! code E404";
    outside_.answer(test::kNpmInstallCall, 1, out, err);
    auto r = npm_install_package(sink_, outside_, test::kMirror, options_);
    ASSERT_FALSE(r.ok());
    const std::string message = "npm 安装失败（退出码 Some(1)）：" + err.substr(err.size() - 300);
    EXPECT_EQ(r.error(), message);
    EXPECT_EQ(sink_.progress().back(), "error: " + *error_update(message).error);
    EXPECT_EQ(sink_.logs().back(), "[npm] 退出码: Some(1) | 末尾输出:\n" + err.substr(err.size() - 500));
    EXPECT_NE(run_log().find(out + "\n"), std::string::npos) << "the whole output is in the run log";
}

TEST_F(NpmInstall, TailsNeverSplitACharacter) {
    // 601 bytes: the 500-byte cut falls inside the 34th 汉, the 300-byte cut
    // inside the 101st; both move forward to the next character.
    const std::string out = "a" + [] {
        std::string s;
        for (int i = 0; i < 200; ++i) s += "汉";
        return s;
    }();
    outside_.answer(test::kNpmInstallCall, 2, out, "");
    auto r = npm_install_package(sink_, outside_, test::kMirror, options_);
    ASSERT_FALSE(r.ok());
    std::string tail166, tail100;
    for (int i = 0; i < 166; ++i) tail166 += "汉";
    for (int i = 0; i < 100; ++i) tail100 += "汉";
    EXPECT_EQ(sink_.logs().back(), "[npm] 退出码: Some(2) | 末尾输出:\n" + tail166);
    EXPECT_EQ(r.error(), "npm 安装失败（退出码 Some(2)）：" + tail100);
}

TEST_F(NpmInstall, SilentFailureEndsRightAfterTheColon) {
    outside_.answer(test::kNpmInstallCall, 1, "", "");
    auto r = npm_install_package(sink_, outside_, test::kMirror, options_);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "npm 安装失败（退出码 Some(1)）：");
}

TEST_F(NpmInstall, NpmThatCannotStart) {
    outside_.fail_to_start(test::kNpmInstallCall, "找不到程序: npm");
    auto r = npm_install_package(sink_, outside_, test::kMirror, options_);
    const std::string message =
        "无法启动 npm 安装命令（找不到程序: npm）。可能原因：Node.js 安装不完整或 PATH 未生效，请关闭软件重新打开后重试。";
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), message);
    EXPECT_EQ(sink_.progress(), (std::vector<std::string>{"installing_kestrune 72 正在安装 Kestrune（约需1分钟）...",
                                                          "error: " + *error_update(message).error}));
}

TEST(NpmInstallWhere, LookupsAreLoggedWhateverTheirOutcome) {
    FakeOutside outside;
    outside.fail_to_start("where npm", "cmd missing");
    outside.answer("where node", 0, "  C:\\Program Files\\nodejs\\node.exe\r\nC:\\old\\node.exe\r\n");
    outside.answer(test::kNpmInstallCall, 0, "", "");
    RecordingSink sink;
    test::RecordingSleeper sleeper;
    const NpmInstallOptions options(sleeper);
    ASSERT_TRUE(npm_install_package(sink, outside, test::kMirror, options).ok());
    EXPECT_TRUE(sink.logged("[npm] npm 路径: (where npm 失败: cmd missing)"));
    EXPECT_EQ(sink.logs()[3], "[npm] node 路径: C:\\Program Files\\nodejs\\node.exe\r\nC:\\old\\node.exe");

    FakeOutside nothing;
    nothing.answer("where npm", 1, "", "INFO: Could not find files for the given pattern(s).\n");
    nothing.answer("where node", 1, "", "");
    nothing.answer(test::kNpmInstallCall, 0, "", "");
    RecordingSink sink2;
    ASSERT_TRUE(npm_install_package(sink2, nothing, test::kMirror, options).ok());
    EXPECT_EQ(sink2.logs()[2], "[npm] npm 路径: ");
}

// A transient failure is run again after a pause, a corrupt cache entry after
// `npm cache verify`; two reruns at most, and then the last run's error.
TEST_F(NpmInstall, RetriesTransientAndIntegrityFailures) {
    using namespace std::chrono_literals;
    const std::string timeout = "npm error code ETIMEDOUT\nnpm error network request to http://127.0.0.1:9 failed\n";
    const std::string integrity = "npm error code EINTEGRITY\nnpm error sha512-abc integrity checksum failed\n";
    const std::string bad_gateway = "npm error code E502\nnpm error 502 Bad Gateway - GET http://127.0.0.1:9/x\n";
    struct Run {
        int code;
        std::string err;
    };
    struct Case {
        const char* name;
        std::vector<Run> runs;
        bool ok;
        std::vector<std::string> calls;  // after the two where lookups
        std::vector<std::chrono::milliseconds> pauses;
        std::vector<std::string> reruns;  // the progress updates that announce a rerun
    } cases[] = {
        {"ETIMEDOUT once", {{1, timeout}, {0, ""}}, true, {test::kNpmInstallCall, test::kNpmInstallCall}, {5000ms},
         {"installing_kestrune 72 网络不稳定，正在重新安装 Kestrune（第 1 次）..."}},
        {"EINTEGRITY once", {{1, integrity}, {0, ""}}, true, {test::kNpmInstallCall, "npm cache verify", test::kNpmInstallCall}, {},
         {"installing_kestrune 72 npm 缓存校验失败，正在重新安装 Kestrune（第 1 次）..."}},
        {"502 from the registry twice", {{1, bad_gateway}, {1, bad_gateway}, {0, ""}}, true,
         {test::kNpmInstallCall, test::kNpmInstallCall, test::kNpmInstallCall}, {5000ms, 10000ms},
         {"installing_kestrune 72 网络不稳定，正在重新安装 Kestrune（第 1 次）...",
          "installing_kestrune 72 网络不稳定，正在重新安装 Kestrune（第 2 次）..."}},
        {"three failures", {{1, timeout}, {1, timeout}, {1, timeout}}, false,
         {test::kNpmInstallCall, test::kNpmInstallCall, test::kNpmInstallCall}, {5000ms, 10000ms},
         {"installing_kestrune 72 网络不稳定，正在重新安装 Kestrune（第 1 次）...",
          "installing_kestrune 72 网络不稳定，正在重新安装 Kestrune（第 2 次）..."}},
        {"EINTEGRITY again after the cache check", {{1, integrity}, {1, integrity}}, false,
         {test::kNpmInstallCall, "npm cache verify", test::kNpmInstallCall}, {},
         {"installing_kestrune 72 npm 缓存校验失败，正在重新安装 Kestrune（第 1 次）..."}},
        {"not found: no rerun", {{1, "npm error code E404\n"}}, false, {test::kNpmInstallCall}, {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeOutside outside;
        outside.answer("where npm", 0, "");
        outside.answer("where node", 0, "");
        for (const auto& run : c.runs) outside.answer(test::kNpmInstallCall, run.code, "", run.err);
        outside.answer("npm cache verify", 0, "Cache verified and compressed\n");
        RecordingSink sink;
        test::RecordingSleeper sleeper;
        NpmInstallOptions o(sleeper);
        o.proxy = [] { return std::nullopt; };
        auto r = npm_install_package(sink, outside, test::kMirror, o);
        EXPECT_EQ(r.ok(), c.ok) << (r.ok() ? "" : r.error());
        auto calls = outside.call_texts();
        calls.erase(calls.begin(), calls.begin() + 2);
        EXPECT_EQ(calls, c.calls);
        EXPECT_EQ(sleeper.pauses(), c.pauses);
        std::vector<std::string> reruns;
        for (const auto& p : sink.progress())
            if (p.find("重新安装") != std::string::npos) reruns.push_back(p);
        EXPECT_EQ(reruns, c.reruns);
        if (!c.ok) {
            // The existing text, filled from the last run.
            const std::string last = c.runs.back().err;
            EXPECT_EQ(r.error(), "npm 安装失败（退出码 Some(1)）：" + last);
            EXPECT_EQ(sink.progress().back().rfind("error: " + r.error(), 0), 0u);
        }
    }
    // Every attempt's output reached the run log.
    const std::string file = run_log();
    std::size_t seen = 0;
    for (auto at = file.find("[npm-stderr] npm error code ETIMEDOUT"); at != std::string::npos;
         at = file.find("[npm-stderr] npm error code ETIMEDOUT", at + 1))
        ++seen;
    EXPECT_EQ(seen, 4u);
}

// The machine's proxy goes to npm on its command line unless npm's own
// configuration names one; the credentials in it reach no log line (the
// reporting operations redact scheme://user:pass@host).
// The error that ends the step says what kind of failure the last run was.
TEST_F(NpmInstall, TheLastFailureSaysItsKind) {
    struct Case {
        const char* name;
        std::string err;  // every run's standard error; empty: npm hangs
        ErrorKind kind;
    } cases[] = {
        {"network, every time", "npm error code ECONNRESET\n", ErrorKind::Transient},
        {"corrupt cache, after the check", "npm error code EINTEGRITY\n", ErrorKind::Integrity},
        {"both named: the cache wins", "npm error code ETIMEDOUT\nnpm error code EINTEGRITY\n", ErrorKind::Integrity},
        {"not found", "npm error code E404\n", ErrorKind::General},
        {"hung", "", ErrorKind::TimedOut},
    };
    for (const auto& c : cases) {
        FakeOutside outside;
        outside.answer("where npm", 0, "");
        outside.answer("where node", 0, "");
        if (c.err.empty())
            outside.time_out(test::kNpmInstallCall, "", "");
        else
            for (int i = 0; i < 3; ++i) outside.answer(test::kNpmInstallCall, 1, "", c.err);
        outside.answer("npm cache verify", 0, "");
        RecordingSink sink;
        test::RecordingSleeper sleeper;
        NpmInstallOptions o(sleeper);
        auto r = npm_install_package(sink, outside, test::kMirror, o);
        ASSERT_FALSE(r.ok()) << c.name;
        EXPECT_EQ(static_cast<int>(r.kind()), static_cast<int>(c.kind)) << c.name << ": " << r.error();
    }
}

TEST_F(NpmInstall, SystemProxyIsPassedUnlessNpmHasItsOwn) {
    const std::string proxy = "http://lin:s3cr3tpass@127.0.0.1:3128";
    struct Case {
        const char* name;
        std::string configured;  // what `npm config get https-proxy` prints
        std::string call;
    } cases[] = {
        {"npm names none", "null\n", test::kNpmInstallCall + " --proxy " + proxy + " --https-proxy " + proxy},
        {"npm has its own", "http://127.0.0.1:8080\n", test::kNpmInstallCall},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeOutside outside;
        outside.answer("where npm", 0, "");
        outside.answer("where node", 0, "");
        outside.answer("npm config get https-proxy", 0, c.configured);
        outside.answer("npm config get proxy", 0, "null\n");
        outside.answer(c.call, 0, "added 1 package\n");
        RecordingSink sink;
        test::RecordingSleeper sleeper;
        NpmInstallOptions o(sleeper);
        o.proxy = [&] { return std::optional<std::string>(proxy); };
        ASSERT_TRUE(npm_install_package(sink, outside, test::kMirror, o).ok());
        EXPECT_EQ(outside.call_texts().back(), c.call);
        for (const auto& line : sink.logs()) EXPECT_EQ(line.find("s3cr3tpass"), std::string::npos) << line;
    }
    EXPECT_NE(run_log().find("127.0.0.1:3128"), std::string::npos);
    for (const auto& line : split_lines(run_log())) EXPECT_EQ(line.find("s3cr3tpass"), std::string::npos) << line;
}

}  // namespace
}  // namespace quill
