#pragma once
// HTTP(S) GET with the body streamed to the caller chunk by chunk, so large
// downloads never sit whole in memory. TLS and proxies come from the OS
// stack: WinHTTP with the system proxy settings on Windows; libcurl on POSIX,
// which honours https_proxy / HTTPS_PROXY (and no_proxy) by itself.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "common/result.hpp"

namespace quill {

/// Status line and declared size of the final response (after redirects).
struct HttpHead {
    int status = 0;
    /// The exact body size the response declares (Content-Length); nullopt
    /// when it declares none (chunked, or delimited by closing).
    std::optional<std::uint64_t> content_length;
};

struct HttpHandlers {
    /// Called once, before the first body byte (also for an empty body).
    /// An error aborts the transfer and becomes the result of http_get.
    std::function<Result<void>(const HttpHead&)> on_head;
    /// Called for every body chunk, in order. An error aborts likewise.
    std::function<Result<void>(std::string_view chunk)> on_chunk;
};

/// GET `url` (http or https; redirects followed), sending no headers of its
/// own. The whole request, body included, must end within `deadline`;
/// otherwise it fails with the client's time-out error. A body shorter than
/// its declared size fails. The result is the error of a handler that
/// aborted, or the HTTP client's own error text (name resolution,
/// connection, TLS, time-out, broken body), or success once the body ended.
/// The HTTP status is only reported to on_head, never judged here. Blocks
/// the calling thread; callable from any thread; handlers run on it.
Result<void> http_get(std::string_view url, std::chrono::milliseconds deadline,
                      const HttpHandlers& handlers) noexcept;

}  // namespace quill
