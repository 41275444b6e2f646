// Serve mode's HTTP server in-process, reached by the program's own HTTP
// client: on Linux through libcurl, under Wine through WinHTTP against the
// Winsock listener.
#include "shell/serve.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "loopback_http.hpp"
#include "shell/page_assets.hpp"

namespace quill {
namespace {

using test::fetch;

// Takes everything after "token=" to the end, so the token must be the last query parameter. The
// address has to contain "token=": npos + 6 wraps round to 5, and the text from index 5 on would
// pass for a token.
std::string token_of(const std::string& address) { return address.substr(address.find("token=") + 6); }

TEST(PageServer, ServesThePageOnlyWithItsToken) {
    ServeAdditions additions;
    additions.get_routes = {{"/added", [] { return std::string("[]"); }}};
    auto server = PageServer::start(ServeOptions(Settings{}), [](std::string_view) -> Result<void> { return {}; },
                                    std::move(additions));
    ASSERT_TRUE(server) << server.error();
    const auto& s = **server;
    const std::string base = "http://127.0.0.1:" + std::to_string(s.port());
    const std::string token = token_of(s.address());
    EXPECT_EQ(s.address(), base + "/?token=" + token);
    EXPECT_EQ(token.size(), 32u);

    const auto [status, body] = fetch(s.address());
    EXPECT_EQ(status, 200);
    EXPECT_EQ(body, find_page_asset("/")->bytes);
    const auto png = fetch(base + "/assets/logo-DE-x81ID.png?token=" + token);
    EXPECT_EQ(png.first, 200);
    EXPECT_EQ(png.second, find_page_asset("/assets/logo-DE-x81ID.png")->bytes);
    EXPECT_EQ(fetch(base + "/assets/nothing.js?token=" + token).first, 404);

    for (const std::string& refused : {base + "/", base + "/assets/index-DJkyLMeP.js", base + "/?token=",
                                      base + "/?token=" + token.substr(1), base + "/?token=" + token + "0",
                                      base + "/added", base + "/events"})
        EXPECT_EQ(fetch(refused).first, 403) << refused;
    EXPECT_EQ(fetch(base + "/added?token=" + token).second, "[]");

    // Each start has its own token.
    auto other = PageServer::start(ServeOptions(Settings{}), [](std::string_view) -> Result<void> { return {}; });
    ASSERT_TRUE(other);
    EXPECT_NE(token_of((*other)->address()), token);
    EXPECT_EQ(fetch("http://127.0.0.1:" + std::to_string((*other)->port()) + "/?token=" + token).first, 403);
}

TEST(PageServer, APortInUseIsReported) {
    // The first server must stay in scope: it holds the port that the second start asks for.
    auto first = PageServer::start(ServeOptions(Settings{}), [](std::string_view) -> Result<void> { return {}; });
    ASSERT_TRUE(first);
    ServeOptions same(Settings{});
    same.port = (*first)->port();
    auto second = PageServer::start(same, [](std::string_view) -> Result<void> { return {}; });
    ASSERT_FALSE(second);
    EXPECT_NE(second.error().find(std::to_string(same.port)), std::string::npos) << second.error();
}

}  // namespace
}  // namespace quill
