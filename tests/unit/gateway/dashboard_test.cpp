// Opening the dashboard: where the token comes from, which address is
// opened, and what the log shows of the token.
#include "gateway/gateway_detail.hpp"
#include "unit/gateway/gateway_rig.hpp"

namespace quill {
namespace {

using test::GatewayRig;
using test::logged_in_order;

const std::string base = "http://127.0.0.1:28781";
const std::string token40 = "0123456789abcdef0123456789abcdef01234567";

TEST(Dashboard, FlagFalseOnlyLogsTheSkipLine) {
    GatewayRig r;
    r.config_json(R"({"gateway":{"auth":{"token":"abc"}}})");
    open_dashboard(r.services(), r.sink, r.command, false);
    EXPECT_EQ(r.logs(), (std::vector<std::string>{"[dashboard] 跳过浏览器打开（CLI 已自动打开）"}));
    EXPECT_TRUE(r.outside.calls().empty());
    EXPECT_TRUE(r.opened.empty());
    EXPECT_TRUE(r.sink.progress().empty());
}

TEST(Dashboard, TokenIsPercentEncodedAsAQueryValue) {
    const std::pair<std::string, std::string> cases[] = {
        {"Abc-123._~xyz", "Abc-123._~xyz"},
        {"a&b#c+d e", "a%26b%23c%2Bd%20e"},
        {"\"<>%=?/", "%22%3C%3E%25%3D%3F%2F"},
        {"张", "%E5%BC%A0"},
        {"", ""},
    };
    for (const auto& [raw, encoded] : cases) EXPECT_EQ(gateway_detail::encode_query_value(raw), encoded) << raw;
}

struct DashCase {
    const char* name;
    std::function<void(GatewayRig&)> setup;
    std::string opened;                 // the address handed to the browser
    std::vector<std::string> logs;      // the whole log, in order
    bool asks_package;                  // dashboard --no-open was run
};

const std::string ask = "[dashboard] 未从配置文件读取到 token，尝试 dashboard --no-open";
const std::string done = "[dashboard] 浏览器已打开";

const DashCase dash_cases[] = {
    {"token from the file is opened whole and logged as its excerpt",
     [](GatewayRig& r) { r.config_json(R"({"gateway":{"port":1,"auth":{"mode":"token","token":")" + token40 + R"("}}})"); },
     base + "/?token=" + token40,
     {"[dashboard] 从配置文件读取到 token: 01234567...", "[dashboard] 最终 URL: " + base + "/?token=01234567...", done},
     false},
    // Its excerpt would be the whole token: it is hidden whole, and its &
    // is encoded in the address.
    {"a five-character token is never shown, and its & is encoded in the address",
     [](GatewayRig& r) { r.config_json(R"({"gateway":{"auth":{"token":"ab&cd"}}})"); },
     base + "/?token=ab%26cd",
     {"[dashboard] 从配置文件读取到 token: ***...", "[dashboard] 最终 URL: " + base + "/?token=***...", done},
     false},
    {"a token beyond ASCII is cut by characters",
     [](GatewayRig& r) { r.config_json(R"({"gateway":{"auth":{"token":"令牌令牌令牌令牌令牌令牌"}}})"); },
     base + "/?token=" + gateway_detail::encode_query_value("令牌令牌令牌令牌令牌令牌"),
     {"[dashboard] 从配置文件读取到 token: 令牌令牌令牌令牌...", "[dashboard] 最终 URL: " + base + "/?token=%E4%BB%A...",
      done},
     false},
    {"an empty token asks the package, which prints the address",
     [](GatewayRig& r) {
         r.config_json(R"({"gateway":{"auth":{"token":""}}})");
         r.outside.answer(r.dashboard_call(), 0, "仪表盘地址: http://127.0.0.1:28781/?token=" + token40 + "\n");
     },
     base + "/?token=" + token40,
     {ask, "[dashboard] dashboard --no-open 返回了带 token 的 URL",
      "[dashboard] 最终 URL: " + base + "/?token=01234567...", done},
     true},
    {"a file that is not JSON, and a token= line whose address lacks it",
     [](GatewayRig& r) {
         r.config_json("{gateway: token}");
         r.outside.answer(r.dashboard_call(), 0, "仪表盘地址: http://127.0.0.1:28781/ （附带参数 token=" + token40 + "）\n");
     },
     base,
     {ask, "[dashboard] dashboard --no-open 未返回 token URL（http://127.0.0.1:28781/），使用默认",
      "[dashboard] 最终 URL: " + base, done},
     true},
    {"only the first token= line counts",
     [](GatewayRig& r) {
         r.config_json(R"({"gateway":{"auth":{"token":42}}})");
         r.outside.answer(r.dashboard_call(), 0,
                          "note: token=unset\nhttp://127.0.0.1:28781/?token=" + token40 + "\n");
     },
     base,
     {ask, "[dashboard] dashboard --no-open 未返回 token URL（" + base + "），使用默认", "[dashboard] 最终 URL: " + base,
      done},
     true},
    {"a command that hangs gives the base address",
     [](GatewayRig& r) { r.outside.keep_running(r.dashboard_call()); },
     base,
     {ask, "[dashboard] dashboard --no-open 未返回 token URL（" + base + "），使用默认", "[dashboard] 最终 URL: " + base,
      done},
     true},
    {"a command that cannot start gives the base address",
     [](GatewayRig& r) { r.outside.fail_to_start(r.dashboard_call()); },
     base,
     {ask, "[dashboard] dashboard --no-open 未返回 token URL（" + base + "），使用默认", "[dashboard] 最终 URL: " + base,
      done},
     true},
    {"an address of another host is not opened",
     [](GatewayRig& r) {
         r.outside.answer(r.dashboard_call(), 0, "", "open http://127.0.0.1:28781@evil.example/?token=" + token40 + "\n");
     },
     base,
     {ask, "[dashboard] dashboard --no-open 返回了带 token 的 URL",
      // "127.0.0.1" is the user part there and "28781" its password.
      "[dashboard] 地址不是本机网关地址，不打开（http://127.0.0.1:***@evil.example/），使用默认",
      "[dashboard] 最终 URL: " + base, done},
     true},
    {"an address of another scheme is not opened",
     [](GatewayRig& r) {
         r.outside.answer(r.dashboard_call(), 0, "httpfile:///etc/passwd?token=x\n");
     },
     base,
     {ask, "[dashboard] dashboard --no-open 返回了带 token 的 URL",
      "[dashboard] 地址不是本机网关地址，不打开（httpfile:///etc/passwd），使用默认",
      "[dashboard] 最终 URL: " + base, done},
     true},
    {"a token with a quote is encoded and opened",
     [](GatewayRig& r) { r.config_json(R"({"gateway":{"auth":{"token":"abc\"defghijklmnop"}}})"); },
     base + "/?token=abc%22defghijklmnop",
     // The quote splits the logged excerpt in two; neither piece is longer.
     {"[dashboard] 从配置文件读取到 token: abc...\"defg...", "[dashboard] 最终 URL: " + base + "/?token=abc%22de...",
      done},
     false},
    {"a browser that cannot be opened is logged, not claimed",
     [](GatewayRig& r) {
         r.config_json(R"({"gateway":{"auth":{"token":"abcdefghij"}}})");
         r.browser_result = make_error("xdg-open 失败 (exit code: 3)");
     },
     base + "/?token=abcdefghij",
     {"[dashboard] 从配置文件读取到 token: abcdefgh...", "[dashboard] 最终 URL: " + base + "/?token=abcdefgh...",
      "[dashboard] 浏览器打开失败: xdg-open 失败 (exit code: 3)（忽略）"},
     false},
};

// Names the case in test output instead of dumping its bytes.
void PrintTo(const DashCase& c, std::ostream* os) { *os << c.name; }

class Dash : public ::testing::TestWithParam<DashCase> {};

TEST_P(Dash, AddressAndLog) {
    const DashCase& c = GetParam();
    GatewayRig r;
    c.setup(r);
    open_dashboard(r.services(), r.sink, r.command, true);
    EXPECT_EQ(r.opened, std::vector<std::string>{c.opened});
    EXPECT_EQ(r.logs(), c.logs);
    EXPECT_EQ(!r.outside.calls().empty(), c.asks_package);
    if (c.asks_package) {
        EXPECT_EQ(r.outside.limits, std::vector<std::chrono::milliseconds>{GatewayTimes{}.dashboard_wait});
    }
}

INSTANTIATE_TEST_SUITE_P(Gateway, Dash, ::testing::ValuesIn(dash_cases), [](const auto& info) {
    std::string n;
    for (const char* p = info.param.name; *p; ++p) n += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
    return n;
});

TEST(Dashboard, ProfileVariableUnsetAsksThePackage) {
    GatewayRig r;
    r.config_json(R"({"gateway":{"auth":{"token":"abcdefghij"}}})");
    r.env.erase(std::string(r.outside.layout().home_variable));
    r.outside.answer(r.dashboard_call(), 0, "http://localhost:28781/#/chat?token=xyz\n");
    open_dashboard(r.services(), r.sink, r.command, true);
    EXPECT_TRUE(logged_in_order(r.logs(), {ask, "[dashboard] dashboard --no-open 返回了带 token 的 URL"}));
    EXPECT_EQ(r.opened, std::vector<std::string>{"http://localhost:28781/#/chat?token=xyz"});
}

TEST(Dashboard, ProfileVariableUnsetReadsTheTokenUnderTheAccountsHome) {
    GatewayRig r;
    r.config_json(R"({"gateway":{"auth":{"token":"abcdefghij"}}})");
    r.env.erase(std::string(r.outside.layout().home_variable));
    r.outside.fake_account_home = r.home;
    open_dashboard(r.services(), r.sink, r.command, true);
    EXPECT_EQ(r.opened, std::vector<std::string>{"http://127.0.0.1:28781/?token=abcdefghij"});
    EXPECT_TRUE(r.outside.calls().empty()) << "the package need not be asked";
}

TEST(Dashboard, GatewayAddressRule) {
    struct Row {
        const char* url;
        bool ok;
    } rows[] = {
        {"http://127.0.0.1:28781", true},
        {"http://127.0.0.1:28781/?token=abc", true},
        {"https://127.0.0.1:28781/?token=abc", true},
        {"http://LOCALHOST:28781?token=abc", true},
        {"http://127.0.0.1:028781/", true},
        {"HTTP://127.0.0.1:28781/", false},
        {"http://127.0.0.1:18789/", false},
        {"http://127.0.0.1/", false},
        {"http://127.0.0.1:/", false},
        {"http://127.0.0.2:28781/", false},
        {"http://[::1]:28781/", false},
        {"http://evil.example:28781/", false},
        {"http://127.0.0.1:28781@evil.example/", false},
        {"http://evil@127.0.0.1:28781/", false},
        {"http://127.0.0.1:28781\\@evil.example/", false},
        {"http://127.0.0.1:28781 /", false},
        {"http://127.0.0.1:28781/\n", false},
        {"http://127.0.0.1:28781/?token=a\"b", false},
        {"http://127.0.0.1:28781/?token=a<b", false},
        {"javascript:alert(1)//http://127.0.0.1:28781/", false},
        {"file:///C:/Windows/System32/calc.exe", false},
        {"ftp://127.0.0.1:28781/", false},
        {"http://127.0.0.1:-28781/", false},
        {"http://127.0.0.1:128781/", false},
    };
    for (const auto& row : rows) EXPECT_EQ(gateway_detail::is_gateway_address(row.url, 28781), row.ok) << row.url;
}

TEST(Dashboard, WorkerTextFromThePackageOutput) {
    using gateway_detail::address_from_dashboard_output;
    struct Row {
        const char* output;
        const char* want;
    } rows[] = {
        {"Dashboard: http://127.0.0.1:1/?token=t\n", "http://127.0.0.1:1/?token=t"},
        {"a\r\nb token=t\thttps://x/?token=t\r\n", "https://x/?token=t"},
        {"地址：\u3000http://h/?token=t", "http://h/?token=t"},  // ideographic space splits words
        {"地址：http://h/?token=t", "B"},                         // no word begins with http
        {"token=t\nhttp://h/?token=t\n", "B"},
        {"no token here\nhttp://h/\n", "B"},
        {"", "B"},
    };
    for (const auto& row : rows) EXPECT_EQ(address_from_dashboard_output(row.output, "B"), row.want) << row.output;
}

}  // namespace
}  // namespace quill

namespace quill {
namespace {

// The token is read from the configuration file without building its tree,
// and from its first megabyte only: a file grown huge still yields a token
// that comes early, and a whole file must still be valid JSON throughout.
TEST(TokenFromConfig, EventsAtTheTokensPlaceOnly) {
    using gateway_detail::token_from_config;
    struct Case {
        const char* name;
        std::string text;
        bool whole;
        std::optional<std::string> token;
    } cases[] = {
        {"plain", R"({"gateway":{"auth":{"token":"abc"}}})", true, "abc"},
        {"other keys around it", R"({"a":[{"token":"no"}],"gateway":{"port":1,"auth":{"mode":"x","token":"t"}}})", true,
         "t"},
        {"a later duplicate wins", R"({"gateway":{"auth":{"token":"a","token":"b"}}})", true, "b"},
        {"a later non-string is no token", R"({"gateway":{"auth":{"token":"a","token":1}}})", true, std::nullopt},
        {"deeper is not the place", R"({"gateway":{"auth":{"x":{"token":"no"}}}})", true, std::nullopt},
        {"an array at the top", R"([{"gateway":{"auth":{"token":"no"}}}])", true, std::nullopt},
        {"empty", R"({"gateway":{"auth":{"token":""}}})", true, std::nullopt},
        {"whole file broken after the token", R"({"gateway":{"auth":{"token":"abc"}}} trailing)", true, std::nullopt},
        {"file cut at the bound after the token", R"({"gateway":{"auth":{"token":"abc"}},"plugins":[{"na)", false,
         "abc"},
        {"file cut before the token", R"({"gateway":{"auth":{"tok)", false, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(token_from_config(c.text, c.whole), c.token) << c.name;
}

TEST(Dashboard, HugeConfigurationFileIsReadOnlyToItsBound) {
    GatewayRig r;
    std::string json = R"({"gateway":{"auth":{"token":")" + token40 + R"("}},"history":[)";
    const std::string entry = R"({"text":"a long entry of past chat"},)";
    while (json.size() < 3 * gateway_detail::config_read_limit) json += entry;
    json += "{}]}";
    r.config_json(json);
    open_dashboard(r.services(), r.sink, r.command, true);
    ASSERT_EQ(r.opened.size(), 1u);
    EXPECT_EQ(r.opened[0], base + "/?token=" + token40);
}

}  // namespace
}  // namespace quill
