#include "installer/status.hpp"

#include <gtest/gtest.h>

#include "platform/env.hpp"
#include "platform/paths.hpp"
#include "support/fake_outside.hpp"
#include "support/temp_dir.hpp"

namespace quill {
namespace {

namespace fs = std::filesystem;

// Variables no one else sets, so that "unset" needs no unsetting and tests
// can run side by side.
constexpr const char* kUnsetVariable = "QUILL_STATUS_TEST_NEVER_SET";
constexpr const char* kAppdataVariable = "QUILL_STATUS_TEST_APPDATA";
constexpr const char* kHomeVariable = "QUILL_STATUS_TEST_HOME";

std::string join(const fs::path& folder, std::string_view tail) { return path_to_utf8(folder) + std::string(tail); }

void touch(const std::string& path) {
    fs::create_directories(path_from_utf8(path).parent_path());
    test::write_all(path_from_utf8(path), "");
}

class FindCommandFile : public ::testing::Test {
protected:
    FindCommandFile() {
        fake.fake_layout.fallback_folder_variable = kAppdataVariable;
        fake.fake_layout.fallback_folder_default = kDefaultFolder;
        set_env(kAppdataVariable, path_to_utf8(appdata.path()));
    }
    std::string fallback() const { return join(appdata.path(), fake.fake_layout.fallback_command_in_folder); }

    static constexpr const char* kDefaultFolder = "/fixed/default folder";
    test::TempDir prefix_root, appdata;
    test::FakeOutside fake;
};

TEST_F(FindCommandFile, ReturnsTheCommandFileInNpmsPrefixForAwkwardFolderNames) {
    for (const char* name : {"plain", "with space", "a&b", "张三 的 npm", "100%"}) {
        const fs::path prefix = prefix_root.path() / path_from_utf8(name);
        fs::create_directories(prefix);
        const std::string expected = join(prefix, fake.fake_layout.command_in_prefix);
        touch(expected);
        touch(fallback());  // present too, and still not chosen
        test::FakeOutside f;
        f.fake_layout = fake.fake_layout;
        f.answer("npm prefix -g", 0, " " + path_to_utf8(prefix) + "\r\n", "npm warn something\n");
        EXPECT_EQ(find_command_file(f), expected) << name;
    }
}

// What a shell or npm may print around the folder: the folder is the last
// line that is an absolute path.
TEST_F(FindCommandFile, TakesTheLastAbsoluteLineOfNpmsOutput) {
    const std::string folder = path_to_utf8(prefix_root.path());
    const std::string expected = join(prefix_root.path(), fake.fake_layout.command_in_prefix);
    touch(expected);
    for (const std::string& out : {":: Created by npm, please don't edit manually.\r\n" + folder + "\r\n",
                                   "npm warn config ignoring\n" + folder + "\n\n  \n",
                                   "/elsewhere\n" + folder + "\n"}) {
        test::FakeOutside f;
        f.fake_layout = fake.fake_layout;
        f.answer("npm prefix -g", 0, out);
        EXPECT_EQ(find_command_file(f), expected) << out;
    }
}

TEST(LastAbsoluteLine, AbsoluteFormsOfEitherSystem) {
    const struct {
        std::string_view out;
        std::optional<std::string> want;
    } cases[] = {
        {"C:\\Users\\张三\\AppData\\Roaming\\npm\r\n", "C:\\Users\\张三\\AppData\\Roaming\\npm"},
        {"d:/npm\n", "d:/npm"},
        {"\\\\server\\share\\npm\n", "\\\\server\\share\\npm"},
        {" /usr/local \n", "/usr/local"},
        {"npm\nC:npm\n..\\npm\n", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(last_absolute_line(c.out), c.want) << c.out;
}

TEST_F(FindCommandFile, FallsBackWithoutTestingTheFallback) {
    const std::string present = join(prefix_root.path(), fake.fake_layout.command_in_prefix);
    touch(present);
    struct Case {
        const char* name;
        bool starts;
        int exit_code;
        std::string out;
    } const cases[] = {
        {"npm cannot start", false, 0, ""},
        {"npm fails although the file is there", true, 1, path_to_utf8(prefix_root.path())},
        {"only a relative folder", true, 0, "npm warn config\nnpm-global\n"},
        {"folder without the command file", true, 0, path_to_utf8(prefix_root.path() / "empty")},
        {"prints nothing", true, 0, ""},
        {"NUL inside", true, 0, path_to_utf8(prefix_root.path()) + std::string(1, '\0') + "x"},
    };
    for (const auto& c : cases) {
        test::FakeOutside f;
        f.fake_layout = fake.fake_layout;
        if (c.starts)
            f.answer("npm prefix -g", c.exit_code, c.out);
        else
            f.fail_to_start("npm prefix -g");
        EXPECT_EQ(find_command_file(f), fallback()) << c.name;
        EXPECT_FALSE(path_exists(fallback())) << "the fallback is neither created nor required";
    }
}

TEST_F(FindCommandFile, UsesTheFixedFolderWhenTheVariableIsUnset) {
    fake.fake_layout.fallback_folder_variable = kUnsetVariable;
    fake.fail_to_start("npm prefix -g");
    EXPECT_EQ(find_command_file(fake), std::string(kDefaultFolder) + std::string(fake.fake_layout.fallback_command_in_folder));
}

TEST_F(FindCommandFile, AsksNpmAfreshEachTime) {
    fake.fail_to_start("npm prefix -g");
    find_command_file(fake);
    find_command_file(fake);
    EXPECT_EQ(fake.call_texts(), (std::vector<std::string>{"npm prefix -g", "npm prefix -g"}));
}

TEST(FindJsEntry, FirstExistingCandidateUnderThePrefix) {
    const test::FakeOutside fake;
    const OutsideLayout& layout = fake.layout();
    struct Case {
        std::vector<const char*> present;
        const char* expected;  // extension of the winner, nullptr for none
    } const cases[] = {
        {{"", ".js", ".cjs"}, ""},
        {{".js", ".cjs"}, ".js"},
        {{".cjs"}, ".cjs"},
        {{}, nullptr},
    };
    for (const auto& c : cases) {
        test::TempDir prefix;
        const std::string base = join(prefix.path(), layout.entry_in_prefix);
        for (const char* ext : c.present) touch(base + ext);
        const std::string command_file = join(prefix.path(), layout.command_in_prefix);
        const auto entry = find_js_entry(fake, command_file);
        if (c.expected)
            EXPECT_EQ(entry, base + c.expected);
        else
            EXPECT_EQ(entry, std::nullopt);
    }
}

TEST(FindJsEntry, AnotherFileNameOrLetterCaseKeepsTheWholePathAsPrefix) {
    const test::FakeOutside fake;
    const OutsideLayout& layout = fake.layout();
    test::TempDir root;
    std::string upper(layout.command_in_prefix);
    for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    for (const std::string& file : {join(root.path(), upper), join(root.path(), "/other-name")}) {
        // An entry under the cut prefix must not be found...
        touch(join(root.path(), layout.entry_in_prefix));
        EXPECT_EQ(find_js_entry(fake, file), std::nullopt) << file;
        // ...but one under the whole path, used as a folder, is.
        const std::string under_whole = file + std::string(layout.entry_in_prefix) + ".js";
        touch(under_whole);
        EXPECT_EQ(find_js_entry(fake, file), under_whole) << file;
    }
}

TEST(FindJsEntry, AFolderCountsAsAnEntry) {
    const test::FakeOutside fake;
    test::TempDir prefix;
    const std::string base = join(prefix.path(), fake.layout().entry_in_prefix);
    fs::create_directories(path_from_utf8(base));
    EXPECT_EQ(find_js_entry(fake, join(prefix.path(), fake.layout().command_in_prefix)), base);
}

class DetectInstallState : public ::testing::Test {
protected:
    DetectInstallState() {
        fake.fake_layout.home_variable = kHomeVariable;
        set_env(kHomeVariable, path_to_utf8(home.path()));
        command_file = join(prefix.path(), fake.fake_layout.command_in_prefix);
        fake.answer("npm prefix -g", 0, path_to_utf8(prefix.path()) + "\n");
    }
    std::string config() const { return path_to_utf8(home.path()) + "/.kestrune/kestrune.json"; }

    test::TempDir prefix, home;
    test::FakeOutside fake;
    std::string command_file;
};

TEST_F(DetectInstallState, ThreeStatesFromTheTwoFiles) {
    fake.fake_layout.fallback_folder_variable = kUnsetVariable;
    fake.fake_layout.fallback_folder_default = "/no/such/fallback";
    EXPECT_EQ(detect_install_state(fake), InstallState::NotInstalled);
    touch(config());
    EXPECT_EQ(detect_install_state(fake), InstallState::NotInstalled) << "configuration alone is not an install";
    touch(command_file);
    EXPECT_EQ(detect_install_state(fake), InstallState::InstalledConfigured);
    fs::remove(path_from_utf8(config()));
    EXPECT_EQ(detect_install_state(fake), InstallState::InstalledOnly);
}

TEST_F(DetectInstallState, FoldersCountAsExistingFiles) {
    fs::create_directories(path_from_utf8(command_file));
    EXPECT_EQ(detect_install_state(fake), InstallState::InstalledOnly);
    fs::create_directories(path_from_utf8(config()));
    EXPECT_EQ(detect_install_state(fake), InstallState::InstalledConfigured);
}

// The package's Node.js writes its configuration where os.homedir() points:
// the variable when it is set, the account's own profile folder otherwise.
TEST_F(DetectInstallState, HomeIsTheOneNodeJsUses) {
    touch(command_file);
    test::TempDir account;
    touch(path_to_utf8(account.path()) + "/.kestrune/kestrune.json");
    struct Row {
        const char* name;
        const char* variable;
        std::optional<std::string> value;  // nullopt: leave the variable unset
        bool account_known;
        InstallState want;
    } rows[] = {
        {"variable unset: the account's home", kUnsetVariable, std::nullopt, true, InstallState::InstalledConfigured},
        {"variable empty: the account's home", "QUILL_STATUS_TEST_EMPTY", "", true, InstallState::InstalledConfigured},
        {"variable set: it wins", kHomeVariable, path_to_utf8(home.path()), true, InstallState::InstalledOnly},
        {"no home known at all", kUnsetVariable, std::nullopt, false, InstallState::InstalledOnly},
    };
    for (const auto& row : rows) {
        if (row.value) set_env(row.variable, *row.value);
        fake.fake_layout.home_variable = row.variable;
        fake.fake_account_home = row.account_known ? std::optional(path_to_utf8(account.path())) : std::nullopt;
        EXPECT_EQ(detect_install_state(fake), row.want) << row.name;
    }
}

TEST_F(DetectInstallState, FallbackCommandFileCountsWhenNpmFails) {
    test::FakeOutside failing;
    failing.fake_layout = fake.fake_layout;
    failing.fake_layout.fallback_folder_variable = kAppdataVariable;
    test::TempDir appdata;
    set_env(kAppdataVariable, path_to_utf8(appdata.path()));
    failing.answer("npm prefix -g", 1, "");
    EXPECT_EQ(detect_install_state(failing), InstallState::NotInstalled);
    touch(join(appdata.path(), failing.fake_layout.fallback_command_in_folder));
    touch(config());
    EXPECT_EQ(detect_install_state(failing), InstallState::InstalledConfigured);
}

TEST(InstallStateName, TheThreeTexts) {
    EXPECT_EQ(install_state_name(InstallState::NotInstalled), "not_installed");
    EXPECT_EQ(install_state_name(InstallState::InstalledOnly), "installed_only");
    EXPECT_EQ(install_state_name(InstallState::InstalledConfigured), "installed_configured");
}

}  // namespace
}  // namespace quill
