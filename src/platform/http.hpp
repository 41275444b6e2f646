#pragma once
// HTTP(S) GET with the body streamed to the caller chunk by chunk, so large
// downloads never sit whole in memory. TLS and proxies come from the OS
// stack: WinHTTP with the system proxy settings on Windows; libcurl on POSIX,
// which honours https_proxy / HTTPS_PROXY (and no_proxy) by itself.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/result.hpp"

namespace quill {

/// Status line and declared size of the final response (after redirects).
struct HttpHead {
    int status = 0;
    /// The exact body size the response declares (Content-Length); nullopt
    /// when it declares none (chunked, or delimited by closing).
    std::optional<std::uint64_t> content_length;
    /// The response's header fields in order, names as sent.
    std::vector<std::pair<std::string, std::string>> headers;

    /// The value of the last field named `name` (any case), trimmed; "" when
    /// there is none.
    std::string header(std::string_view name) const;
};

/// What a request adds to a plain GET.
struct HttpGetRequest {
    /// Extra request header fields ("Range", "If-Range", ...).
    std::vector<std::pair<std::string, std::string>> headers;
    /// false: a 3xx answer is handed over as it is (its Location among the
    /// headers), so the caller can judge the next address before anything
    /// connects to it.
    bool follow_redirects = true;
    /// A connection that brings no byte for this long (connecting, waiting
    /// for the answer, or in the middle of the body) is given up as timed
    /// out, long before the whole request's deadline; zero: only the
    /// deadline. libcurl counts it in whole seconds (rounded up).
    std::chrono::milliseconds stall_limit{0};
};

/// The short Chinese causes put in front of the HTTP client's own words
/// when the network fails (this program's HTTP client talks only to the
/// mirror): the server cannot be reached (name, refused, TLS handshake),
/// the connection broke, or the time ran out (stall limit or deadline).
inline constexpr std::string_view http_cause_connect = "无法连接到镜像服务器";
inline constexpr std::string_view http_cause_broken = "网络连接中断";
inline constexpr std::string_view http_cause_timeout = "连接超时";

/// The header fields of a raw header block ("Name: value" lines separated by
/// CRLF or LF; the status line and anything without a colon are skipped).
/// Both back ends hand their blocks through this one reading.
std::vector<std::pair<std::string, std::string>> parse_header_block(std::string_view block);

struct HttpHandlers {
    /// Called once, before the first body byte (also for an empty body).
    /// An error aborts the transfer and becomes the result of http_get.
    std::function<Result<void>(const HttpHead&)> on_head;
    /// Called for every body chunk, in order. An error aborts likewise.
    std::function<Result<void>(std::string_view chunk)> on_chunk;
};

/// GET `url` (http or https; redirects followed unless `request` says
/// otherwise), sending no headers but those of `request`. The whole request, body included, must end within `deadline`;
/// otherwise it fails with the client's time-out error; so it does after
/// `request.stall_limit` without a byte. A body shorter than its declared
/// size fails. The result is the error of a handler that aborted, or the
/// HTTP client's own error text (name resolution, connection, TLS, time-out,
/// broken body) with one of the http_cause_* texts and "：" in front of it
/// where one applies, or success once the body ended.
/// The HTTP status is only reported to on_head, never judged here. Blocks
/// the calling thread; callable from any thread; handlers run on it.
Result<void> http_get(std::string_view url, std::chrono::milliseconds deadline,
                      const HttpHandlers& handlers, const HttpGetRequest& request = {}) noexcept;

}  // namespace quill
