#include "shell/window_config.hpp"

#include <gtest/gtest.h>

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
    const std::string literal = script.substr(head.size() - 1, script.size() - head.size());
    // Printable ASCII only, and the one unescaped quote is the closing one.
    for (std::size_t i = 0; i < literal.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(literal[i]);
        ASSERT_TRUE(c >= 0x20 && c < 0x7F) << "byte " << i;
        if (c == '\\') {
            ++i;
        } else if (c == '"') {
            ASSERT_TRUE(i == 0 || i == literal.size() - 1) << "quote at " << i;
        }
    }
    const std::string back = nlohmann::json::parse(literal).get<std::string>();
    EXPECT_EQ(back, std::string("{\"value\":\"a\\\"b\\\\c\");alert(1);//</script>\n\r") +
                        "\xE2\x80\xA8\xE2\x80\xA9 张三 \xEF\xBF\xBD end\"}");
}

}  // namespace
}  // namespace quill
