/*
 * Checks the decisions a window shell needs that can be tested without a window. decide_navigation
 * judges whether an address loads, opens outside or is refused, and page_path_of turns a page
 * address into an asset path. page_receive_script wraps native text into a script for the page,
 * and the WebView2 functions word start failures and judge runtime versions.
 */
#include "shell/window_config.hpp"

#include <gtest/gtest.h>

#include <vector>

#include <nlohmann/json.hpp>

namespace quill {
namespace {

constexpr std::string_view kOrigin = "app://quillomar";

TEST(Navigation, OnlyThePagesOwnAddressesLoadAndOnlyAskedForClicksGoOutside) {
    using V = NavigationVerdict;
    struct Case {
        const char* what;
        NavigationRequest req;
        V want;
    } cases[] = {
        {"the entry file", {"app://quillomar/index.html"}, V::Load},
        {"origin alone", {"app://quillomar"}, V::Load},
        {"case of scheme and host", {"APP://Quillomar/index.html?x#y"}, V::Load},
        {"look-alike host", {"app://quillomar.evil/index.html"}, V::Refuse},
        {"user info trick", {"app://quillomar@evil/"}, V::Refuse},
        {"other port", {"app://quillomar:81/"}, V::Refuse},
        {"own address in a new window", {"app://quillomar/index.html", true, 1}, V::Refuse},
        {"plain click on an http link", {"http://example.test/", false, 1}, V::Refuse},
        {"script navigation", {"https://example.test/"}, V::Refuse},
        {"_blank link", {"https://example.test/a", true, 1}, V::OpenOutside},
        {"ctrl click", {"http://example.test/", false, 1, true}, V::OpenOutside},
        {"shift click", {"mailto:a@example.test", false, 1, false, true}, V::OpenOutside},
        {"tel with ctrl", {"tel:+8610", false, 1, true}, V::OpenOutside},
        {"_blank with meta", {"https://example.test/", true, 1, false, false, true}, V::Refuse},
        {"_blank with alt", {"https://example.test/", true, 1, false, false, false, true}, V::Refuse},
        {"middle button", {"https://example.test/", true, 2}, V::Refuse},
        {"window.open by script", {"https://example.test/", true, 0}, V::Refuse},
        {"file scheme", {"file:///etc/passwd", true, 1}, V::Refuse},
        {"javascript scheme", {"javascript:alert(1)", false, 1, true}, V::Refuse},
        {"scheme only", {"https://", true, 1}, V::Refuse},
    };
    for (const auto& c : cases) EXPECT_EQ(decide_navigation(c.req, kOrigin), c.want) << c.what;
}

TEST(Navigation, PathOfAPageAddress) {
    // A bare origin means the root, "/", while an address of another origin gives an empty path,
    // so the two can be told apart.
    const std::pair<const char*, const char*> cases[] = {
        {"https://quillomar.localhost/assets/a.js?v=1#x", "/assets/a.js"},
        {"https://quillomar.localhost", "/"},
        {"https://quillomar.localhost/", "/"},
        {"https://quillomar.localhost.evil/x", ""},
        {"https://other/x", ""},
    };
    for (const auto& [url, path] : cases)
        EXPECT_EQ(page_path_of(url, WindowConfig::webview2_page_origin), path) << url;
}

TEST(PageReceiveScript, NativeTextStaysDataInsideOneStringLiteral) {
    // Quotes, backslashes, a closing script tag, line ends (including the two
    // that end older engines' literals), Chinese text and invalid UTF-8.
    const std::string nasty = std::string("{\"value\":\"a\\\"b\\\\c\");alert(1);//</script>\n\r") +
                              "\xE2\x80\xA8\xE2\x80\xA9 张三 \xFF end\"}";
    const std::string script = page_receive_script(nasty);
    const std::string head = "window.__quillomarReceive(\"";
    ASSERT_EQ(script.substr(0, head.size()), head);
    ASSERT_EQ(script.back(), ')');
    // The head ends with the opening quote, so the literal starts one byte before the head's end.
    // For a body of L bytes the script is head + L + 2 long; taking off the head leaves L + 2,
    // which is the body with both quotes and without the closing bracket.
    const std::string literal = script.substr(head.size() - 1, script.size() - head.size());
    // Printable ASCII only, and the one unescaped quote is the closing one.
    for (std::size_t i = 0; i < literal.size(); ++i) {
        // Unsigned, because a byte above 0x7F could be negative as a plain char.
        const unsigned char c = static_cast<unsigned char>(literal[i]);
        ASSERT_TRUE(c >= 0x20 && c < 0x7F) << "byte " << i;
        if (c == '\\') {
            // Skips the escaped character, so that \" is not mistaken for the end of the literal.
            ++i;
        } else if (c == '"') {
            ASSERT_TRUE(i == 0 || i == literal.size() - 1) << "quote at " << i;
        }
    }
    // A JSON parser undoes the escapes. The text must come back unchanged except for the invalid
    // byte 0xFF, which becomes the replacement character U+FFFD, bytes EF BF BD.
    const std::string back = nlohmann::json::parse(literal).get<std::string>();
    EXPECT_EQ(back, std::string("{\"value\":\"a\\\"b\\\\c\");alert(1);//</script>\n\r") +
                        "\xE2\x80\xA8\xE2\x80\xA9 张三 \xEF\xBF\xBD end\"}");
}

TEST(WebView2Start, EachFailureIsWordedByItsCause) {
    struct Case {
        WebView2StartFailure failure;
        std::string detail;
        // Parts the message must contain; those in never belong to another cause and would send
        // the user the wrong way. A runtime that is installed but fails to start, for example,
        // must not be called missing or too old.
        std::vector<std::string> says;
        std::vector<std::string> never;
    } cases[] = {
        {WebView2StartFailure::RuntimeMissing, "", {"未检测到 WebView2 运行时", "下载地址："}, {"过旧", "失败"}},
        {WebView2StartFailure::RuntimeTooOld, "85.0.564.44", {"版本过旧（85.0.564.44）", "下载地址："}, {"未检测到"}},
        {WebView2StartFailure::EnvironmentFailed, "0x80070005 拒绝访问。",
         {"已安装", "创建 WebView2 环境失败：0x80070005 拒绝访问。"}, {"未检测到", "过旧"}},
        {WebView2StartFailure::ControllerFailed, "0x8007139F 组或资源的状态不是执行请求操作的正确状态。",
         {"创建 WebView2 控制器失败：0x8007139F"}, {"未检测到", "过旧", "环境"}},
    };
    for (const auto& c : cases) {
        const std::string text = webview2_start_failure_message(c.failure, c.detail);
        for (const auto& part : c.says) EXPECT_NE(text.find(part), std::string::npos) << text;
        for (const auto& part : c.never) EXPECT_EQ(text.find(part), std::string::npos) << text;
    }
}

TEST(WebView2Start, RuntimeVersionsAreComparedAsNumbers) {
    const std::pair<const char*, bool> cases[] = {
        {"86.0.616.0", true},  {"86.0.616.1", true},  {"120.0.2210.91", true}, {"100.0.1.0", true},
        {"86.0.615.99", false}, {"85.0.564.44", false}, {"9.0.9999.0", false},
        // Unreadable: the start itself says what fails.
        {"", true}, {"abc", true}, {"86.0.616", true}, {"86..616.0", true},
    };
    for (const auto& [version, ok] : cases) EXPECT_EQ(webview2_version_supported(version), ok) << version;
}

}  // namespace
}  // namespace quill
