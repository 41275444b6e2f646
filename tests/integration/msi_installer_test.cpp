// The MSI installation's two attempts with stand-in programs started as real
// processes, so the arguments (the script with its quoting included) pass
// through the platform's process layer exactly as in the product.
#include <gtest/gtest.h>

#include "common/text.hpp"
#include "node_manager/msi_installer.hpp"
#include "support/helpers.hpp"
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
    } cases[] = {
        {"already elevated: msiexec alone", 0, 0, "", "", std::nullopt, false},
        {"elevated install succeeds", 1603, 0, "0", "", std::nullopt, true},
        {"same version installed", 1603, 0, "1638", "", std::nullopt, true},
        {"no process started", 1603, 0, "1", "", "Node.js 安装失败，退出码: 1", true},
        {"installer failed", 1603, 0, "1603", "", "Node.js 安装失败，退出码: 1603", true},
        {"PowerShell ends non-zero", 1603, 1, "", "", admin, true},
        // An installer that did not run is no success: whatever was printed
        // instead of its exit code goes into the error.
        {"output is no number", 1603, 0, "操作已取消", "", admin + "（PowerShell 输出：操作已取消）", true},
        {"nothing printed", 1603, 0, "", "", admin + "（PowerShell 输出：无）", true},
        {"prompt declined: Start-Process error", 1603, 0, "", declined, admin + "（PowerShell 输出：" + declined + "）",
         true},
        {"msiexec missing", std::nullopt, 0, "0", "", std::nullopt, true},
    };
    for (const auto& c : cases) {
        TempDir dir;
        const auto msiexec = make_stand_in(dir.path(), "msiexec", c.msiexec);
        const auto powershell = make_stand_in(dir.path(), "powershell", c.powershell, c.printed, c.printed_err);
        auto r = run_msi_installer("C:\\Temp\\node.msi", MsiPrograms{msiexec.program, powershell.program});
        EXPECT_EQ(r.ok(), !c.error) << c.name << ": " << (r.ok() ? "" : r.error());
        if (c.error && !r.ok()) {
            EXPECT_EQ(r.error(), *c.error) << c.name;
        }
        EXPECT_EQ(runs_of(powershell).size(), c.elevated ? 1u : 0u) << c.name;
    }
}

// Each installer program is waited for at most its limit: a hung msiexec
// leads to the elevated attempt, a hung PowerShell to an error naming it.
TEST(RunMsiInstaller, HungInstallersAreEndedAtTheirLimit) {
    using namespace std::chrono_literals;
    TempDir dir;
    const auto msiexec = make_stand_in(dir.path(), "msiexec", 0, "", "", 60000);
    const auto powershell = make_stand_in(dir.path(), "powershell", 0, "0", "", 60000);
    auto r = run_msi_installer("C:\\Temp\\node.msi", MsiPrograms{msiexec.program, powershell.program, 300ms});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "powershell.exe Start-Process msiexec -Verb RunAs 超过 300 毫秒仍未结束，已被终止");
    EXPECT_EQ(runs_of(msiexec).size(), 1u);
    EXPECT_EQ(runs_of(powershell).size(), 1u);
    // Ended, not waited for: neither got to the end of its minute.
    EXPECT_FALSE(fs::exists(dir.path() / "msiexec.finished"));
    EXPECT_FALSE(fs::exists(dir.path() / "powershell.finished"));
}

TEST(RunMsiInstaller, PowerShellMissingGivesTheStartError) {
    TempDir dir;
    const auto msiexec = make_stand_in(dir.path(), "msiexec", 1603);
    auto r = run_msi_installer("C:\\Temp\\node.msi", MsiPrograms{msiexec.program, dir.path() / "no-powershell"});
    ASSERT_FALSE(r.ok());
    EXPECT_FALSE(r.error().empty());
    EXPECT_NE(r.error().find("no-powershell"), std::string::npos) << r.error();
}

TEST(RunMsiInstaller, ArgumentsReachBothProgramsIntact) {
    TempDir dir;
    const auto msiexec = make_stand_in(dir.path(), "msiexec", 1603);
    const auto powershell = make_stand_in(dir.path(), "powershell", 0, "0");
    const std::string msi = R"(C:\Users\O'Neil Smith\AppData\Local\Temp\node-v22.14.0-x64.msi)";
    ASSERT_TRUE(run_msi_installer(msi, MsiPrograms{msiexec.program, powershell.program}).ok());

    const auto direct = runs_of(msiexec);
    ASSERT_EQ(direct.size(), 1u);
    EXPECT_EQ(direct[0], (std::vector<std::string>{"/i", msi, "/quiet", "/norestart", "ADDLOCAL=ALL"}));
    const auto elevated = runs_of(powershell);
    ASSERT_EQ(elevated.size(), 1u);
    EXPECT_EQ(elevated[0], (std::vector<std::string>{"-NoProfile", "-ExecutionPolicy", "Bypass", "-Command",
                                                     elevated_install_script(msi)}));
    EXPECT_NE(elevated[0].back().find("O''Neil Smith"), std::string::npos);
}

}  // namespace
}  // namespace quill
