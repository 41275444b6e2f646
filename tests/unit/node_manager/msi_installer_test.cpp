#include "node_manager/msi_installer.hpp"

#include <gtest/gtest.h>

#include "node_manager/node_release.hpp"

namespace quill {
namespace {

std::string script_for(const std::string& quoted) {
    return "$p = Start-Process msiexec -ArgumentList '/i \"" + quoted +
           "\" /quiet /norestart ADDLOCAL=ALL' -Verb RunAs -Wait -PassThru; if ($p) { $p.ExitCode } else { 1 }";
}

// The path lands inside a single-quoted PowerShell string: every quote
// character that would end that string is doubled, so the path can neither
// break the script nor append commands to it.
TEST(ElevatedInstallScript, QuotesThePathSafely) {
    struct Case {
        std::string path, quoted;
    } cases[] = {
        {R"(C:\Users\alice\AppData\Local\Temp\node-v22.14.0-x64.msi)",
         R"(C:\Users\alice\AppData\Local\Temp\node-v22.14.0-x64.msi)"},
        {R"(C:\Users\O'Neil\Temp\node.msi)", R"(C:\Users\O''Neil\Temp\node.msi)"},
        {R"(C:\Users\x'; Remove-Item C:\ -Recurse; '\node.msi)", R"(C:\Users\x''; Remove-Item C:\ -Recurse; ''\node.msi)"},
        {"C:\\Users\\O\u2019Neil\\n.msi", "C:\\Users\\O\u2019\u2019Neil\\n.msi"},
        {"C:\\\u2018a\u201A\u201B\\n.msi", "C:\\\u2018\u2018a\u201A\u201A\u201B\u201B\\n.msi"},
        {R"(C:\Users\张三 & $env:X %TEMP%\n.msi)", R"(C:\Users\张三 & $env:X %TEMP%\n.msi)"},
        {R"(C:\a"b\n.msi)", R"(C:\a\"b\n.msi)"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(elevated_install_script(c.path), script_for(c.quoted)) << c.path;
}

TEST(ParseExitCodeText, SignedThirtyTwoBit) {
    struct Case {
        const char* text;
        std::optional<std::int32_t> want;
    } cases[] = {
        {"0", 0},
        {"1638", 1638},
        {"+1603", 1603},
        {"-1", -1},
        {"2147483647", 2147483647},
        {"-2147483648", INT32_MIN},
        {"2147483648", std::nullopt},
        {"", std::nullopt},
        {"+", std::nullopt},
        {"+-1", std::nullopt},
        {"16 38", std::nullopt},
        {"1638\r\n1", std::nullopt},
        {"Start-Process : 由于取消了该操作", std::nullopt},
        {"0x666", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_exit_code_text(c.text), c.want) << c.text;
}

TEST(NodeRelease, DownloadUrlAndWhichFilesHaveAPublishedChecksum) {
    EXPECT_EQ(node_download_url("https://mirror.example", "node-v22.14.0-x64.msi"),
              "https://mirror.example/-/binary/node/v22.14.0/node-v22.14.0-x64.msi");
    // The packages the program installs have a published digest; any other
    // file name must not borrow one.
    EXPECT_TRUE(published_node_sha256("node-v22.14.0-x64.msi").has_value());
    EXPECT_TRUE(published_node_sha256("node-v22.14.0-linux-x64.tar.xz").has_value());
    EXPECT_EQ(published_node_sha256("node-v22.14.0-x86.msi"), std::nullopt);
}

}  // namespace
}  // namespace quill
