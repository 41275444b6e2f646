// The Windows process layer with real programs: arguments that cmd.exe
// would read as syntax or as variables, through a direct start, through
// `cmd /c` and through a batch file that forwards %*; PATHEXT; environment
// names without case; the machine snapshot's fixed cmd texts.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>
#include <thread>

#include "common/text.hpp"
#include "platform/clock.hpp"
#include "platform/env.hpp"
#include "platform/paths.hpp"
#include "platform/process.hpp"
#include "platform/process_win32.hpp"
#include "platform/sysinfo.hpp"
#include "support/env_guard.hpp"
#include "support/helpers.hpp"
#include "support/temp_dir.hpp"

namespace quill {
namespace {

namespace fs = std::filesystem;

// The helper with its drive: the test variables hold Linux paths ("/work/…"),
// which a Windows program reads relative to the current drive, but cmd and
// a batch file must get a path that means the same from anywhere.
fs::path child_helper() { return fs::absolute(test::helper("child_helper")).make_preferred(); }

// What child_helper's "args" operation printed: the lines between [ and ].
std::vector<std::string> printed_args(const Result<ProcessOutput>& r) {
    if (!r) return {"(not started: " + r.error() + ")"};
    auto lines = split_lines(r->out);
    for (auto& l : lines)
        if (!l.empty() && l.back() == '\r') l.pop_back();  // text-mode stdout
    const auto open = std::find(lines.begin(), lines.end(), "[");
    const auto close = std::find(lines.begin(), lines.end(), "]");
    if (open == lines.end() || close == lines.end() || close < open) return {"(no list: " + r->out + r->err + ")"};
    return std::vector<std::string>(open + 1, close);
}

// Arguments without a line break (which cmd cannot carry): every character
// that means something to cmd.exe or to the C runtime's splitter.
const std::vector<std::string> kAwkward = {
    "C:\\Users\\A&B", "C:\\Users\\O'Neil 张三", "a b", "", "trail\\", "C:\\dir with space\\", "\"quoted\"",
    "a\"b", "\\\"", "a\\\\\"b c", "&|<>^()", "^", "a^^b", "!PATH!", "x & ver", "a\"&ver&\"b", "\"&ver",
    "(a) [b] {c} ;,=", "tab\there", "--port=18789", "\\\\server\\share\\", "end\\\\", "张三\\", "*", "?"};
const std::vector<std::string> kPercent = {"%PATH%", "100%", "%%", "%cd%", "a%PATH%b%OS%", "%cd:~,%"};

class AwkwardArguments : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = dir_.path() / path_from_utf8("A&B (x) 100% O'Neil 张三");
        fs::create_directories(folder_);
        helper_ = folder_ / "child_helper.exe";
        fs::copy_file(child_helper(), helper_);
        canary_ = dir_.path() / "injected.txt";
        // Would run a second command if cmd ever read the & as syntax.
        const std::string touch = path_to_utf8(child_helper());
        all_ = kAwkward;
        all_.push_back("&\"" + touch + "\" touch \"" + path_to_utf8(canary_) + "\"&");
        all_.push_back("\"&\"" + touch + "\" touch \"" + path_to_utf8(canary_) + "\"");
    }
    void TearDown() override { EXPECT_FALSE(fs::exists(canary_)) << "an argument ran as a command"; }

    // A batch file that forwards its arguments, as npm.cmd does.
    fs::path forwarding_batch(const fs::path& in) {
        const fs::path script = in / "fwd.cmd";
        test::write_all(script, "@\"" + path_to_utf8(child_helper()) + "\" %*\r\n");
        return script;
    }

    static std::vector<std::string> with_args_op(const std::vector<std::string>& args) {
        std::vector<std::string> v{"args"};
        v.insert(v.end(), args.begin(), args.end());
        return v;
    }

    test::TempDir dir_;
    fs::path folder_, helper_, canary_;
    std::vector<std::string> all_;
};

TEST_F(AwkwardArguments, ArriveIntactThroughADirectStart) {
    auto args = all_;
    args.insert(args.end(), kPercent.begin(), kPercent.end());
    Command c{helper_, with_args_op(args), {}, {}};
    EXPECT_EQ(printed_args(run_process(c, test::child_limit)), args);
}

TEST_F(AwkwardArguments, ArriveIntactThroughCmdSlashC) {
    auto args = all_;
    args.insert(args.end(), kPercent.begin(), kPercent.end());
    std::vector<std::string> cmd_args{"/c", path_to_utf8(helper_)};
    for (auto& a : with_args_op(args)) cmd_args.push_back(a);
    for (const char* program : {"cmd", "cmd.exe"}) {
        Command c{program, cmd_args, {}, {}};
        EXPECT_EQ(printed_args(run_process(c, test::child_limit)), args) << program;
    }
}

// Wine's cmd expands % once more in text that %* or %~dp0 put into a batch
// line (Windows' cmd does not), so arguments with % are left out here; the
// test above shows that cmd's own reading leaves them alone.
TEST_F(AwkwardArguments, ArriveIntactThroughABatchFileForwardingThem) {
    const fs::path script = forwarding_batch(folder_);
    const auto want = all_;
    // The batch file started as the program, through cmd /c, and by bare
    // name found on PATH with PATHEXT.
    Command as_program{script, with_args_op(want), {}, {}};
    EXPECT_EQ(printed_args(run_process(as_program, test::child_limit)), want);

    std::vector<std::string> cmd_args{"/c", path_to_utf8(script)};
    for (auto& a : with_args_op(want)) cmd_args.push_back(a);
    Command through_cmd{"cmd", cmd_args, {}, {}};
    EXPECT_EQ(printed_args(run_process(through_cmd, test::child_limit)), want);

    Command by_name{"fwd", with_args_op(want), {{"Path", path_to_utf8(folder_) + ";" + env_or_empty("PATH")}}, {}};
    EXPECT_EQ(printed_args(run_process(by_name, test::child_limit)), want);

    // The batch file's exit code is its last command's.
    Command exits{script, {"exit", "7"}, {}, {}};
    auto r = run_process(exits, test::child_limit);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->exit_code, 7);
}

TEST_F(AwkwardArguments, LineBreaksForCmdAreRefusedBeforeAnythingRuns) {
    const fs::path script = forwarding_batch(folder_);
    for (const std::string bad : {"a\nb", "a\r&\"ver\""}) {
        EXPECT_FALSE(run_process(Command{script, {"touch", path_to_utf8(canary_), bad}, {}, {}}, test::child_limit));
        EXPECT_FALSE(
            run_process(Command{"cmd", {"/c", path_to_utf8(helper_), "touch", path_to_utf8(canary_), bad}, {}, {}},
                        test::child_limit));
    }
    // A switch that would turn delayed expansion back on is not passed on.
    EXPECT_FALSE(run_process(Command{"cmd", {"/v:on", "/c", path_to_utf8(helper_)}, {}, {}}, test::child_limit));
}

TEST(Win32Environment, NamesMatchWithoutCaseAndUnicodeValuesSurvive) {
    set_env("QUILL_MIXED_Case", "parent");
    set_env("QUILL_DROP_ME", "parent");
    Command c{child_helper(),
              {"env", "QUILL_MIXED_CASE", "env", "quill_drop_me", "env", "QUILL_NEW"},
              {{"quill_mixed_case", "孩子 %PATH% & more"}, {"Quill_Drop_Me", std::nullopt}, {"QUILL_NEW", "新"}},
              {}};
    auto r = run_process(c, test::child_limit);
    ASSERT_TRUE(r) << r.error();
    const auto lines = split_lines(r->out);
    ASSERT_EQ(lines.size(), 3u) << r->out;
    EXPECT_EQ(trim(lines[0]), "QUILL_MIXED_CASE=孩子 %PATH% & more");
    EXPECT_EQ(trim(lines[1]), "quill_drop_me unset");
    EXPECT_EQ(trim(lines[2]), "QUILL_NEW=新");
    EXPECT_EQ(env_or_empty("QUILL_DROP_ME"), "parent") << "the parent's own environment must not change";

    EXPECT_FALSE(run_process(Command{child_helper(), {}, {{"A=B", "x"}}, {}}, test::child_limit));
}

TEST(Win32Environment, ValueThatIsNotUnicodeIsToldApartFromUnset) {
    const std::wstring lone{L'a', static_cast<wchar_t>(0xD800), L'b'};
    SetEnvironmentVariableW(L"QUILL_LONE_SURROGATE", lone.c_str());
    EXPECT_EQ(read_env("QUILL_LONE_SURROGATE").state, EnvState::NotUnicode);
    EXPECT_EQ(env_value("QUILL_LONE_SURROGATE"), std::nullopt);
    SetEnvironmentVariableW(L"QUILL_EMPTY", L"");
    EXPECT_EQ(read_env("QUILL_EMPTY").state, EnvState::Value);
    // Longer than the first buffer read_env tries (values end at 32767).
    SetEnvironmentVariableW(L"QUILL_LONG", std::wstring(20000, L'字').c_str());
    EXPECT_EQ(env_or_empty("QUILL_LONG").size(), 20000u * 3);
    EXPECT_EQ(read_env("QUILL_NEVER_SET_XYZ").state, EnvState::Unset);
}

TEST(Win32Platform, ProgramFolderAndLocalTime) {
    auto folder = program_folder();
    ASSERT_TRUE(folder) << folder.error();
    EXPECT_TRUE(std::filesystem::exists(*folder / "integration_tests.exe")) << path_to_utf8(*folder);
    EXPECT_TRUE(std::regex_match(local_time_millis(), std::regex(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{3})")));
}

TEST(Win32FindOnPath, HonoursPathextAndSkipsExtensionlessScripts) {
    test::TempDir dir;
    const fs::path bin = dir.path() / path_from_utf8("bin 张三");
    fs::create_directories(bin);
    // npm installs a shell script "npm" beside "npm.cmd"; only the latter runs.
    test::write_all(bin / "tool", "#!/bin/sh\n");
    test::write_all(bin / "tool.CMD", "@exit 3\r\n");
    fs::create_directories(bin / "dironly.exe");
    const std::string saved = env_or_empty("PATH");
    // Appended piecewise: `"literal" + std::string&&` trips GCC 12's false
    // -Wrestrict warning (GCC bug 105329) at -O2.
    std::string quoted_first(1, '"');
    quoted_first += path_to_utf8(bin);
    quoted_first += "\";";
    test::EnvGuard env;
    env.set("PATH", quoted_first + saved);
    const auto tool = find_on_path("tool");
    const auto tool_cmd = find_on_path("tool.cmd");
    const auto dir_only = find_on_path("dironly");
    const auto helper_exe = find_on_path("child_helper");
    const auto ran = run_process(Command{"tool", {}, {}, {}}, test::child_limit);
    env.restore();

    ASSERT_TRUE(tool.has_value());
    EXPECT_EQ(to_lower_ascii(path_to_utf8(tool->filename())), "tool.cmd");
    ASSERT_TRUE(tool_cmd.has_value());
    EXPECT_EQ(fs::equivalent(*tool, *tool_cmd), true);
    EXPECT_FALSE(dir_only.has_value());
    EXPECT_FALSE(helper_exe.has_value()) << "the helpers folder is not on PATH";
    ASSERT_TRUE(ran) << ran.error();
    EXPECT_EQ(ran->exit_code, 3);
}

TEST(Win32SystemProbe, FixedCmdTextsRunAsOneArgument) {
    auto ver = run_cmd_literal("ver", test::child_limit);
    ASSERT_TRUE(ver) << ver.error();
    EXPECT_NE(trim(ver->out).find("Windows"), std::string::npos) << ver->out;
    // One argument holding a quote and spaces, as the free-space query has.
    auto echo = run_cmd_literal("echo DeviceID='C:' get FreeSpace /value", test::child_limit);
    ASSERT_TRUE(echo) << echo.error();
    EXPECT_EQ(trim(echo->out), "DeviceID='C:' get FreeSpace /value");

    // Wine's first wmic can take longer than the product's 10 s on a busy
    // machine; this test is about the arguments, not the time.
    const SystemProbe p = probe_system(test::child_limit);
    EXPECT_TRUE(p.ended_at_limit.empty());
    ASSERT_TRUE(p.os_version.has_value());
    EXPECT_EQ(*p.os_version, trim(ver->out));
    EXPECT_TRUE(p.cpu.has_value());
    EXPECT_TRUE(p.npm_version.has_value()) << "cmd itself starts, whatever npm says";
    // The query text with its spaces reached wmic whole (Windows prints
    // "TotalVisibleMemorySize=…", Wine a table under that heading).
    ASSERT_TRUE(p.memory.has_value());
    EXPECT_NE(p.memory->find("TotalVisibleMemorySize"), std::string::npos) << *p.memory;
}

// quillomar.exe is a GUI-subsystem program: its command-line modes must
// still write to the pipes they inherit.
TEST(Win32GuiProgram, WritesToInheritedPipes) {
    auto r = run_process(Command{test::binary_dir() / "quillomar.exe", {"--version"}, {}, {}}, test::child_limit);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->exit_code, 0);
    EXPECT_NE(r->out.find("1.0.2"), std::string::npos) << r->out << r->err;
}

// A bounded child runs in a job of its own: at the limit, what it started
// (here the program cmd runs) is ended with it and never finishes its work.
TEST(Win32Job, TimeOutEndsWhatTheChildStarted) {
    using namespace std::chrono_literals;
    test::TempDir dir;
    const fs::path marker = dir.path() / "late.txt";
    Command c{"cmd", {"/c", path_to_utf8(child_helper()), "sleep", "1500", "touch", path_to_utf8(marker)}, {}, {}};
    auto r = run_process(c, 300ms);
    ASSERT_TRUE(r) << r.error();
    EXPECT_TRUE(r->timed_out);
    EXPECT_EQ(r->exit_code, std::nullopt);
    std::this_thread::sleep_for(2500ms);
    EXPECT_FALSE(fs::exists(marker)) << "the program cmd started outlived the time-out";

    // Ended normally, what it started is left alone (the job is no longer
    // kill-on-close when it is closed).
    auto quick = run_process(Command{"cmd", {"/c", "exit", "5"}, {}, {}}, test::child_limit);
    ASSERT_TRUE(quick) << quick.error();
    EXPECT_EQ(quick->exit_code, 5);
}

// The job of a bounded child closes with this program: a program that dies
// while it waits (killed, or the window closed) takes the child along.
TEST(Win32Job, ChildEndsWithTheProgramThatWaitsForIt) {
    using namespace std::chrono_literals;
    test::TempDir dir;
    const fs::path marker = dir.path() / "orphan.txt";
    const fs::path runner = fs::absolute(test::helper("bounded_runner")).make_preferred();
    auto r = run_process(
        Command{runner, {path_to_utf8(child_helper()), "sleep", "1500", "touch", path_to_utf8(marker)}, {}, {}},
        test::child_limit);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->exit_code, 3);
    std::this_thread::sleep_for(2500ms);
    EXPECT_FALSE(fs::exists(marker)) << "the child outlived the program that waited for it";
}

}  // namespace
}  // namespace quill
