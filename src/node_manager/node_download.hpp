#pragma once
// The download of the Node.js package: streamed to a file, resumed after a
// dropped connection, retried after a time-out or a server error, and judged
// by its SHA-256 over the whole file.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "platform/clock.hpp"
#include "platform/http.hpp"
#include "report/progress.hpp"
#include "report/schedule.hpp"

namespace quill {

/// The HTTP GET used for the download (platform/http.hpp's http_get unless a
/// test feeds chunks itself).
using HttpGet = std::function<Result<void>(std::string_view url, std::chrono::milliseconds deadline,
                                           const HttpHandlers& handlers, const HttpGetRequest& request)>;

/// http_get as an HttpGet: the real network, for the product's builders.
HttpGet http_getter();

/// What a download checks, how long an attempt may take and how it retries.
/// The getter and the sleeper are named by every caller.
struct DownloadOptions {
    DownloadOptions(Sleeper& sleeper_, HttpGet get_) : get(std::move(get_)), sleeper(sleeper_) {}

    /// Lower-case hex SHA-256 the file must have; "" matches nothing.
    std::string expected_sha256;
    /// For one attempt, body included.
    std::chrono::milliseconds deadline{std::chrono::seconds(300)};
    /// An attempt that brings no byte for this long is given up and retried:
    /// a mirror that stalls costs half a minute, not the whole deadline.
    std::chrono::milliseconds stall_limit{std::chrono::seconds(30)};
    HttpGet get;
    /// Further attempts after a dropped connection, a time-out or a 5xx.
    int retries = 3;
    /// The n-th retry waits n times this, through `sleeper`.
    std::chrono::milliseconds retry_pause{std::chrono::seconds(3)};
    std::reference_wrapper<Sleeper> sleeper;
    /// Every address of the download, each redirect's target included, must
    /// be on this machine: set when the expected digest came from the
    /// loopback-only setting. A redirect elsewhere is refused before it is
    /// followed.
    bool loopback_only = false;
    /// The part of the progress bar the download fills (the installer
    /// package's; the per-user zip, fetched after 55, has its own).
    ProgressSpan band = at::node_download;
};

/// The error of a redirect away from this machine while loopback_only holds.
inline constexpr std::string_view redirect_off_loopback_text =
    "下载 Node.js 安装包失败：镜像把下载重定向到了本机以外的地址，而 QUILLOMAR_NODE_SHA256 只对本机镜像有效";

/// Downloads `url` into `file`. The bytes go to "{file}.part" first, with
/// "{file}.resume" beside it naming the address and the validator (ETag, or
/// else Last-Modified) of the answer; only a file whose digest matched is
/// renamed to `file`. A status outside 200–299 (other than a redirect,
/// followed up to 10 times) fails with a text naming the status before any
/// file is touched; a 5xx, a connection that fails or
/// breaks, and a time-out are retried up to `retries` times, each announced
/// by a run-log line with the cause and progress (downloading_node, the
/// current value, a detail with the retry's number). A retry, and a call that
/// finds a part file with its .resume note for the same address, continues
/// with "Range: bytes={have}-" and "If-Range: {validator}"; an answer of 200
/// (range ignored, or the validator changed) starts the file over. Progress
/// (downloading_node, max(n, start), showing n%) with n = band.from +
/// floor((band.to - band.from) × received / total) capped at band.to (5 and 50) is sent each time n grows, so
/// it never goes back. Bytes are written and hashed on a worker in 1 MiB
/// blocks. A digest mismatch deletes the part file and fails with
/// the checksum text (checksum_failed_text in the .cpp); retries used up
/// fail with a text naming the mirror and the last cause; a file error with
/// its path and the OS text. The texts are pinned by
/// tests/unit/node_manager/node_download_test.cpp and
/// tests/integration/download_http_test.cpp. Blocks the install worker.
Result<void> download_node_installer(std::string_view url, const std::filesystem::path& file, EventSink& app,
                                     std::uint8_t start, const DownloadOptions& options) noexcept;

/// The scheme and authority of `url` ("http://127.0.0.1:8080"); `url` itself
/// when it has no "://".
std::string url_origin(std::string_view url);

/// Where a redirect from `base` with the Location `location` leads: an
/// absolute address as it is, "//host/…" with the scheme of `base`, "/path"
/// on the origin of `base`, anything else beside the last path segment.
std::string resolve_location(std::string_view base, std::string_view location);

}  // namespace quill
