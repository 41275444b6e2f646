// The portable part of the process layer: the registry of bounded waits that
// an interrupt ends, the output collector, the worker behind run_process_for
// and the time-out text.
#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <thread>

#include "common/text.hpp"
#include "platform/process.hpp"
#include "platform/process_detail.hpp"

namespace quill {

namespace process_detail {

namespace {

// Longest piece handed to the sink without a line feed: a child printing one
// endless line must not make us hold it whole.
constexpr std::size_t kLongestPiece = 64 * 1024;

struct Registry {
    std::mutex m;
    std::condition_variable idle;
    int running = 0;
    std::atomic<bool> interrupted{false};
};

Registry& registry() {
    static Registry r;
    return r;
}

}  // namespace

bool interrupted() noexcept { return registry().interrupted.load(); }

void reset_interrupt() noexcept {
    Registry& r = registry();
    std::lock_guard lock(r.m);
    r.interrupted = false;
    clear_wake();
}

BoundedWait::BoundedWait() noexcept {
    Registry& r = registry();
    std::lock_guard lock(r.m);
    admitted_ = !r.interrupted.load();
    if (admitted_) ++r.running;
}

BoundedWait::~BoundedWait() {
    if (!admitted_) return;
    Registry& r = registry();
    std::lock_guard lock(r.m);
    if (--r.running == 0) r.idle.notify_all();
}

OutputCollector::OutputCollector(const OutputCapture& capture) : sink_(capture.sink), keep_(capture.keep) {}

void OutputCollector::deliver(OutputStream stream, std::string_view raw) noexcept {
    if (!sink_ || raw.empty()) return;
    try {
        // Valid UTF-8 reads as itself on every platform: no decoded copy.
        if (is_valid_utf8(raw))
            sink_(stream, raw);
        else
            sink_(stream, decode_output(raw));
    } catch (...) {
        // A sink that fails loses its piece; the child is still drained.
    }
}

void OutputCollector::feed(OutputStream stream, std::string_view bytes) noexcept {
    try {
        std::lock_guard lock(m_);
        if (finished_) return;
        Stream& s = streams_[stream == OutputStream::Out ? 0 : 1];
        if (keep_ > 0) {
            s.kept.append(bytes);
            // Trimmed in steps, not on every read, so keeping the tail stays
            // linear in the output.
            if (s.kept.size() > keep_ && s.kept.size() - keep_ > std::max<std::size_t>(keep_, kLongestPiece)) {
                s.kept.erase(0, s.kept.size() - keep_);
                s.cut = true;
            }
        }
        if (!sink_) return;
        // With nothing held back (the common case: a read that ends at a
        // line's end), the read itself is handed on, not a copy of it.
        const bool held = !s.pending.empty();
        if (held) s.pending.append(bytes);
        const std::string_view text = held ? std::string_view(s.pending) : bytes;
        std::size_t used = 0;
        const auto nl = text.rfind('\n');
        if (nl != std::string_view::npos) {
            used = nl + 1;
        } else if (text.size() >= kLongestPiece) {
            used = text.size() - incomplete_utf8_tail(text);
        }
        if (used > 0) deliver(stream, text.substr(0, used));
        if (held)
            s.pending.erase(0, used);
        else
            s.pending.assign(bytes.substr(used));
    } catch (...) {
        // Out of memory: the rest of this piece is dropped, the child drained.
    }
}

std::string OutputCollector::kept_text(Stream& s) const {
    if (s.kept.size() > keep_) {
        s.kept.erase(0, s.kept.size() - keep_);
        s.cut = true;
    }
    std::string_view text = s.kept;
    if (s.cut) {
        // The first line lost its beginning (and perhaps half a character):
        // the kept text starts with the next whole line when there is one.
        const auto nl = text.find('\n');
        if (nl != std::string_view::npos && nl + 1 < text.size()) {
            text.remove_prefix(nl + 1);
        } else {
            while (!text.empty() && (static_cast<unsigned char>(text.front()) & 0xC0) == 0x80) text.remove_prefix(1);
        }
    }
    return decode_output(text);
}

void OutputCollector::finish(ProcessOutput& out) noexcept {
    try {
        std::lock_guard lock(m_);
        finished_ = true;
        for (int i = 0; i < 2; ++i) {
            const auto stream = i == 0 ? OutputStream::Out : OutputStream::Err;
            deliver(stream, streams_[i].pending);
            streams_[i].pending.clear();
            (i == 0 ? out.out : out.err) = kept_text(streams_[i]);
        }
    } catch (...) {
    }
}

}  // namespace process_detail

std::string ended_at_limit_text(std::string_view command, std::chrono::milliseconds limit) {
    const auto ms = limit.count();
    std::string shown;
    if (ms > 0 && ms % 60000 == 0)
        shown = fmt::format("{} 分钟", ms / 60000);
    else if (ms > 0 && ms % 1000 == 0)
        shown = fmt::format("{} 秒", ms / 1000);
    else
        shown = fmt::format("{} 毫秒", ms);
    return fmt::format("{} 超过 {}仍未结束，已被终止", command, shown);
}

void end_running_children() noexcept {
    using namespace process_detail;
    Registry& r = registry();
    {
        std::lock_guard lock(r.m);
        r.interrupted = true;
    }
    wake_bounded_waits();
    try {
        std::unique_lock lock(r.m);
        r.idle.wait_for(lock, child_end_grace + std::chrono::seconds(1), [&] { return r.running == 0; });
    } catch (...) {
    }
}

TimedRun run_process_for(const Command& cmd, std::chrono::milliseconds limit) noexcept {
    struct Shared {
        std::mutex m;
        std::condition_variable cv;
        std::optional<Result<ProcessOutput>> result;
    };
    return guarded([&]() -> TimedRun {
        auto shared = std::make_shared<Shared>();
        // The worker owns copies of all it uses; when the program outlives
        // the wait, the worker is detached on purpose and ends with it.
        std::thread worker([shared, cmd] {
            auto r = process_detail::run_unbounded(cmd);
            std::lock_guard lock(shared->m);
            shared->result.emplace(std::move(r));
            shared->cv.notify_all();
        });
        std::unique_lock lock(shared->m);
        if (shared->cv.wait_for(lock, limit, [&] { return shared->result.has_value(); })) {
            TimedRun t{true, std::move(shared->result)};
            lock.unlock();
            worker.join();
            return t;
        }
        lock.unlock();
        worker.detach();
        return TimedRun{false, std::nullopt};
    }, failed_run);
}

}  // namespace quill
