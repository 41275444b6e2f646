// install_node on Linux from start to end: the package comes from a loopback
// mirror, is checked, unpacked by the real tar into a temporary HOME, linked
// into ~/.local/bin, and the real `node -v` then answers through the
// refreshed PATH. The package is a small tarball made here with the layout
// of the official one.
#include <gtest/gtest.h>
#include <stdlib.h>

#include "common/sha256.hpp"
#include "loopback_http.hpp"
#include "node_manager/node_check.hpp"
#include "node_manager/node_install.hpp"
#include "outside/node_package.hpp"
#include "support/temp_dir.hpp"
#include "unit/onboard/recording_sink.hpp"

namespace quill {
namespace {

namespace fs = std::filesystem;
using test::read_all;
using test::RecordingSink;
using test::TempDir;
using test::write_all;

class EnvGuard {
public:
    void set(const char* name, const std::string& value) {
        remember(name);
        ::setenv(name, value.c_str(), 1);
    }
    void unset(const char* name) {
        remember(name);
        ::unsetenv(name);
    }
    ~EnvGuard() {
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
            if (it->second)
                ::setenv(it->first.c_str(), it->second->c_str(), 1);
            else
                ::unsetenv(it->first.c_str());
        }
    }

private:
    void remember(const char* name) {
        const char* v = std::getenv(name);
        saved_.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
    }
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

void make_executable(const fs::path& p, const std::string& text) {
    write_all(p, text);
    fs::permissions(p, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
}

class NodeInstallPosix : public ::testing::Test {
protected:
    void SetUp() override {
        package_ = native_node_package().file_name;
        top_ = package_.substr(0, package_.size() - std::string(".tar.xz").size());
        home_ = dir_.path() / "home";
        fs::create_directories(home_);
        mirror_ = dir_.path() / "mirror";
        fs::create_directories(mirror_);
        server_ = std::make_unique<test::LoopbackHttp>(mirror_.string());
        ASSERT_TRUE(server_->ready());
        env_.set("HOME", home_.string());
        env_.set("PATH", "/usr/bin:/bin");
    }

    // The official layout: bin/node, bin/npm and bin/npx (links into
    // lib/node_modules/npm), here as small shell scripts.
    std::string make_package(const std::string& version) {
        const fs::path src = dir_.path() / "src";
        fs::remove_all(src);
        const fs::path root = src / top_;
        fs::create_directories(root / "bin");
        fs::create_directories(root / "lib" / "node_modules" / "npm" / "bin");
        make_executable(root / "bin" / "node", "#!/bin/sh\necho " + version + "\n");
        make_executable(root / "lib/node_modules/npm/bin/npm-cli.js", "#!/bin/sh\necho npm stand-in\n");
        make_executable(root / "lib/node_modules/npm/bin/npx-cli.js", "#!/bin/sh\necho npx stand-in\n");
        fs::create_symlink("../lib/node_modules/npm/bin/npm-cli.js", root / "bin" / "npm");
        fs::create_symlink("../lib/node_modules/npm/bin/npx-cli.js", root / "bin" / "npx");
        Command tar;
        tar.program = "tar";
        tar.args = {"-cJf", (mirror_ / package_).string(), "-C", src.string(), top_};
        auto r = run_process(tar);
        EXPECT_TRUE(r && r->exit_code == 0);
        return read_all(mirror_ / package_);
    }

    Result<void> install(RecordingSink& sink) {
        NodeInstallOptions o;
        o.temp_dir = dir_.path();
        o.registry_url = server_->base();
        o.machine_env_file = (dir_.path() / "no-environment").string();
        o.node_sha256 = sha_;
        return install_node(sink, 14, o);
    }

    TempDir dir_;
    fs::path home_, mirror_;
    std::string package_, top_;
    std::string sha_;  // the checksum setting; "" = the published digest
    std::unique_ptr<test::LoopbackHttp> server_;
    EnvGuard env_;
};

TEST_F(NodeInstallPosix, InstallsLinksAndMakesNodeAnswer) {
    const std::string bytes = make_package("v22.14.0");
    sha_ = sha256_hex(bytes);
    RecordingSink sink;
    ASSERT_TRUE(install(sink).ok());

    const auto events = sink.progress();
    ASSERT_GE(events.size(), 4u);
    EXPECT_EQ(events.front(), "downloading_node 14 正在下载 Node.js 安装包...");
    EXPECT_EQ(events[events.size() - 3], "downloading_node 50 正在下载 Node.js... 50%");
    EXPECT_EQ(events[events.size() - 2], "installing_node 55 正在安装 Node.js，请稍候...");
    EXPECT_EQ(events.back(), "installing_node 70 Node.js 安装完成");

    const fs::path bin = home_ / ".local" / "bin";
    for (const char* name : {"node", "npm", "npx"}) {
        ASSERT_TRUE(fs::is_symlink(bin / name)) << name;
        EXPECT_EQ(fs::read_symlink(bin / name), home_ / ".local/lib/nodejs" / top_ / "bin" / name);
    }
    EXPECT_EQ(std::string(std::getenv("PATH")).rfind((bin.string() + ":"), 0), 0u) << std::getenv("PATH");
    const NodeCheck check = detect_node(system_outside());
    EXPECT_TRUE(check.available);
    EXPECT_EQ(check.version, "v22.14.0");
    EXPECT_TRUE(fs::exists(dir_.path() / package_)) << "the downloaded package stays in the temporary folder";

    // A second run replaces the copy and the links with the new package.
    const std::string newer = make_package("v22.14.1");
    sha_ = sha256_hex(newer);
    RecordingSink again;
    ASSERT_TRUE(install(again).ok());
    EXPECT_EQ(detect_node(system_outside()).version, "v22.14.1");
}

TEST_F(NodeInstallPosix, BrokenArchiveLeavesTheWorkingCopy) {
    const std::string good = make_package("v22.14.0");
    sha_ = sha256_hex(good);
    RecordingSink first;
    ASSERT_TRUE(install(first).ok());

    const std::string broken = "this is not an xz archive";
    write_all(mirror_ / package_, broken);
    sha_ = sha256_hex(broken);
    RecordingSink sink;
    auto r = install(sink);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().rfind("解压 Node.js 安装包失败（exit code: 2）：", 0), 0u) << r.error();
    EXPECT_EQ(sink.progress().back(), "installing_node 55 正在安装 Node.js，请稍候...");
    EXPECT_EQ(detect_node(system_outside()).version, "v22.14.0");
}

TEST_F(NodeInstallPosix, ForeignFileInTheBinFolderIsKept) {
    const std::string bytes = make_package("v22.14.0");
    sha_ = sha256_hex(bytes);
    fs::create_directories(home_ / ".local" / "bin");
    write_all(home_ / ".local/bin/node", "my own node");
    RecordingSink sink;
    auto r = install(sink);
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.error().find("已存在且不是链接"), std::string::npos) << r.error();
    EXPECT_EQ(read_all(home_ / ".local/bin/node"), "my own node");
}

TEST_F(NodeInstallPosix, DownloadRefusals) {
    const std::string bytes = make_package("v22.14.0");
    struct Case {
        const char* name;
        std::optional<std::string> sha_setting;  // nullopt: the built-in table
        bool remove_package;
        std::string error;
    } cases[] = {
        {"published digest applies without the setting", std::nullopt, false,
         "Node.js 安装包校验失败（SHA-256 不匹配），请检查网络或镜像后重试。"},
        {"digest differs", sha256_hex("another package"), false,
         "Node.js 安装包校验失败（SHA-256 不匹配），请检查网络或镜像后重试。"},
        {"mirror lacks the package", sha256_hex(bytes), true, "下载 Node.js 安装包失败：HTTP 404"},
    };
    for (const auto& c : cases) {
        sha_ = c.sha_setting.value_or("");
        if (c.remove_package) fs::remove(mirror_ / package_);
        RecordingSink sink;
        auto r = install(sink);
        ASSERT_FALSE(r.ok()) << c.name;
        EXPECT_EQ(r.error(), c.error) << c.name;
        EXPECT_FALSE(fs::exists(home_ / ".local/bin/node")) << c.name;
        EXPECT_FALSE(fs::exists(dir_.path() / package_)) << c.name;
    }
}

}  // namespace
}  // namespace quill
