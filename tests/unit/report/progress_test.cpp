#include "report/progress.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/recording_sink.hpp"

namespace quill {
namespace {

TEST(InstallProgressJson, FiveKeysInOrderWithNulls) {
    EXPECT_EQ(to_json(progress_update("checking", 2, "")),
              R"({"status":"checking","progress":2,"detail":"","error":null,"log":null})");
    InstallProgress log;
    log.log = "[npm] 安装 \"x\"\n";
    EXPECT_EQ(to_json(log), R"({"status":"","progress":0,"detail":"","error":null,"log":"[npm] 安装 \"x\"\n"})");
}

TEST(InstallProgressJson, InvalidUtf8DoesNotThrow) {
    auto p = progress_update("configuring", 80, std::string("bad \xFF byte"));
    auto j = nlohmann::json::parse(to_json(p));
    EXPECT_EQ(j["progress"], 80);
    EXPECT_NE(j["detail"].get<std::string>().find("bad "), std::string::npos);
}

TEST(ErrorUpdate, ShapeWithoutRunLog) {
    // No run log has been opened in this test process.
    const auto e = error_update("下载失败");
    EXPECT_EQ(e.status, "error");
    EXPECT_EQ(e.progress, 0);
    EXPECT_EQ(e.detail, "");
    ASSERT_TRUE(e.error.has_value());
    EXPECT_FALSE(e.log.has_value());
}

TEST(RedactSecrets, Table) {
    struct Case {
        std::string in, want;
    } cases[] = {
        {"http://127.0.0.1:18789/?token=abcdef0123456789", "http://127.0.0.1:18789/?token=abcdef01..."},
        {"url?token=abcdef0123456789&x=1 rest", "url?token=abcdef01...&x=1 rest"},
        {"'token=abcdef0123456789'", "'token=abcdef01...'"},
        {"GATEWAY_TOKEN=abcdef0123456789 next", "GATEWAY_TOKEN=abcdef01... next"},
        {"access_token=zzzzzzzzzzzz", "access_token=zzzzzzzz..."},
        {R"({"auth": {"token": "abcdef0123456789"}})", R"({"auth": {"token": "abcdef01..."}})"},
        {R"({"authToken":"abc\"def0123456789"})", R"({"authToken":"abc\"def..."})"},
        {R"({"refresh_Token" : "0123456789abcdef", "x": 1})", R"({"refresh_Token" : "01234567...", "x": 1})"},
        {"no secrets here: tokens are fine", "no secrets here: tokens are fine"},
        {"token= spaced", "token= spaced"},
        {"", ""},
        {"tokenizer=on", "tokenizer=on"},
        // Excerpts stay excerpts: redacting twice changes nothing.
        {"token=ab...", "token=ab..."},
        {"token=abcdef01...", "token=abcdef01..."},
        {"token=abcdefghijk...", "token=abcdefgh..."},
        // JSON as our own quoting writes it inside another JSON string.
        {R"({\"token\":\"abcdef0123456789\"})", R"({\"token\":\"abcdef01...\"})"},
        {R"("{\"gateway\":{\"authToken\": \"abcdef0123456789\"}}")",
         R"("{\"gateway\":{\"authToken\": \"abcdef01...\"}}")"},
        // A line break (and indentation) between the colon and the value.
        {"\"token\":\n    \"abcdef0123456789\"", "\"token\":\n    \"abcdef01...\""},
        {"\"token\"\r\n:\r\n\"abcdef0123456789\"", "\"token\"\r\n:\r\n\"abcdef01...\""},
        // JavaScript / YAML objects.
        {"{ token: 'abcdef0123456789' }", "{ token: 'abcdef01...' }"},
        {"gatewayToken: abcdef0123456789\nnext: 1", "gatewayToken: abcdef01...\nnext: 1"},
        {"{token:abcdef0123456789,x:1}", "{token:abcdef01...,x:1}"},
        // URL-encoded, as in a redirect target or a form body.
        {"next=%2F%3Ftoken%3Dabcdef0123456789%26x%3D1", "next=%2F%3Ftoken%3Dabcdef01...%26x%3D1"},
        {"token%3dabcdef0123456789 rest", "token%3dabcdef01... rest"},
        // HTTP authorisation.
        {"Authorization: Bearer abcdef0123456789", "Authorization: Bearer abcdef01..."},
        {"curl -H 'authorization: bearer abcdef0123456789'", "curl -H 'authorization: bearer abcdef01...'"},
        {"bearers are fine, and so is a last Bearer", "bearers are fine, and so is a last Bearer"},
        // A key whose value swallows the next key: the inner value is the secret.
        {R"("token":"token":"abcdef0123456789")", R"("token":"token":"abcdef01...")"},
        {R"("token": "accessToken" : "abcdef0123456789")", R"("token": "accessToken" : "abcdef01...")"},
        // A value cut off by the end of a chunk is still a secret.
        {R"({"token": "abcdef0123456789)", R"({"token": "abcdef01...)"},
        // Quoted values after "=", as in an environment file or a shell line.
        {R"(GATEWAY_TOKEN="abcdef0123456789" next)", R"(GATEWAY_TOKEN="abcdef01..." next)"},
        {"export token='abcdef0123456789'", "export token='abcdef01...'"},
        {R"(say "token="abcdef0123456789"")", R"(say "token="abcdef01..."")"},
        // A bare value that ends in the next key gives way to it.
        {"token: (token: 'abcdef0123456789')", "token: (token: 'abcdef01...')"},
        {"Bearer [authToken: abcdef0123456789]", "Bearer [authToken: abcdef01...]"},
        // A colour code right before "Bearer" is no part of the word.
        {"\x1b[33mBearer abcdef0123456789\x1b[0m", "\x1b[33mBearer abcdef01...\x1b[0m"},
        {"xBearer abcdef0123456789", "xBearer abcdef0123456789"},
        // A key opened by an escaped quote and closed by a plain one.
        {R"(\"TOKEN":"abcdef0123456789")", R"(\"TOKEN":"abcdef01...")"},
        // Passwords in addresses, as in a proxy setting.
        {"proxy=http://user:pa55w0rd@127.0.0.1:3128/ ok", "proxy=http://user:***@127.0.0.1:3128/ ok"},
        {"https://u:p@ss@h/x https://h/a@b", "https://u:***@h/x https://h/a@b"},
        {"http://user@host/ and mailto:x@y", "http://user@host/ and mailto:x@y"},
        // A value that gives way to a key which redaction then cuts short:
        // the outer value is read again and redacted.
        {"TOKEN='token Bearer token\":", "TOKEN='token Be..."},
        // Not secrets.
        {"token: ", "token: "},
        {"tokens: 3", "tokens: 3"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(redact_secrets(c.in), c.want) << c.in;
        EXPECT_EQ(redact_secrets(c.want), c.want) << "not idempotent: " << c.want;
    }
}

// A child's output arrives line by line; a key at the end of one line and
// its value on the next are still one secret within a stream.
TEST(LineRedactor, KeyPendingAcrossLines) {
    struct Case {
        std::vector<std::string> lines, want;
    } cases[] = {
        {{"{", "  \"token\":", "    \"abcdef0123456789\"", "}"}, {"{", "  \"token\":", "    \"abcdef01...\"", "}"}},
        {{"authToken :", "", "'abcdef0123456789'"}, {"authToken :", "", "'abcdef01...'"}},
        // A bare word on the next line is something else, as in one text.
        {{"token:", "next"}, {"token:", "next"}},
        {{"authToken: 'x'", "\"abcdef0123456789\""}, {"authToken: 'x...'", "\"abcdef0123456789\""}},
    };
    for (const auto& c : cases) {
        LineRedactor r;
        std::vector<std::string> got;
        for (const auto& line : c.lines) got.push_back(r.line(line));
        EXPECT_EQ(got, c.want) << c.lines[0];
    }
}

TEST(EmitLog, EventCarriesRedactedLine) {
    test::RecordingSink sink;
    emit_log(sink, "[dashboard] http://127.0.0.1:18789/?token=abcdef0123456789");
    const auto events = sink.events();
    ASSERT_EQ(events.size(), 1u);
    const auto& e = events[0];
    EXPECT_EQ(e.status, "");
    EXPECT_EQ(e.progress, 0);
    EXPECT_EQ(e.detail, "");
    EXPECT_FALSE(e.error.has_value());
    EXPECT_EQ(e.log.value(), "[dashboard] http://127.0.0.1:18789/?token=abcdef01...");
}

}  // namespace
}  // namespace quill
