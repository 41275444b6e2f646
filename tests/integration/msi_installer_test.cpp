// The MSI installation's two attempts with stand-in programs started as real
// processes, so the arguments (the script with its quoting included) pass
// through the platform's process layer exactly as in the product.
#include <gtest/gtest.h>

#include <algorithm>

#include "common/text.hpp"
#include "node_manager/msi_installer.hpp"
#include "platform/paths.hpp"
#include "platform/process.hpp"
#include "report/run_log.hpp"
#include "support/helpers.hpp"
#include "support/recording_sink.hpp"
#include "support/sleepers.hpp"
#include "support/temp_dir.hpp"

namespace quill {
namespace {

using namespace test::files;

struct StandIn {
    fs::path program;  // empty: not there at all
    fs::path args_file;
};

StandIn make_stand_in(const fs::path& dir, const std::string& name, std::optional<int> exit_code,
                      const std::string& out = "", const std::string& err = "", int sleep_ms = 0) {
    if (!exit_code) return {dir / ("missing-" + name), dir / "none"};
    const fs::path source = test::helper("installer_stand_in");
    const fs::path program = dir / (name + source.extension().string());
    fs::copy_file(source, program, fs::copy_options::overwrite_existing);
    write_all(dir / (name + ".cfg"), "exit=" + std::to_string(*exit_code) + "\nout=" + out + "\nerr=" + err +
                                         "\nsleep=" + std::to_string(sleep_ms) + "\n");
    return {program, dir / (name + ".args")};
}

// A stand-in whose exit codes (and printed texts) follow a list, one per run
// ("1618|1618|0"), and which writes `log` where msiexec's /l*v points.
StandIn make_sequence(const fs::path& dir, const std::string& name, const std::string& exits,
                      const std::string& outs = "", const std::string& log = "") {
    const fs::path source = test::helper("installer_stand_in");
    const fs::path program = dir / (name + source.extension().string());
    fs::copy_file(source, program, fs::copy_options::overwrite_existing);
    write_all(dir / (name + ".cfg"), "exit=" + exits + "\nout=" + outs + "\nlog=" + log + "\n");
    return {program, dir / (name + ".args")};
}

// The argument lists of every run of a stand-in, in order.
std::vector<std::vector<std::string>> runs_of(const StandIn& s) {
    std::vector<std::vector<std::string>> runs;
    std::vector<std::string> current;
    for (const auto& line : split_lines(read_all(s.args_file))) {
        if (line == "--end--") {
            runs.push_back(current);
            current.clear();
        } else {
            current.push_back(line);
        }
    }
    return runs;
}

TEST(RunMsiInstaller, AttemptsAndOutcomes) {
    const std::string admin = "Node.js 安装需要管理员权限，请在弹窗中点击\"是\"";
    const std::string declined = "Start-Process : 由于取消了该操作，此命令无法运行。";
    struct Case {
        const char* name;
        std::optional<int> msiexec;                   // nullopt: cannot be started
        std::optional<int> powershell;                // its own exit code; nullopt: missing
        std::string printed;                          // what the script printed
        std::string printed_err;                      // what PowerShell wrote to standard error
        std::optional<std::string> error;             // nullopt: success
        bool elevated;                                // PowerShell was run
        ErrorKind kind;                               // what the caller may do next
    } cases[] = {
        {"already elevated: msiexec alone", 0, 0, "", "", std::nullopt, false, ErrorKind::General},
        {"elevated install succeeds", 1603, 0, "0", "", std::nullopt, true, ErrorKind::General},
        {"same version installed", 1603, 0, "1638", "", std::nullopt, true, ErrorKind::General},
        {"no process started", 1603, 0, "1", "", "Node.js 安装失败，退出码: 1", true, ErrorKind::Refused},
        {"prompt cancelled: 1223", 1603, 0, "1223", "", "Node.js 安装失败，退出码: 1223", true, ErrorKind::Refused},
        // The installer ran elevated and failed: no other way would help.
        {"installer failed", 1603, 0, "1603", "", "Node.js 安装失败，退出码: 1603", true, ErrorKind::General},
        {"insufficient privileges from msiexec", 1603, 0, "1925", "", "Node.js 安装失败，退出码: 1925", true,
         ErrorKind::General},
        {"PowerShell ends non-zero", 1603, 1, "", "", admin, true, ErrorKind::Refused},
        // An installer that did not run is no success: whatever was printed
        // instead of its exit code goes into the error.
        {"output is no number", 1603, 0, "操作已取消", "", admin + "（PowerShell 输出：操作已取消）", true,
         ErrorKind::Refused},
        {"nothing printed", 1603, 0, "", "", admin + "（PowerShell 输出：无）", true, ErrorKind::Refused},
        {"prompt declined: Start-Process error", 1603, 0, "", declined, admin + "（PowerShell 输出：" + declined + "）",
         true, ErrorKind::Refused},
        {"msiexec missing", std::nullopt, 0, "0", "", std::nullopt, true, ErrorKind::General},
        {"PowerShell missing", 1603, std::nullopt, "", "", "", true, ErrorKind::Refused},
    };
    for (const auto& c : cases) {
        TempDir dir;
        test::RecordingSink sink;
        const auto msiexec = make_stand_in(dir.path(), "msiexec", c.msiexec);
        const auto powershell = make_stand_in(dir.path(), "powershell", c.powershell, c.printed, c.printed_err);
        auto r = run_msi_installer("C:\\Temp\\node.msi", sink, MsiPrograms{real_sleeper(), msiexec.program, powershell.program});
        EXPECT_EQ(r.ok(), !c.error) << c.name << ": " << (r.ok() ? "" : r.error());
        if (c.error && !r.ok() && !c.error->empty()) {
            EXPECT_EQ(r.error(), *c.error) << c.name;
        }
        EXPECT_EQ(static_cast<int>(r.ok() ? ErrorKind::General : r.kind()), static_cast<int>(c.kind)) << c.name;
        if (!c.powershell) continue;
        EXPECT_EQ(runs_of(powershell).size(), c.elevated ? 1u : 0u) << c.name;
    }
}

// Each installer program is waited for at most its limit: a hung msiexec
// leads to the elevated attempt, a hung PowerShell to an error naming it.
TEST(RunMsiInstaller, HungInstallersAreEndedAtTheirLimit) {
    using namespace std::chrono_literals;
    TempDir dir;
    test::RecordingSink sink;
    const auto msiexec = make_stand_in(dir.path(), "msiexec", 0, "", "", 60000);
    const auto powershell = make_stand_in(dir.path(), "powershell", 0, "0", "", 60000);
    auto r = run_msi_installer("C:\\Temp\\node.msi", sink, MsiPrograms{real_sleeper(), msiexec.program, powershell.program, 300ms});
    ASSERT_FALSE(r.ok());
    // A hung elevated installer may have run: not a refused prompt.
    EXPECT_EQ(r.kind(), ErrorKind::TimedOut);
    EXPECT_EQ(r.error(), "powershell.exe Start-Process msiexec -Verb RunAs 超过 300 毫秒仍未结束，已被终止");
    EXPECT_EQ(runs_of(msiexec).size(), 1u);
    EXPECT_EQ(runs_of(powershell).size(), 1u);
    // Ended, not waited for: neither got to the end of its minute.
    EXPECT_FALSE(fs::exists(dir.path() / "msiexec.finished"));
    EXPECT_FALSE(fs::exists(dir.path() / "powershell.finished"));
}

TEST(RunMsiInstaller, PowerShellMissingGivesTheStartError) {
    TempDir dir;
    test::RecordingSink sink;
    const auto msiexec = make_stand_in(dir.path(), "msiexec", 1603);
    auto r = run_msi_installer("C:\\Temp\\node.msi", sink, MsiPrograms{real_sleeper(), msiexec.program, dir.path() / "no-powershell"});
    ASSERT_FALSE(r.ok());
    EXPECT_FALSE(r.error().empty());
    EXPECT_NE(r.error().find("no-powershell"), std::string::npos) << r.error();
}

TEST(RunMsiInstaller, ArgumentsReachBothProgramsIntact) {
    TempDir dir;
    test::RecordingSink sink;
    const auto msiexec = make_stand_in(dir.path(), "msiexec", 1603);
    const auto powershell = make_stand_in(dir.path(), "powershell", 0, "0");
    const std::string msi = R"(C:\Users\O'Neil Smith\AppData\Local\Temp\node-v22.14.0-x64.msi)";
    ASSERT_TRUE(run_msi_installer(msi, sink, MsiPrograms{real_sleeper(), msiexec.program, powershell.program}).ok());

    const auto direct = runs_of(msiexec);
    ASSERT_EQ(direct.size(), 1u);
    EXPECT_EQ(direct[0], (std::vector<std::string>{"/i", msi, "/quiet", "/norestart", "ADDLOCAL=ALL"}));
    const auto elevated = runs_of(powershell);
    ASSERT_EQ(elevated.size(), 1u);
    EXPECT_EQ(elevated[0], (std::vector<std::string>{"-NoProfile", "-ExecutionPolicy", "Bypass", "-Command",
                                                     elevated_install_script(msi)}));
    EXPECT_NE(elevated[0].back().find("O''Neil Smith"), std::string::npos);
}

// Windows Installer busy (1618) is waited out, 30 s apart through the
// sleeper; 3010 and 1641 are installations that want a restart.
TEST(RunMsiInstaller, BusyIsWaitedOutAndRestartCodesSucceed) {
    using namespace std::chrono_literals;
    const std::string waiting = "installing_node 55 等待其他安装程序结束...";
    struct Case {
        const char* name;
        std::string msiexec;     // exit codes per run
        std::string printed;     // what the elevated script prints per run
        bool ok;
        std::size_t direct_runs, elevated_runs, waits;
        bool restart_warning;
        bool direct_code;  // the direct msiexec's code decides: needs exit codes above 255
    } cases[] = {
        {"1618 twice, then 0", "1618|1618|0", "0", true, 3, 0, 2, false, true},
        {"3010: restart needed", "3010", "0", true, 1, 0, 0, true, true},
        {"1641: restart started", "1641", "0", true, 1, 0, 0, true, true},
        {"busy through every wait, then elevated", "1618", "0", true, 6, 1, 5, false, true},
        {"elevated busy once, then 3010", "1603", "1618|3010", true, 1, 2, 1, true, false},
        {"elevated busy for good", "1603", "1618", false, 1, 6, 5, false, false},
    };
    // POSIX keeps only the low byte of an exit code; Windows (and Wine) the
    // whole of it, as msiexec uses it.
    bool wide_codes = false;
    {
        TempDir dir;
        Command probe;
        probe.program = make_sequence(dir.path(), "probe", "1618").program;
        auto r = run_process(probe, test::child_limit);
        wide_codes = r && r->exit_code == 1618;
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.direct_code && !wide_codes) continue;
        TempDir dir;
        test::RecordingSink sink;
        test::RecordingSleeper sleeper;
        const auto msiexec = make_sequence(dir.path(), "msiexec", c.msiexec);
        const auto powershell = make_sequence(dir.path(), "powershell", "0", c.printed);
        MsiPrograms programs{sleeper, msiexec.program, powershell.program};
        programs.log_folder = dir.path();
        auto r = run_msi_installer("C:\\Temp\\node.msi", sink, programs);
        EXPECT_EQ(r.ok(), c.ok) << (r.ok() ? "" : r.error());
        if (!c.ok) {
            EXPECT_EQ(r.error(), "Node.js 安装失败，退出码: 1618");
        }
        EXPECT_EQ(runs_of(msiexec).size(), c.direct_runs);
        EXPECT_EQ(runs_of(powershell).size(), c.elevated_runs);
        EXPECT_EQ(sleeper.pauses(), std::vector<std::chrono::milliseconds>(c.waits, 30000ms));
        const auto progress = sink.progress();
        // Shown once however often it repeats: the page drops an update that
        // equals the one it shows.
        EXPECT_EQ(std::count(progress.begin(), progress.end(), waiting) > 0, c.waits > 0);
        // Each wait ends with the installation's own detail again, never
        // with "waiting" left on screen while the installer runs.
        for (std::size_t i = 0; i < progress.size(); ++i)
            if (progress[i] == waiting) {
                ASSERT_LT(i + 1, progress.size());
                EXPECT_EQ(progress[i + 1], "installing_node 55 正在安装 Node.js，请稍候...");
            }
        EXPECT_EQ(sink.logged("需要重新启动电脑"), c.restart_warning);
        const std::string restart = "installing_node 55 " + std::string(restart_needed_detail);
        EXPECT_EQ(std::count(progress.begin(), progress.end(), restart), c.restart_warning ? 1 : 0);
    }
}

// msiexec writes its verbose log beside the run log: gone after a success,
// and after a failure the lines that lead to "Return value 3" are in the run
// log (the last 40 lines when there is no such line).
TEST(RunMsiInstaller, MsiexecLogKeptOnlyOnFailureAndQuotedInTheRunLog) {
    std::string failing;
    for (int i = 1; i <= 50; ++i) failing += "line " + std::to_string(i) + "\\n";
    failing += "Action ended: InstallFinalize. Return value 3.\\nafter the failure\\n";
    std::string plain;
    for (int i = 1; i <= 50; ++i) plain += "plain " + std::to_string(i) + "\\n";
    struct Case {
        const char* name;
        std::string log;
        std::string msiexec;
        bool ok;
        std::vector<std::string> quoted, not_quoted;
    } cases[] = {
        {"success: log deleted", failing, "0", true, {}, {"line 50"}},
        {"failure with Return value 3", failing, "1603", false,
         {"[msiexec] line 30", "[msiexec] line 50", "[msiexec] Action ended: InstallFinalize. Return value 3."},
         {"[msiexec] line 20", "after the failure"}},
        {"failure without it: last 40 lines", plain, "1603", false, {"[msiexec] plain 11", "[msiexec] plain 50"},
         {"[msiexec] plain 10\n"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string run_log = open_run_log_in(dir.path(), {});
        test::RecordingSink sink;
        const auto msiexec = make_sequence(dir.path(), "msiexec", c.msiexec, "", c.log);
        const auto powershell = make_sequence(dir.path(), "powershell", "0", "1603");
        MsiPrograms programs{real_sleeper(), msiexec.program, powershell.program};
        programs.log_folder = dir.path() / "logs";
        fs::create_directories(programs.log_folder);
        EXPECT_EQ(run_msi_installer("C:\\Temp\\node.msi", sink, programs).ok(), c.ok);

        const auto direct = runs_of(msiexec);
        ASSERT_EQ(direct.size(), 1u);
        ASSERT_EQ(direct[0].size(), 7u);
        EXPECT_EQ(direct[0][5], "/l*v");
        const fs::path log = path_from_utf8(direct[0][6]);
        EXPECT_EQ(log.parent_path(), programs.log_folder);
        EXPECT_EQ(fs::exists(log), !c.ok);
        // The elevated attempt writes to the same log.
        if (!c.ok) {
            EXPECT_NE(runs_of(powershell)[0].back().find(direct[0][6]), std::string::npos);
        }
        const std::string text = read_all(path_from_utf8(run_log));
        for (const auto& q : c.quoted) EXPECT_NE(text.find(q), std::string::npos) << q;
        for (const auto& q : c.not_quoted) EXPECT_EQ(text.find(q), std::string::npos) << q;
    }
}

}  // namespace
}  // namespace quill
