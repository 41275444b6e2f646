#include "platform/process_win32.hpp"

#include <windows.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "common/text.hpp"
#include "platform/launch_win32.hpp"
#include "platform/paths.hpp"
#include "platform/utf16_win32.hpp"

namespace quill {

namespace {

using win32::Handle;

// Every child runs without a console window of its own.
constexpr DWORD kRunFlags = CREATE_NO_WINDOW;
// The detached start: DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP |
// CREATE_NO_WINDOW, so the program has no console and does not receive a
// Ctrl+C meant for ours.
constexpr DWORD kDetachedFlags = 0x08000208;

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

// Starts the child with exactly `inherit` as its inheritable handles
// (PROC_THREAD_ATTRIBUTE_HANDLE_LIST): without the list, every inheritable
// handle of this process — another run's pipe ends among them — would leak
// into it and keep that other pipe open.
Result<PROCESS_INFORMATION> create_process(win32::Launch& launch, DWORD flags, HANDLE in, HANDLE out, HANDLE err,
                                           std::vector<HANDLE> inherit) {
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    std::vector<unsigned char> storage(size);
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage.data());
    if (!InitializeProcThreadAttributeList(list, 1, 0, &size))
        return make_error("无法准备子进程: " + win32::error_text(GetLastError()));
    struct ListGuard {
        LPPROC_THREAD_ATTRIBUTE_LIST l;
        ~ListGuard() { DeleteProcThreadAttributeList(l); }
    } guard{list};
    if (!UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherit.data(),
                                   inherit.size() * sizeof(HANDLE), nullptr, nullptr))
        return make_error("无法准备子进程: " + win32::error_text(GetLastError()));

    STARTUPINFOEXW si{};
    si.StartupInfo.cb = sizeof si;
    si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    si.StartupInfo.hStdInput = in;
    si.StartupInfo.hStdOutput = out;
    si.StartupInfo.hStdError = err;
    si.lpAttributeList = list;

    PROCESS_INFORMATION pi{};
    // The command line must be writable memory for CreateProcessW.
    std::wstring line = launch.command_line;
    line.push_back(L'\0');
    const BOOL ok = CreateProcessW(
        launch.application.c_str(), line.data(), nullptr, nullptr, TRUE,
        flags | CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT,
        launch.environment.empty() ? nullptr : launch.environment.data(),
        launch.cwd.empty() ? nullptr : launch.cwd.c_str(), &si.StartupInfo, &pi);
    if (!ok) return make_error("无法启动 " + win32::narrow(launch.application) + ": " + win32::error_text(GetLastError()));
    return pi;
}

void drain(HANDLE h, std::string& sink) noexcept {
    static thread_local char buf[64 * 1024];
    DWORD n = 0;
    bool keep = true;
    // Ends at ERROR_BROKEN_PIPE: every holder of the write end has closed it.
    // Out of memory, the rest is read and dropped so the child never blocks.
    while (ReadFile(h, buf, sizeof buf, &n, nullptr) && n > 0) {
        if (!keep) continue;
        try {
            sink.append(buf, n);
        } catch (...) {
            keep = false;
        }
    }
}

Result<ProcessOutput> run_launch(win32::Launch& launch) {
    Handle nul = open_nul(GENERIC_READ);
    Handle out_r, out_w, err_r, err_w;
    if (!nul.valid() || !make_output_pipe(out_r, out_w) || !make_output_pipe(err_r, err_w))
        return make_error("无法创建管道: " + win32::error_text(GetLastError()));

    // Standard error is drained on a thread of its own while this thread
    // drains standard output: a child that fills one pipe while we wait on
    // the other would otherwise block for ever. The thread starts before the
    // child so that no child can exist without its reader.
    std::string out_raw, err_raw;
    std::thread err_reader([&] { drain(err_r.get(), err_raw); });

    Result<PROCESS_INFORMATION> pi = make_error("无法启动程序");
    try {
        pi = create_process(launch, kRunFlags, nul.get(), out_w.get(), err_w.get(),
                            {nul.get(), out_w.get(), err_w.get()});
    } catch (const std::exception& e) {
        pi = make_error(std::string("无法启动程序: ") + e.what());  // the reader must still be joined
    }
    // Our copies of the write ends go now, so the readers see the end of
    // output when the child (and whatever inherited from it) is done.
    out_w.reset();
    err_w.reset();
    nul.reset();
    drain(out_r.get(), out_raw);
    err_reader.join();
    if (!pi) return make_error(pi.error());

    Handle process(pi->hProcess);
    Handle thread(pi->hThread);
    WaitForSingleObject(process.get(), INFINITE);
    DWORD code = 0;
    ProcessOutput result;
    if (GetExitCodeProcess(process.get(), &code)) result.exit_code = static_cast<int>(code);
    result.out = decode_utf8_lenient(out_raw);
    result.err = decode_utf8_lenient(err_raw);
    return result;
}

}  // namespace

std::optional<std::filesystem::path> find_on_path(const std::string& name) noexcept {
    try {
        if (auto found = win32::search_process_path(win32::widen(name))) return std::filesystem::path(*found);
    } catch (...) {
    }
    return std::nullopt;
}

Result<ProcessOutput> run_process(const Command& cmd) noexcept {
    try {
        auto launch = win32::prepare_launch(cmd);
        if (!launch) return make_error(launch.error());
        return run_launch(*launch);
    } catch (const std::exception& e) {
        return make_error(std::string("无法启动程序: ") + e.what());
    }
}

Result<ProcessOutput> run_cmd_literal(std::string_view text) noexcept {
    try {
        auto launch = win32::prepare_literal_cmd(text);
        return run_launch(launch);
    } catch (const std::exception& e) {
        return make_error(std::string("无法启动 cmd: ") + e.what());
    }
}

Result<void> start_detached(const Command& cmd) noexcept {
    try {
        auto launch = win32::prepare_launch(cmd);
        if (!launch) return make_error(launch.error());
        // The standard handles point at NUL: the program outlives us, so it
        // must not hold any handle of ours.
        Handle nul = open_nul(GENERIC_READ | GENERIC_WRITE);
        if (!nul.valid()) return make_error("无法打开 NUL: " + win32::error_text(GetLastError()));
        auto pi = create_process(*launch, kDetachedFlags, nul.get(), nul.get(), nul.get(), {nul.get()});
        if (!pi) return make_error(pi.error());
        CloseHandle(pi->hThread);
        CloseHandle(pi->hProcess);
        return {};
    } catch (const std::exception& e) {
        return make_error(std::string("无法启动程序: ") + e.what());
    }
}

TimedRun run_process_for(const Command& cmd, std::chrono::milliseconds limit) noexcept {
    struct Shared {
        std::mutex m;
        std::condition_variable cv;
        std::optional<Result<ProcessOutput>> result;
    };
    try {
        auto shared = std::make_shared<Shared>();
        // The worker owns copies of all it uses; when the program outlives
        // the wait, the worker is detached on purpose and ends with it.
        std::thread worker([shared, cmd] {
            auto r = run_process(cmd);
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
    } catch (const std::exception& e) {
        return TimedRun{true, Result<ProcessOutput>(make_error(e.what()))};
    }
}

}  // namespace quill
