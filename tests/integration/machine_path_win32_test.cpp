// The machine `Path` in the registry of the test prefix, written the way an
// installer or an administrator would (`reg add`, or the registry API for
// values reg.exe cannot express), then read back by the PATH refresh. The
// original value is put back after every case, since Wine builds the
// environment of new programs from it.
#include <windows.h>

#include <gtest/gtest.h>

#include "node_manager/path_refresh.hpp"
#include "platform/env.hpp"
#include "platform/machine_path.hpp"
#include "platform/process.hpp"
#include "support/env_guard.hpp"
#include "support/helpers.hpp"

namespace quill {
namespace {

// The same key as kKeyText, without its root: the registry API takes the root as a handle, while
// reg.exe wants it in the text. Change both together, or the cases write one key and restore
// another.
constexpr const wchar_t* kKey = L"SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment";
constexpr const char* kKeyText = "HKLM\\SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment";

class MachinePath : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, kKey, 0, KEY_READ | KEY_WRITE, &key_), ERROR_SUCCESS);
        DWORD size = 0;
        // With no buffer, this call only reports the value's type and its size in bytes. The type
        // is kept too, so that TearDown can put an expandable value back as expandable.
        had_value_ = RegQueryValueExW(key_, L"Path", nullptr, &type_, nullptr, &size) == ERROR_SUCCESS;
        if (had_value_) {
            saved_.resize(size);
            RegQueryValueExW(key_, L"Path", nullptr, &type_, saved_.data(), &size);
        }
        // A known starting PATH, which the cases then expect to find whole behind the machine
        // value.
        env_.set("PATH", "C:\\old bin;C:\\windows\\system32");
    }
    void TearDown() override {
        // A value that was absent at the start is deleted again, so nothing a case wrote stays
        // behind.
        if (had_value_)
            RegSetValueExW(key_, L"Path", 0, type_, saved_.data(), static_cast<DWORD>(saved_.size()));
        else
            RegDeleteValueW(key_, L"Path");
        RegCloseKey(key_);
    }

    // reg.exe is started by full path: the cases change PATH.
    static void reg(std::vector<std::string> args) {
        Command c;
        c.program = "C:\\windows\\system32\\reg.exe";
        c.args = std::move(args);
        auto r = run_process(c, test::child_limit);
        ASSERT_TRUE(r) << r.error();
        ASSERT_EQ(r->exit_code, 0) << r->out << r->err;
    }
    // Stores exactly the characters given: size() counts embedded NULs but not the string's own
    // terminator. Seven characters become 14 bytes, and an empty string becomes a value of zero
    // bytes.
    void set_raw(DWORD type, const std::wstring& data_with_nuls) {
        ASSERT_EQ(RegSetValueExW(key_, L"Path", 0, type, reinterpret_cast<const BYTE*>(data_with_nuls.data()),
                                 static_cast<DWORD>(data_with_nuls.size() * sizeof(wchar_t))),
                  ERROR_SUCCESS);
    }

    HKEY key_ = nullptr;
    // When false, type_ and saved_ hold nothing to restore.
    bool had_value_ = false;
    DWORD type_ = 0;
    std::vector<BYTE> saved_;
    test::EnvGuard env_;
};

// The refresh puts the machine value and a semicolon before the current PATH, without expanding
// variables or looking for entries already there.
TEST_F(MachinePath, ExpandableValueLandsUnexpandedAndTwiceDoublesIt) {
    reg({"add", kKeyText, "/v", "Path", "/t", "REG_EXPAND_SZ", "/d", "%SystemRoot%\\system32;C:\\Program Files\\nodejs",
         "/f"});
    refresh_path_from_registry("");
    EXPECT_EQ(env_value("PATH"), "%SystemRoot%\\system32;C:\\Program Files\\nodejs;C:\\old bin;C:\\windows\\system32");
    // Starts from the PATH the first refresh left, hence the machine value twice and the old
    // entries once.
    refresh_path_from_registry("");
    EXPECT_EQ(env_value("PATH"),
              "%SystemRoot%\\system32;C:\\Program Files\\nodejs;%SystemRoot%\\system32;C:\\Program Files\\nodejs;"
              "C:\\old bin;C:\\windows\\system32");
}

TEST_F(MachinePath, MissingOrNonTextValueLeavesPathAlone) {
    reg({"delete", kKeyText, "/v", "Path", "/f"});
    refresh_path_from_registry("");
    EXPECT_EQ(env_value("PATH"), "C:\\old bin;C:\\windows\\system32");
    reg({"add", kKeyText, "/v", "Path", "/t", "REG_DWORD", "/d", "5", "/f"});
    refresh_path_from_registry("");
    EXPECT_EQ(env_value("PATH"), "C:\\old bin;C:\\windows\\system32");
    // A number gives nullopt, unlike an empty text value, which reads as "" in the decoding case
    // below.
    EXPECT_EQ(read_machine_path(""), std::nullopt);
}

// The separator is added even when nothing follows it: "C:\\m", ";" and an empty PATH.
TEST_F(MachinePath, UnsetProcessPathGivesValueAndOneSemicolon) {
    reg({"add", kKeyText, "/v", "Path", "/t", "REG_SZ", "/d", "C:\\m", "/f"});
    env_.unset("PATH");
    refresh_path_from_registry("");
    EXPECT_EQ(env_value("PATH"), "C:\\m;");
}

struct RawCase {
    const char* name;
    DWORD type;
    std::wstring data;
    std::string expected;
};

TEST_F(MachinePath, DecodesStoredTextAsWritten) {
    const std::wstring big(20000, L'a');  // 40 000 bytes, far past the first 2048-byte buffer
    // The explicit lengths keep the embedded NULs, where the constructor would otherwise stop at
    // the first. Of the 11 characters in the multi-string, the inner NUL turns into a line feed
    // and the last two are dropped. The lone surrogate becomes U+FFFD, and its literal is split so
    // that "b" is not read as another hex digit.
    const RawCase cases[] = {
        {"trailing NULs dropped", REG_SZ, std::wstring(L"C:\\x\0\0\0", 7), "C:\\x"},
        {"multi-string separators as LF", REG_MULTI_SZ, std::wstring(L"C:\\a\0C:\\b\0\0", 11), "C:\\a\nC:\\b"},
        {"unpaired surrogate", REG_SZ, std::wstring(L"C:\\a") + wchar_t(0xD800) + L"b", "C:\\a\xef\xbf\xbd" "b"},
        {"Chinese folder", REG_EXPAND_SZ, L"C:\\\x5f20\x4e09\\node", "C:\\\xe5\xbc\xa0\xe4\xb8\x89\\node"},
        {"40 KB value", REG_SZ, big, std::string(20000, 'a')},
        {"empty value", REG_SZ, L"", ""},
    };
    for (const auto& c : cases) {
        set_raw(c.type, c.data);
        EXPECT_EQ(read_machine_path(""), c.expected) << c.name;
    }
}

}  // namespace
}  // namespace quill
