// The proxy handed to npm, from the places Windows keeps it: the process
// environment first, then the user's Internet settings, which are written
// here into the registry as the settings dialog writes them (the binary
// DefaultConnectionSettings value); the original value is put back.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/proxy.hpp"
#include "support/env_guard.hpp"

namespace quill {
namespace {

constexpr const wchar_t* kKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\Connections";
constexpr const wchar_t* kValue = L"DefaultConnectionSettings";

// magic 0x46, a counter, flags (2: a fixed proxy), then the proxy and the
// bypass list, each as a length and its bytes, then an empty script address.
std::vector<BYTE> connection_settings(const std::string& proxy) {
    std::vector<BYTE> blob;
    auto dword = [&](std::uint32_t v) {
        for (int i = 0; i < 4; ++i) blob.push_back(static_cast<BYTE>(v >> (8 * i)));
    };
    auto text = [&](const std::string& s) {
        dword(static_cast<std::uint32_t>(s.size()));
        blob.insert(blob.end(), s.begin(), s.end());
    };
    dword(0x46);
    dword(1);
    dword(proxy.empty() ? 1 : 3);
    text(proxy);
    text("<local>");
    text("");
    for (int i = 0; i < 8; ++i) dword(0);
    return blob;
}

class SystemProxy : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, kKey, 0, nullptr, 0, KEY_READ | KEY_WRITE, nullptr, &key_, nullptr),
                  ERROR_SUCCESS);
        DWORD size = 0;
        had_ = RegQueryValueExW(key_, kValue, nullptr, nullptr, nullptr, &size) == ERROR_SUCCESS;
        if (had_) {
            saved_.resize(size);
            RegQueryValueExW(key_, kValue, nullptr, nullptr, saved_.data(), &size);
        }
        for (const char* name : {"HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy"}) env_.unset(name);
    }
    void TearDown() override {
        if (had_)
            RegSetValueExW(key_, kValue, 0, REG_BINARY, saved_.data(), static_cast<DWORD>(saved_.size()));
        else
            RegDeleteValueW(key_, kValue);
        RegCloseKey(key_);
    }
    void write_settings(const std::string& proxy) {
        const auto blob = connection_settings(proxy);
        ASSERT_EQ(RegSetValueExW(key_, kValue, 0, REG_BINARY, blob.data(), static_cast<DWORD>(blob.size())),
                  ERROR_SUCCESS);
    }

    HKEY key_ = nullptr;
    bool had_ = false;
    std::vector<BYTE> saved_;
    test::EnvGuard env_;
};

TEST_F(SystemProxy, FromTheEnvironmentThenTheUsersInternetSettings) {
    struct Case {
        const char* name;
        std::string settings;                  // the fixed proxy of the Internet settings
        std::optional<std::string> https_env;  // HTTPS_PROXY
        std::optional<std::string> want;
    } cases[] = {
        {"fixed proxy in the settings", "127.0.0.1:3128", std::nullopt, "http://127.0.0.1:3128"},
        {"per-scheme list", "http=127.0.0.1:80;https=127.0.0.1:8443", std::nullopt, "http://127.0.0.1:8443"},
        {"the environment wins", "127.0.0.1:3128", "http://127.0.0.2:9000", "http://127.0.0.2:9000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write_settings(c.settings);
        if (c.https_env)
            env_.set("HTTPS_PROXY", *c.https_env);
        else
            env_.unset("HTTPS_PROXY");
        EXPECT_EQ(system_proxy(), c.want);
    }
}

}  // namespace
}  // namespace quill
