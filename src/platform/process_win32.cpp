// Child processes on Windows. A bounded child runs in a job object of its
// own, created kill-on-close: ending the job at a time-out or an interrupt
// ends whatever the child started (`cmd /c npm …` starts node), and if this
// program dies, the system closes the job and the children go with it. A
// child that ended normally has its job's kill-on-close cleared before the
// job is closed, so that what it started on purpose lives on.
// https://learn.microsoft.com/windows/win32/procthread/job-objects
#include "platform/process_win32.hpp"

#include <windows.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "common/text.hpp"
#include "platform/launch_win32.hpp"
#include "platform/paths.hpp"
#include "platform/process_detail.hpp"
#include "platform/stop_plan.hpp"
#include "platform/utf16_win32.hpp"

namespace quill {

namespace {

using win32::Handle;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Every child runs without a console window of its own; started suspended so
// that it is in its job before it can start anything.
constexpr DWORD kRunFlags = CREATE_NO_WINDOW | CREATE_SUSPENDED;
// The detached start: DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP |
// CREATE_NO_WINDOW, so the program has no console and does not receive a
// Ctrl+C meant for ours.
constexpr DWORD kDetachedFlags = 0x08000208;
// After the job has been ended, how long the pipes are still read: a process
// that left the job may hold them open for ever.
constexpr auto kDrainAfterKill = 1000ms;

// Windows has no request to stop that a program must honour: a child ended at
// its limit or by an interrupt goes at once, with its job, and is then given
// child_end_grace to be gone (its output is drained after that).
constexpr StopPlan kJobStop{{StopAction::Kill, child_end_grace}};

// The child and its job as the target of kJobStop.
class JobTarget final : public StopTarget {
public:
    JobTarget(HANDLE job, HANDLE process) : job_(job), process_(process) {}
    void act(StopAction action) noexcept override {
        if (action == StopAction::Wait) return;
        if (!job_ || !TerminateJobObject(job_, 1)) TerminateProcess(process_, 1);
    }
    bool ended_within(std::chrono::milliseconds limit) noexcept override {
        return WaitForSingleObject(process_, static_cast<DWORD>(limit.count())) == WAIT_OBJECT_0;
    }

private:
    HANDLE job_;
    HANDLE process_;
};

HANDLE interrupt_event() {
    // Manual reset: once set it stays set, for every wait to come.
    static const HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    return event;
}

Handle open_nul(DWORD access) {
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    return Handle(CreateFileW(L"NUL", access, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, OPEN_EXISTING, 0, nullptr));
}

// A pipe whose write end the child inherits and whose read end stays ours.
bool make_output_pipe(Handle& read_end, Handle& write_end) {
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    HANDLE r = nullptr, w = nullptr;
    if (!CreatePipe(&r, &w, &sa, 0)) return false;
    read_end.reset(r);
    write_end.reset(w);
    return SetHandleInformation(r, HANDLE_FLAG_INHERIT, 0) != 0;
}

// A job that ends its processes when its last handle closes (also when
// this program dies). Invalid when the system refuses one; the child then
// runs without, and a time-out ends only the child itself.
Handle make_kill_on_close_job() {
    Handle job(CreateJobObjectW(nullptr, nullptr));
    if (!job.valid()) return job;
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION info{};
    info.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (!SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &info, sizeof info)) job.reset();
    return job;
}

void keep_on_close(HANDLE job) {
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION info{};
    SetInformationJobObject(job, JobObjectExtendedLimitInformation, &info, sizeof info);
}

DWORD millis_until(Clock::time_point t) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(t - Clock::now()).count();
    return left <= 0 ? 0 : left > 60'000 ? 60'000 : static_cast<DWORD>(left);
}

// The readers of one child's pipes, shared with their threads: a reader
// given up on (something outside the job holds its pipe) is detached and may
// outlive run_process; it then only reads and drops.
struct Readers {
    explicit Readers(const OutputCapture& capture) : collector(capture) {}
    process_detail::OutputCollector collector;
    Handle pipes[2];
    Handle done{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
    std::atomic<int> running{2};
};

void read_until_end(std::shared_ptr<Readers> r, int i) noexcept {
    static thread_local char buf[64 * 1024];
    DWORD n = 0;
    // Ends at ERROR_BROKEN_PIPE: every holder of the write end has closed it.
    while (ReadFile(r->pipes[i].get(), buf, sizeof buf, &n, nullptr) && n > 0)
        r->collector.feed(i == 0 ? OutputStream::Out : OutputStream::Err, std::string_view(buf, n));
    if (--r->running == 0) SetEvent(r->done.get());
}

Result<ProcessOutput> run_launch(const win32::Launch& launch, std::optional<std::chrono::milliseconds> limit,
                                 const OutputCapture& capture) {
    std::optional<process_detail::BoundedWait> registration;
    if (limit) {
        registration.emplace();
        if (!registration->admitted()) return make_error("安装已被中断，未启动 " + win32::narrow(launch.application));
    }
    const Clock::time_point deadline = limit ? Clock::now() + *limit : Clock::time_point::max();
    auto readers = std::make_shared<Readers>(capture);
    Handle nul = open_nul(GENERIC_READ);
    Handle out_w, err_w;
    if (!readers->done.valid() || !nul.valid() || !make_output_pipe(readers->pipes[0], out_w) ||
        !make_output_pipe(readers->pipes[1], err_w))
        return make_error("无法创建管道: " + win32::error_text(GetLastError()));

    // Exactly these handles are inherited: without the list, every
    // inheritable handle of this process — another run's pipe ends among
    // them — would leak into the child and keep that other pipe open.
    auto pi = win32::create_process(launch, {kRunFlags, nul.get(), out_w.get(), err_w.get(),
                                             {nul.get(), out_w.get(), err_w.get()}});
    // Our copies of the write ends go now, so the readers see the end of
    // output when the child (and whatever inherited from it) is done.
    out_w.reset();
    err_w.reset();
    nul.reset();
    if (!pi) return make_error(pi.error());
    Handle process(pi->hProcess);
    Handle thread(pi->hThread);
    Handle job = limit ? make_kill_on_close_job() : Handle();
    if (job.valid() && !AssignProcessToJobObject(job.get(), process.get())) job.reset();
    // The reader threads start before the child runs, so that no child can
    // fill a pipe nobody reads.
    std::thread out_reader(read_until_end, readers, 0);
    std::thread err_reader(read_until_end, readers, 1);
    ResumeThread(thread.get());

    ProcessOutput result;
    if (!limit) {
        WaitForSingleObject(process.get(), INFINITE);
        WaitForSingleObject(readers->done.get(), INFINITE);
    } else {
        HANDLE process_wait[2] = {process.get(), interrupt_event()};
        HANDLE output_wait[2] = {readers->done.get(), interrupt_event()};
        const DWORD count = interrupt_event() ? 2 : 1;
        bool exited = false;
        for (;;) {
            // First the child, then the end of its output (which something
            // it started may still be writing).
            const DWORD w =
                WaitForMultipleObjects(count, exited ? output_wait : process_wait, FALSE, millis_until(deadline));
            if (w == WAIT_OBJECT_0) {
                if (exited) break;
                exited = true;
                continue;
            }
            const bool interrupt = w == WAIT_OBJECT_0 + 1;
            if (!interrupt && w == WAIT_TIMEOUT && Clock::now() < deadline) continue;
            (interrupt ? result.interrupted : result.timed_out) = true;
            JobTarget target(job.valid() ? job.get() : nullptr, process.get());
            carry_out(kJobStop, target);
            WaitForSingleObject(readers->done.get(), static_cast<DWORD>(kDrainAfterKill.count()));
            break;
        }
    }
    const bool readers_done = WaitForSingleObject(readers->done.get(), 0) == WAIT_OBJECT_0;
    if (readers_done) {
        out_reader.join();
        err_reader.join();
    } else {
        // Something outside the job still holds a pipe: its reader is left
        // to end when that does; it no longer reaches the result.
        out_reader.detach();
        err_reader.detach();
    }
    if (job.valid() && !result.timed_out && !result.interrupted) keep_on_close(job.get());
    DWORD code = 0;
    if (!result.timed_out && !result.interrupted && GetExitCodeProcess(process.get(), &code) && code != STILL_ACTIVE)
        result.exit_code = static_cast<int>(code);
    readers->collector.finish(result);
    return result;
}

// A program that could not even be prepared (no memory for its command
// line or environment) is reported as one that did not start.
Error start_failure(const char* what) { return make_error(std::string("无法启动程序: ") + what); }
Error cmd_start_failure(const char* what) { return make_error(std::string("无法启动 cmd: ") + what); }

}  // namespace

namespace process_detail {

std::string decode_output(std::string_view raw) {
    // Node.js and npm write UTF-8; cmd, where, ver and other console programs
    // write in the code page of their console, which for a child started
    // with CREATE_NO_WINDOW is a console of its own in the system's OEM code
    // page (936 on a Chinese Windows) — not ours, which the terminal front
    // end switches to UTF-8. Mixed output is decided line by line.
    std::string text;
    text.reserve(raw.size());
    std::size_t start = 0;
    while (start < raw.size()) {
        std::size_t end = raw.find('\n', start);
        end = end == std::string_view::npos ? raw.size() : end + 1;
        const std::string_view line = raw.substr(start, end - start);
        const int n = static_cast<int>(line.size());
        if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, line.data(), n, nullptr, 0) > 0) {
            text += line;
        } else {
            const UINT cp = GetOEMCP();
            const int wide = MultiByteToWideChar(cp, 0, line.data(), n, nullptr, 0);
            std::wstring w(static_cast<std::size_t>(wide > 0 ? wide : 0), L'\0');
            if (wide > 0 && MultiByteToWideChar(cp, 0, line.data(), n, w.data(), wide) > 0)
                text += win32::narrow(w);
            else
                text += decode_utf8_lenient(line);
        }
        start = end;
    }
    return text;
}

void wake_bounded_waits() noexcept {
    if (HANDLE e = interrupt_event()) SetEvent(e);
}

void clear_wake() noexcept {
    if (HANDLE e = interrupt_event()) ResetEvent(e);
}

Result<ProcessOutput> run_unbounded(const Command& cmd) noexcept {
    return guarded([&]() -> Result<ProcessOutput> {
        auto launch = win32::prepare_launch(cmd);
        if (!launch) return make_error(launch.error());
        return run_launch(*launch, std::nullopt, {});
    }, start_failure);
}

}  // namespace process_detail

std::optional<std::filesystem::path> find_on_path(const std::string& name) noexcept {
    try {
        if (auto found = win32::search_process_path(win32::widen(name))) return std::filesystem::path(*found);
    } catch (...) {
    }
    return std::nullopt;
}

Result<ProcessOutput> run_process(const Command& cmd, std::chrono::milliseconds limit,
                                  const OutputCapture& capture) noexcept {
    return guarded([&]() -> Result<ProcessOutput> {
        auto launch = win32::prepare_launch(cmd);
        if (!launch) return make_error(launch.error());
        return run_launch(*launch, limit, capture);
    }, start_failure);
}

Result<ProcessOutput> run_cmd_literal(std::string_view text, std::chrono::milliseconds limit) noexcept {
    return guarded([&]() -> Result<ProcessOutput> {
        auto launch = win32::prepare_literal_cmd(text);
        return run_launch(launch, limit, {});
    }, cmd_start_failure);
}

Result<void> start_detached(const Command& cmd) noexcept {
    return guarded([&]() -> Result<void> {
        auto launch = win32::prepare_launch(cmd);
        if (!launch) return make_error(launch.error());
        // The standard handles point at NUL: the program outlives us, so it
        // must not hold any handle of ours.
        Handle nul = open_nul(GENERIC_READ | GENERIC_WRITE);
        if (!nul.valid()) return make_error("无法打开 NUL: " + win32::error_text(GetLastError()));
        auto pi = win32::create_process(*launch, {kDetachedFlags, nul.get(), nul.get(), nul.get(), {nul.get()}});
        if (!pi) return make_error(pi.error());
        CloseHandle(pi->hThread);
        CloseHandle(pi->hProcess);
        return {};
    }, start_failure);
}

}  // namespace quill
