// Which digest a Node.js download must match: the published one, unless the
// sandbox on this machine serves its own package and names its digest.
#include "node_manager/node_release.hpp"

#include <gtest/gtest.h>

#include "platform/sha256.hpp"
#include "node_manager/node_install.hpp"
#include "platform/profile_fallback.hpp"
#include "support/temp_dir.hpp"
#include "support/recording_sink.hpp"
#include "support/sleepers.hpp"

namespace quill {
namespace {

TEST(IsLoopbackUrl, OnlyThisMachine) {
    struct Case {
        const char* url;
        bool loopback;
    } cases[] = {
        {"http://127.0.0.1:4873", true},
        {"http://127.0.0.1", true},
        {"HTTP://LOCALHOST:8080/registry", true},
        {"https://127.1.2.3:443/x?y#z", true},
        {"http://[::1]:4873", true},
        {"https://mirror.example.test", false},
        {"http://127.0.0.1.example.test", false},
        {"http://127.0.0.1@mirror.example.test", false},
        {"http://user:pw@127.0.0.1:4873", false},
        {"http://localhost.example.test", false},
        {"http://128.0.0.1", false},
        {"http://127.0.0.256", false},
        {"http://127.0.0", false},
        {"http://127.0.0.1:", false},
        {"http://127.0.0.1:80x", false},
        {"ftp://127.0.0.1", false},
        {"127.0.0.1:4873", false},
        {"http://[::2]", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_loopback_url(c.url), c.loopback) << c.url;
}

// from_setting and setting_refused are separate answers: at most one is true in a row, and both
// are false when the published digest is used with nothing turned down.
TEST(ExpectedNodeSha256, SettingHonouredOnlyForALoopbackMirror) {
    const std::string file = "node-v22.14.0-x64.msi";
    // The dereference needs a file name that has a published digest; for one without, the optional
    // is empty and reading it is undefined.
    const std::string published = *published_node_sha256(file);
    // The first row passes 64 capital A's with a space before and a newline after, and expects
    // these 64 small ones, so the setting is trimmed and lowercased before use.
    const std::string own = std::string(64, 'a');
    struct Case {
        const char* mirror;
        std::string setting;
        std::string want;
        bool from_setting, refused;
    } cases[] = {
        {"http://127.0.0.1:4873", " " + std::string(64, 'A') + "\n", own, true, false},
        {"https://mirror.example.test", own, published, false, true},
        {"http://127.0.0.1@mirror.example.test", own, published, false, true},
        {"https://mirror.example.test", "", published, false, false},
        {"http://127.0.0.1:4873", "", published, false, false},
    };
    for (const auto& c : cases) {
        const ExpectedDigest d = expected_node_sha256(file, c.mirror, c.setting);
        EXPECT_EQ(d.sha256, c.want) << c.mirror << " / " << c.setting;
        EXPECT_EQ(d.from_setting, c.from_setting) << c.mirror;
        EXPECT_EQ(d.setting_refused, c.refused) << c.mirror;
    }
    EXPECT_EQ(expected_node_sha256("node-v1-unknown.zip", "https://mirror.example.test", "").sha256, "");
}

// The whole Node.js installation with both variables set and a mirror that
// is not this machine: the package matching the setting is refused, and the
// log says why.
TEST(InstallNode, ChecksumSettingForAnotherMachinesMirrorIsIgnoredAndLogged) {
    const std::string body = "any package at all";
    test::TempDir dir;
    test::RecordingSink sink;
    Settings settings;
    settings.registry_url = "https://mirror.example.test";
    // This digest fits the served body exactly, so the download would succeed if the setting were
    // honoured. The failure expected below can then only come from comparing with another digest.
    settings.node_sha256 = sha256_hex(body);
    test::RecordingSleeper sleeper;
    NodeInstallOptions o(settings, sleeper, nullptr, account_profile_folder);
    o.download_dir = dir.path();
    std::string requested;
    o.download.get = [&](std::string_view url, std::chrono::milliseconds, const HttpHandlers& h, const HttpGetRequest&) -> Result<void> {
        requested = std::string(url);
        // The declared length equals the body, which keeps the short-body failure and its retries
        // out of this test.
        if (auto r = h.on_head(HttpHead{200, body.size(), {}}); !r) return r;
        return h.on_chunk(body);
    };
    auto r = install_node(sink, 14, o);

    // ASSERT ends the test here on success, so error() is read only from a failed result.
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "Node.js 安装包校验失败（SHA-256 不匹配），请检查网络或镜像后重试。");
    // rfind with position 0 is a prefix check: mirror and version folder are fixed, the package
    // name after them is left open.
    EXPECT_EQ(requested.rfind("https://mirror.example.test/-/binary/node/v22.14.0/", 0), 0u) << requested;
    EXPECT_TRUE(sink.logged("[node] ⚠ 忽略 QUILLOMAR_NODE_SHA256：镜像地址不是本机地址，使用官方发布的校验值"));
}

// The download's attempt limit, retries and pause come from the options of
// the installation as a whole: a caller that allows no retry gets one
// attempt, one that allows two gets three, each with the deadline it named.
TEST(InstallNode, DownloadTakesTheRetriesAndDeadlineItIsGiven) {
    // The pause doubles from its base of 40 ms: two retries wait 40, then 80. Nothing is waited
    // after the last attempt, so there is one pause fewer than attempts.
    const struct {
        int retries;
        std::vector<std::chrono::milliseconds> pauses;
    } rows[] = {
        {0, {}},
        {2, {std::chrono::milliseconds(40), std::chrono::milliseconds(80)}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.retries);
        test::TempDir dir;
        test::RecordingSink sink;
        test::RecordingSleeper sleeper;
        Settings settings;
        settings.registry_url = "http://127.0.0.1:9";
        NodeInstallOptions o(settings, sleeper, nullptr, account_profile_folder);
        o.download_dir = dir.path();
        // Nothing creates this folder, so no offline package is found and the installation has to
        // go through the download whose attempts are counted.
        o.offline_dir = dir.path() / "no-offline-package";
        o.download.retries = row.retries;
        o.download.retry_pause = std::chrono::milliseconds(40);
        o.download.deadline = std::chrono::milliseconds(1234);
        std::vector<std::chrono::milliseconds> deadlines;
        // The getter is replaced, so nothing connects to the address above; it fails before any
        // head or chunk, which counts as a failure worth retrying.
        o.download.get = [&](std::string_view, std::chrono::milliseconds deadline, const HttpHandlers&,
                             const HttpGetRequest&) -> Result<void> {
            deadlines.push_back(deadline);
            return make_error("连接被重置");
        };
        EXPECT_FALSE(install_node(sink, 14, o).ok());
        // One entry per attempt: with two retries the list is 1234 three times, so the deadline is
        // neither shortened nor shared out between attempts.
        EXPECT_EQ(deadlines, std::vector<std::chrono::milliseconds>(row.retries + 1, std::chrono::milliseconds(1234)));
        EXPECT_EQ(sleeper.pauses(), row.pauses);
    }
}

}  // namespace
}  // namespace quill
