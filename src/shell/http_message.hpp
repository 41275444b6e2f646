#pragma once
// The few pieces of HTTP/1.1 that serve mode needs: reading a request head,
// its query and cookies, and writing a response. Deliberately strict: what
// a browser would never send is refused rather than guessed at.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/result.hpp"

namespace quill {

struct HttpRequest {
    std::string method;  // "GET", "POST", …
    std::string path;    // target up to '?', e.g. "/assets/x.js"
    std::string query;   // after '?', without it; "" when absent
    std::vector<std::pair<std::string, std::string>> headers;  // names lower-case, values trimmed
    std::string body;

    /// The value of header `name` (lower-case) when it appears exactly once;
    /// nullopt when it is absent or repeated.
    std::optional<std::string> header(std::string_view name) const;
    /// How often header `name` appears.
    std::size_t header_count(std::string_view name) const;
};

/// Parses a request head: the request line and the header lines, without the
/// blank line that ends it. Errors for anything malformed (bad request line,
/// a version other than HTTP/1.x, a header line without a colon, bytes below
/// 0x20 other than tab in a value, a target that does not start with '/').
Result<HttpRequest> parse_request_head(std::string_view head);

/// The percent-decoded value of `key` in a query string ("a=1&token=x"); the
/// first occurrence wins. nullopt when absent or badly encoded.
std::optional<std::string> query_value(std::string_view query, std::string_view key);

/// The value of cookie `name` in a Cookie header ("a=1; b=2").
std::optional<std::string> cookie_value(std::string_view cookie_header, std::string_view name);

/// True when two secrets are equal, in time independent of where they differ.
bool secrets_equal(std::string_view a, std::string_view b) noexcept;

/// A whole response: status line, the given headers, Content-Length and the
/// body. `status_text` is e.g. "403 Forbidden".
std::string http_response(std::string_view status_text, const std::vector<std::pair<std::string, std::string>>& headers,
                          std::string_view body);

}  // namespace quill
