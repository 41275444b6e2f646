// Proxy settings as npm is given them: the environment's names in their
// order, and Windows' per-scheme lists.
#include "platform/proxy.hpp"

#include <gtest/gtest.h>

#include <map>

namespace quill {
namespace {

TEST(ProxyAddress, SettingsBecomeAddresses) {
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {"127.0.0.1:3128", "http://127.0.0.1:3128"},
        {"  http://u:p@127.0.0.1:3128 ", "http://u:p@127.0.0.1:3128"},
        {"http=127.0.0.1:80;https=127.0.0.1:443", "http://127.0.0.1:443"},
        {"ftp=127.0.0.1:21 http=127.0.0.1:80", "http://127.0.0.1:80"},
        {"socks=127.0.0.1:1080", "http://127.0.0.1:1080"},
        {"", std::nullopt},
        {"https=", std::nullopt},
    };
    for (const auto& [setting, want] : cases) EXPECT_EQ(proxy_address(setting), want) << setting;
}

// Both spellings of the https name come before those of http. A blank value does not end the
// search: HTTPS_PROXY set to " " falls through to http_proxy.
TEST(ProxyFromEnvironment, HttpsFirstUpperCaseFirstEmptySkipped) {
    struct Case {
        std::map<std::string, std::string> env;
        std::optional<std::string> want;
    } cases[] = {
        {{{"HTTP_PROXY", "127.0.0.1:1"}, {"https_proxy", "127.0.0.1:2"}}, "http://127.0.0.1:2"},
        {{{"HTTPS_PROXY", "http://127.0.0.1:3"}, {"https_proxy", "127.0.0.1:2"}}, "http://127.0.0.1:3"},
        {{{"HTTPS_PROXY", " "}, {"http_proxy", "127.0.0.1:4"}}, "http://127.0.0.1:4"},
        {{}, std::nullopt},
    };
    for (const auto& c : cases) {
        // Reading from the row's map keeps the result independent of the proxy settings of the
        // machine running the test.
        auto got = proxy_from_environment([&](std::string_view name) -> std::optional<std::string> {
            auto it = c.env.find(std::string(name));
            if (it == c.env.end()) return std::nullopt;
            return it->second;
        });
        EXPECT_EQ(got, c.want);
    }
}

}  // namespace
}  // namespace quill
