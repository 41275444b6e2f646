/*
 * Checks how settings_from lays overrides over the defaults, with a map standing in for the
 * environment so the real variables play no part.
 */
#include "common/settings.hpp"

#include <gtest/gtest.h>

#include <map>

namespace quill {
namespace {

// A name not in the map reads as nullopt, like an unset variable, while an empty string counts as
// present; the tests tell the two apart.
Settings with(std::map<std::string, std::string> vars) {
    return settings_from([&](std::string_view name) -> std::optional<std::string> {
        auto it = vars.find(std::string(name));
        if (it == vars.end()) return std::nullopt;
        return it->second;
    });
}

TEST(Settings, OverridesApplyAndBadValuesKeepTheDefault) {
    const Settings d = default_settings();
    EXPECT_EQ(with({}).registry_url, d.registry_url);

    const Settings s = with({{"QUILLOMAR_REGISTRY_URL", "http://127.0.0.1:4873//"},
                             {"QUILLOMAR_MANUAL_URL", ""},
                             {"QUILLOMAR_MACHINE_ENV_FILE", "/tmp/env"}});
    EXPECT_EQ(s.registry_url, "http://127.0.0.1:4873") << "trailing slashes go";
    EXPECT_EQ(s.manual_url, d.manual_url) << "an empty value is no override";
    EXPECT_EQ(s.machine_env_file, "/tmp/env");

    struct Case {
        const char* value;
        std::uint16_t port;
    };
    // 65535 is the largest port that fits; 65536 would wrap to 0 in 16 bits, so it must fall back
    // to 18789 like 0, a sign or trailing letters.
    for (const Case& c : {Case{"4000", 4000}, Case{"65535", 65535}, Case{"0", 18789}, Case{"65536", 18789},
                          Case{"80x", 18789}, Case{"-1", 18789}, Case{"", 18789}})
        EXPECT_EQ(with({{"QUILLOMAR_GATEWAY_PORT", c.value}}).gateway_port, c.port) << c.value;
}

}  // namespace
}  // namespace quill
