// The per-user Node.js on Windows (under Wine): the user Path in the
// registry, the detection that finds %LOCALAPPDATA%\Programs\nodejs, and a
// machine-wide Node.js 22 that wins over it. node.exe is the installer
// stand-in printing a version, started as a real process.
#include <windows.h>

#include <gtest/gtest.h>

#include "node_manager/user_node_install.hpp"
#include "outside/node_locations.hpp"
#include "platform/env.hpp"
#include "platform/paths.hpp"
#include "platform/user_environment.hpp"
#include "support/env_guard.hpp"
#include "support/helpers.hpp"
#include "support/recording_sink.hpp"
#include "support/temp_dir.hpp"

namespace quill {
namespace {

namespace fs = std::filesystem;

// A key of the test's own under HKCU, removed afterwards.
class TestKey {
public:
    TestKey() : name_("Software\\QuillomarTest\\Env" + std::to_string(GetCurrentProcessId())) {}
    ~TestKey() { RegDeleteTreeA(HKEY_CURRENT_USER, name_.c_str()); }
    const std::string& name() const { return name_; }

private:
    std::string name_;
};

TEST(UserPathRegistry, ValueTypeAndLengthSurviveARoundTrip) {
    TestKey key;
    auto missing = read_user_path(key.name());
    ASSERT_TRUE(missing) << missing.error();
    EXPECT_FALSE(missing->has_value());

    std::string long_value = "%USERPROFILE%\\AppData\\Local\\Microsoft\\WindowsApps";
    while (long_value.size() < 3000) long_value += ";D:\\工具\\folder" + std::to_string(long_value.size());
    for (UserPathType type : {UserPathType::Expandable, UserPathType::Plain}) {
        ASSERT_TRUE(write_user_path(UserPathValue{long_value, type}, key.name()));
        auto back = read_user_path(key.name());
        ASSERT_TRUE(back && back->has_value());
        EXPECT_EQ((*back)->text, long_value);
        EXPECT_EQ((*back)->type, type);
    }
    HKEY h = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, key.name().c_str(), 0, KEY_SET_VALUE, &h), ERROR_SUCCESS);
    const DWORD number = 7;
    RegSetValueExW(h, L"Path", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number), sizeof number);
    RegCloseKey(h);
    EXPECT_FALSE(read_user_path(key.name())) << "a value of another type is not ours to rewrite";
}

// A key of the test's own: the prefix's HKCU\Environment feeds the PATH
// refresh that other tests run at the same time.
TEST(PutUserNodeOnPath, FolderFirstOnceTypeKeptProcessPathFirst) {
    TestKey key;
    test::EnvGuard env;
    test::RecordingSink sink;
    const std::string folder = "C:\\users\\张三\\AppData\\Local\\Programs\\nodejs";
    const std::string before = "%USERPROFILE%\\bin;D:\\tools";
    ASSERT_TRUE(write_user_path(UserPathValue{before, UserPathType::Expandable}, key.name()));
    env.set("PATH", "C:\\windows\\system32");

    put_user_node_on_path(path_from_utf8(folder), "", sink, key.name());
    put_user_node_on_path(path_from_utf8(folder), "", sink, key.name());
    auto after = read_user_path(key.name());
    ASSERT_TRUE(after && after->has_value());
    EXPECT_EQ((*after)->text, folder + ";" + before);
    EXPECT_EQ((*after)->type, UserPathType::Expandable);
    EXPECT_EQ(env_or_empty("PATH").rfind(folder + ";", 0), 0u) << env_or_empty("PATH");
    EXPECT_NE(env_or_empty("PATH").find(before), std::string::npos) << "the user Path follows";
}

class UserNodeDetection : public ::testing::Test {
protected:
    void SetUp() override {
        local_ = root_.path() / "local";
        own_ = local_ / "Programs" / "nodejs";
        machine_ = root_.path() / "machine";
        fs::create_directories(own_);
        fs::create_directories(machine_);
        env_.set("LOCALAPPDATA", path_to_utf8(local_));
        env_.set("PATH", "C:\\windows\\system32;C:\\windows");
    }
    // A node.exe in `dir` that prints `version`.
    void put_node(const fs::path& dir, const std::string& version) {
        fs::copy_file(test::helper("installer_stand_in"), dir / "node.exe", fs::copy_options::overwrite_existing);
        test::write_all(dir / "node.cfg", "exit=0\nout=" + version + "\n");
    }

    test::TempDir root_;
    fs::path local_, own_, machine_;
    test::EnvGuard env_;
    test::RecordingSink sink_;
};

TEST_F(UserNodeDetection, PerUserCopyFoundMachineWide22Wins) {
    struct Case {
        const char* name;
        const char* machine;  // version of a node.exe first on PATH; "" = none
        const char* own;      // version of the per-user node.exe; "" = none
        std::optional<std::string> found;
        bool own_first;  // the per-user folder now leads PATH
    } cases[] = {
        {"only the per-user copy", "", "v22.14.0", "v22.14.0", true},
        {"an old machine-wide one before it", "v20.18.0", "v22.14.0", "v22.14.0", true},
        {"a machine-wide 22 wins", "v22.15.0", "v22.14.0", "v22.15.0", false},
        {"an old per-user copy is no help", "", "v18.0.0", std::nullopt, false},
        {"nothing at all", "", "", std::nullopt, false},
    };
    for (const auto& c : cases) {
        std::error_code ec;
        fs::remove(machine_ / "node.exe", ec);
        fs::remove(own_ / "node.exe", ec);
        std::string path = "C:\\windows\\system32;C:\\windows";
        if (*c.machine) {
            put_node(machine_, c.machine);
            path = path_to_utf8(machine_) + ";" + path;
        }
        if (*c.own) put_node(own_, c.own);
        env_.set("PATH", path);
        const NodeCheck got = detect_node_with_user_copy(system_outside(), sink_);
        EXPECT_EQ(got.version, c.found) << c.name;
        const std::string now = env_or_empty("PATH");
        if (c.own_first)
            EXPECT_EQ(now, path_to_utf8(own_) + ";" + path) << c.name;
        else
            EXPECT_EQ(now, path) << c.name;
    }
}

TEST_F(UserNodeDetection, GatewayFallsBackToThePerUserNodeExe) {
    if (fs::exists("C:\\Program Files\\nodejs\\node.exe") || fs::exists("C:\\Program Files (x86)\\nodejs\\node.exe"))
        GTEST_SKIP() << "a machine-wide Node.js in this prefix comes first";
    EXPECT_EQ(node_for_gateway(system_outside()), std::nullopt);
    put_node(own_, "v22.14.0");
    EXPECT_EQ(node_for_gateway(system_outside()), path_to_utf8(own_ / "node.exe"));
}

}  // namespace
}  // namespace quill
