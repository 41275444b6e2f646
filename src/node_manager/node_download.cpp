#include "node_manager/node_download.hpp"

#include <fmt/format.h>

#include <memory>
#include <optional>
#include <system_error>

#include "common/text.hpp"
#include "node_manager/hashing_writer.hpp"
#include "node_manager/node_release.hpp"
#include "platform/download_file.hpp"
#include "platform/os_error.hpp"
#include "platform/paths.hpp"
#include "platform/sha256.hpp"
#include "report/run_log.hpp"
#include "report/schedule.hpp"

namespace quill {

namespace fs = std::filesystem;

namespace {

// The loop in attempt makes at most 11 requests: the first one and ten redirects.
constexpr int max_redirects = 10;
constexpr std::string_view checksum_failed_text = "Node.js 安装包校验失败（SHA-256 不匹配），请检查网络或镜像后重试。";

std::string file_error(std::string_view what, const fs::path& file, const std::string& os_text) {
    return fmt::format("{} {}：{}", what, path_to_utf8(file), os_text);
}

// 5 + floor(45 × received / total), capped at 50; 128-bit so that sizes of
// any magnitude cannot overflow the product.
unsigned download_percent(std::uint64_t received, std::uint64_t total, unsigned from, unsigned to) {
    const unsigned span = to > from ? to - from : 0;
    const unsigned __int128 scaled = static_cast<unsigned __int128>(received) * span / total;
    return scaled >= span ? to : from + static_cast<unsigned>(scaled);
}

std::optional<std::uint64_t> parse_u64(std::string_view text) {
    // Nineteen digits always fit: the largest such number is below 2^64, so the loop needs no
    // overflow check.
    if (text.empty() || text.size() > 19 || text.find_first_not_of("0123456789") != std::string_view::npos)
        return std::nullopt;
    std::uint64_t v = 0;
    for (char c : text) v = v * 10 + static_cast<std::uint64_t>(c - '0');
    return v;
}

// "bytes first-last/total" (total may be "*").
struct ContentRange {
    std::uint64_t first = 0;
    std::optional<std::uint64_t> total;
};

// "bytes 500-999/1000" gives first 500 and total 1000. The last position is not examined, and a
// total of "*" fails parse_u64 and stays empty.
std::optional<ContentRange> parse_content_range(std::string_view value) {
    const std::string lower = to_lower_ascii(trim(value));
    std::string_view v = lower;
    if (!starts_with(v, "bytes ")) return std::nullopt;
    v.remove_prefix(6);
    const auto dash = v.find('-');
    const auto slash = v.find('/');
    if (dash == std::string_view::npos || slash == std::string_view::npos || slash < dash) return std::nullopt;
    const auto first = parse_u64(trim(v.substr(0, dash)));
    if (!first) return std::nullopt;
    ContentRange r;
    r.first = *first;
    r.total = parse_u64(trim(v.substr(slash + 1)));
    return r;
}

// If-Range takes a strong ETag only; a weak one (W/"…") falls back to the
// date, which servers compare exactly.
std::string validator_of(const HttpHead& head) {
    const std::string etag = head.header("ETag");
    if (!etag.empty() && !starts_with(etag, "W/")) return etag;
    // May be empty when the server sends neither header; attempt then asks for no range, and a
    // retry starts from the beginning.
    return head.header("Last-Modified");
}

// An attempt that failed with ErrorKind::Transient is tried again (the text
// is its cause); any other failure ends the download.
Error retry_for(std::string cause) { return Error{ErrorKind::Transient, std::move(cause)}; }

// A failure no retry gets past, whatever kind its source gave it.
Error final_error(ErrorKind kind, std::string text) {
    return Error{kind == ErrorKind::Transient ? ErrorKind::General : kind, std::move(text)};
}

// One download: the part file, its digest and where it stands, across the
// attempts of one call.
class Download {
public:
    Download(std::string_view url, const fs::path& file, EventSink& app, std::uint8_t start,
             const DownloadOptions& options)
        : url_(url), file_(file), app_(app), start_(start), options_(options) {
        part_ = file;
        // Appended to the whole name, so "node.msi" becomes "node.msi.part"; replacing the
        // extension would lose ".msi".
        part_ += ".part";
        note_ = file;
        note_ += ".resume";
    }

    // Picks up a part file an earlier run left for the same address: its
    // bytes are fed to the digest again, and the next request asks for the
    // rest. Anything unusable is simply not resumed.
    void resume_earlier() {
        // Read up to a bound, and only as a regular file: the note is small,
        // whatever stands in its place.
        const auto text = read_file_head(path_to_utf8(note_), 8 * 1024);
        if (!text || !text->whole) return;
        const auto lines = split_lines(text->bytes);
        if (lines.size() < 3) return;
        const std::string &address = lines[0], &validator = lines[1], &total = lines[2];
        if (address != url_ || validator.empty()) return;
        auto opened = open_download_file_append(part_);
        if (!opened) return;
        auto digest = std::make_unique<Sha256>();
        if (!sha256_feed_file(*digest, part_)) return;
        std::error_code ec;
        const std::uint64_t have = fs::file_size(part_, ec);
        if (ec) return;
        out_ = std::move(*opened);
        digest_ = std::move(digest);
        writer_ = std::make_unique<HashingWriter>(*out_, *digest_);
        received_ = have;
        validator_ = validator;
        total_ = parse_u64(total);
        append_log_line(fmt::format("[node] 找到上次未完成的下载（{} 字节），继续下载", have));
    }

    Result<void> attempt() {
        // An earlier run's part that is already whole needs only its check.
        if (writer_ && total_ && received_ >= *total_) return {};
        std::string at = url_;
        for (int hop = 0; hop <= max_redirects; ++hop) {
            HttpGetRequest request;
            request.follow_redirects = false;
            request.stall_limit = options_.stall_limit;
            const bool asked_range = writer_ && received_ > 0 && !validator_.empty();
            if (asked_range) {
                request.headers.emplace_back("Range", fmt::format("bytes={}-", received_));
                request.headers.emplace_back("If-Range", validator_);
            }
            std::string next;
            std::optional<Error> judged;  // decided by a handler
            HttpHandlers handlers;
            handlers.on_head = [&](const HttpHead& head) -> Result<void> {
                if (head.status >= 300 && head.status <= 399 && !head.header("Location").empty()) {
                    next = resolve_location(at, head.header("Location"));
                    return {};
                }
                if (head.status >= 500 && head.status <= 599) {
                    judged = retry_for(fmt::format("HTTP {}", head.status));
                    return *judged;
                }
                // An error page saved as the installer would be run as one.
                if (head.status < 200 || head.status > 299) {
                    judged = make_error(fmt::format("下载 Node.js 安装包失败：HTTP {}", head.status));
                    return *judged;
                }
                if (asked_range && head.status == 206) {
                    const auto range = parse_content_range(head.header("Content-Range"));
                    if (range && range->first == received_) {
                        if (range->total) total_ = range->total;
                        return {};
                    }
                }
                if (received_ > 0)
                    append_log_line(fmt::format("[node] 镜像未按原位置续传（HTTP {}），从头重新下载", head.status));
                if (auto r = start_over(); !r) {
                    judged = final_error(r.kind(), r.error());
                    return r;
                }
                if (head.status == 206) {
                    // A part we did not ask for, or at another place.
                    judged = retry_for(fmt::format("HTTP {} 的续传位置不符", head.status));
                    return *judged;
                }
                total_ = head.content_length;
                validator_ = validator_of(head);
                write_note();
                return {};
            };
            handlers.on_chunk = [&](std::string_view chunk) -> Result<void> {
                if (!next.empty()) return {};  // a redirect's own body
                if (!writer_) {
                    judged = make_error("下载未返回响应");
                    return *judged;
                }
                if (auto w = writer_->push(chunk); !w) {
                    judged = final_error(w.kind(), file_error("写入安装包文件失败", part_, w.error()));
                    return *judged;
                }
                received_ += chunk.size();
                report_progress();
                return {};
            };
            const auto got = options_.get(at, options_.deadline, handlers, request);
            // Whatever arrived before a break is kept: the next attempt asks
            // only for what is missing.
            if (writer_)
                if (auto d = writer_->drain(); !d && !judged)
                    judged = final_error(d.kind(), file_error("写入安装包文件失败", part_, d.error()));
            if (judged) return *judged;
            // However the transfer broke (refused, reset, timed out), the
            // next attempt may get further.
            if (!got) return retry_for(got.error());
            if (!next.empty()) {
                if (options_.loopback_only && !is_loopback_url(next))
                    return make_error(std::string(redirect_off_loopback_text));
                at = next;
                continue;
            }
            if (!writer_) return make_error("下载未返回响应");
            if (total_ && received_ < *total_)
                return retry_for(fmt::format("响应正文不完整：收到 {} 字节，应为 {} 字节", received_, *total_));
            return {};
        }
        return make_error("下载 Node.js 安装包失败：重定向次数过多");
    }

    // The retry's progress detail keeps the value the bar already shows.
    void report_retry(int n, const std::string& cause) {
        append_log_line(fmt::format("[node] 下载中断（{}），已收到 {} 字节，第 {} 次重试", cause, received_, n));
        emit_progress(app_, progress_within(options_.band, shown(), fmt::format("网络中断，正在重试（第 {} 次）...", n)));
    }

    Result<void> finish() {
        if (auto d = writer_->drain(); !d) return final_error(d.kind(), file_error("写入安装包文件失败", part_, d.error()));
        writer_.reset();
        if (auto c = out_->close(); !c) return final_error(c.kind(), file_error("写入安装包文件失败", part_, c.error()));
        const auto digested = digest_->finish_hex();
        if (!digested) return make_error(digested.error());
        std::error_code ec;
        fs::remove(note_, ec);
        if (options_.expected_sha256.empty() || *digested != options_.expected_sha256) {
            append_log_line(fmt::format("[node] SHA-256 不匹配: 期望 {}，实际 {}（{} 字节）",
                                        options_.expected_sha256.empty() ? "(未知)" : options_.expected_sha256,
                                        *digested, received_));
            fs::remove(part_, ec);
            return Error{ErrorKind::Integrity, std::string(checksum_failed_text)};
        }
        fs::rename(part_, file_, ec);
        if (ec) return Error{os_error_kind(ec), file_error("无法保存安装包文件", file_, os_error_text(ec))};
        return {};
    }

private:
    Result<void> start_over() {
        writer_.reset();
        out_.reset();
        received_ = 0;
        total_.reset();
        validator_.clear();
        digest_ = std::make_unique<Sha256>();
        auto created = create_download_file(part_);
        if (!created) return final_error(created.kind(), file_error("无法创建安装包文件", part_, created.error()));
        out_ = std::move(*created);
        writer_ = std::make_unique<HashingWriter>(*out_, *digest_);
        return {};
    }

    // Best effort: without the note a later run only starts over. Made
    // afresh like the part file, so a link planted in its place is replaced,
    // never written through.
    void write_note() {
        auto note = create_download_file(note_);
        if (!note) return;
        (void)(*note)->write(fmt::format("{}\n{}\n{}\n", url_, validator_, total_ ? std::to_string(*total_) : std::string()));
        (void)(*note)->close();
    }

    // start_ is the lower bound: with start_ at 10 and a computed 7 the bar stays at 10.
    std::uint8_t shown() const { return static_cast<std::uint8_t>(std::max<unsigned>(shown_n_, start_)); }

    void report_progress() {
        if (!total_ || *total_ == 0) return;
        const unsigned n = download_percent(received_, *total_, options_.band.from, options_.band.to);
        if (n <= shown_n_) return;
        shown_n_ = n;
        emit_progress(app_, progress_within(options_.band, shown(), fmt::format("正在下载 Node.js... {}%", n)));
    }

    std::string url_;
    fs::path file_, part_, note_;
    EventSink& app_;
    std::uint8_t start_;
    const DownloadOptions& options_;
    std::unique_ptr<DownloadFile> out_;
    std::unique_ptr<Sha256> digest_;
    std::unique_ptr<HashingWriter> writer_;  // declared last: ends before the file and digest it uses
    std::uint64_t received_ = 0;
    std::optional<std::uint64_t> total_;
    std::string validator_;
    unsigned shown_n_ = 0;
};

}  // namespace

HttpGet http_getter() {
    return [](std::string_view url, std::chrono::milliseconds limit, const HttpHandlers& handlers,
              const HttpGetRequest& request) { return http_get(url, limit, handlers, request); };
}

std::string url_origin(std::string_view url) {
    const auto scheme = url.find("://");
    if (scheme == std::string_view::npos) return std::string(url);
    // The search starts behind "://" so that its slashes do not end the origin; without a path the
    // whole address is returned.
    const auto end = url.find_first_of("/?#", scheme + 3);
    return std::string(url.substr(0, end));
}

std::string resolve_location(std::string_view base, std::string_view location) {
    const std::string loc = trim(location);
    if (loc.find("://") != std::string::npos) return loc;
    const auto scheme = base.find("://");
    // Keeps the base's scheme with its colon and puts the location behind it, as the location
    // brings its own host.
    if (starts_with(loc, "//")) return std::string(base.substr(0, scheme == std::string_view::npos ? 0 : scheme + 1)) + loc;
    const std::string origin = url_origin(base);
    if (starts_with(loc, "/")) return origin + loc;
    std::string_view path = base.substr(origin.size());
    // The query is cut before the last slash is looked for, because it may contain slashes itself.
    path = path.substr(0, path.find_first_of("?#"));
    const auto slash = path.rfind('/');
    // With the base path "/dist/v22/a.msi", the location "b.msi" gives "/dist/v22/b.msi"; a base
    // without a path gets a single slash.
    return origin + std::string(slash == std::string_view::npos ? "/" : path.substr(0, slash + 1)) + loc;
}

Result<void> download_node_installer(std::string_view url, const fs::path& file, EventSink& app, std::uint8_t start,
                                     const DownloadOptions& options) noexcept {
    return guarded([&]() -> Result<void> {
        Download download(url, file, app, start, options);
        download.resume_earlier();
        for (int retry = 0;; ++retry) {
            const Result<void> a = download.attempt();
            if (a) break;
            if (a.kind() != ErrorKind::Transient) return a;
            if (retry >= options.retries)
                return Error{ErrorKind::Transient,
                             fmt::format("下载 Node.js 安装包失败：镜像 {} 重试 {} 次后仍未完成（最后原因：{}）",
                                         url_origin(url), options.retries, a.error())};
            download.report_retry(retry + 1, a.error());
            options.sleeper.get().sleep_for(options.retry_pause * (retry + 1));
        }
        return download.finish();
    });
}

}  // namespace quill
