/*
 * Checks the parsing of an HTTP request head and the lookups made on its result: headers, query
 * values and cookies, plus the comparison of secrets. parse_request_head leaves the query encoded,
 * and query_value decodes it when a value is asked for. An absent or unusable value is nullopt,
 * which is kept apart from an empty one.
 */
#include "shell/http_message.hpp"

#include <gtest/gtest.h>

namespace quill {
namespace {

TEST(HttpMessage, ParsesARequestHead) {
    // The head is passed without the blank line that ends it. Spaces around the last value are
    // there to be trimmed.
    auto r = parse_request_head(
        "POST /bridge?token=a%2Bb&x=1 HTTP/1.1\r\nHost: 127.0.0.1:4000\r\nCookie: a=1; quillomar_token_4000=t0k\r\n"
        "X-Empty:\r\nOrigin:   http://127.0.0.1:4000  ");
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->method, "POST");
    EXPECT_EQ(r->path, "/bridge");
    EXPECT_EQ(r->query, "token=a%2Bb&x=1");
    EXPECT_EQ(r->header("host"), "127.0.0.1:4000");
    EXPECT_EQ(r->header("origin"), "http://127.0.0.1:4000");
    EXPECT_EQ(r->header("x-empty"), "");
    // %2B decodes to a plus sign, so "a%2Bb" becomes "a+b".
    EXPECT_EQ(query_value(r->query, "token"), "a+b");
    EXPECT_EQ(query_value(r->query, "x"), "1");
    EXPECT_EQ(query_value(r->query, "y"), std::nullopt);
    EXPECT_EQ(cookie_value(*r->header("cookie"), "quillomar_token_4000"), "t0k");
    // A cookie name has to match in full; this one is only the beginning of the name that was
    // sent.
    EXPECT_EQ(cookie_value(*r->header("cookie"), "quillomar_token_400"), std::nullopt);
}

TEST(HttpMessage, RefusesWhatABrowserWouldNotSend) {
    const char* heads[] = {
        "GET /",
        "GET / HTTP/2.0",
        "GET  / HTTP/1.1",
        "GET / HTTP/1.1 extra",
        "GET http://evil.test/ HTTP/1.1",
        "GET /a\x01 HTTP/1.1",
        "GET / HTTP/1.1\r\nNoColon",
        "GET / HTTP/1.1\r\n: value",
        "GET / HTTP/1.1\r\nBad Name: x",
        "GET / HTTP/1.1\r\nX: a\x01z",
    };
    for (const char* h : heads) EXPECT_FALSE(parse_request_head(h)) << h;
}

// Header names ignore case, so Host and host count as two of the same. Neither value is preferred.
TEST(HttpMessage, RepeatedHeadersHaveNoSingleValue) {
    auto r = parse_request_head("GET / HTTP/1.1\r\nHost: 127.0.0.1:1\r\nhost: evil.test");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->header_count("host"), 2u);
    EXPECT_EQ(r->header("host"), std::nullopt);
}

TEST(HttpMessage, QueryValuesWithBrokenEscapesAreAbsent) {
    EXPECT_EQ(query_value("token=%", "token"), std::nullopt);
    EXPECT_EQ(query_value("token=%4", "token"), std::nullopt);
    EXPECT_EQ(query_value("token=%zz", "token"), std::nullopt);
    // A key without an equals sign is present with an empty value. In the next line "tokens" must
    // not be taken for "token".
    EXPECT_EQ(query_value("token", "token"), "");
    EXPECT_EQ(query_value("tokens=1&token=2", "token"), "2");
}

TEST(HttpMessage, SecretsCompareWhole) {
    EXPECT_TRUE(secrets_equal("abc", "abc"));
    EXPECT_FALSE(secrets_equal("abc", "abd"));
    EXPECT_FALSE(secrets_equal("abc", "ab"));
    EXPECT_FALSE(secrets_equal("", "a"));
}

}  // namespace
}  // namespace quill
