// Windows pseudo console (ConPTY): two pipes, CreatePseudoConsole over their
// far ends, the program started with the console as its attribute. Shutdown
// order: the reader keeps draining the output → ClosePseudoConsole (from a
// thread other than the reader's) → the reader sees the end → it is joined
// by its owner → the pipes close with their last user → the program has been
// waited for by then (the session waits for it before closing).
// https://learn.microsoft.com/windows/console/creating-a-pseudoconsole-session
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/launch_win32.hpp"
#include "platform/pty.hpp"
#include "platform/pty_detail.hpp"
#include "platform/utf16_win32.hpp"

namespace quill {

namespace {

using win32::Handle;

// The handles shared by the console, its reader and its writer; each pipe
// end closes with the last of them, so a read blocked on another thread never
// meets a closed (and perhaps reused) handle.
struct Core {
    HPCON console = nullptr;
    Handle input_write;   // our end: keys
    Handle output_read;   // our end: the console's output
    Handle input_read;    // the console's ends ("slave side"), released after spawn
    Handle output_write;
    std::mutex m;
    std::atomic<PtyState> state{PtyState::Starting};

    // ClosePseudoConsole may wait until the output has been read (older
    // Windows 10), which is why the reader drains until the end.
    void close_console() noexcept {
        HPCON c = nullptr;
        {
            std::lock_guard lock(m);
            const PtyState s = state.load();
            if (s == PtyState::Closing || s == PtyState::Closed) return;
            state = PtyState::Closing;
            c = console;
            console = nullptr;
        }
        if (c) ClosePseudoConsole(c);
        state = PtyState::Closed;
    }
    ~Core() { close_console(); }
};

class WinReader final : public PtyReader {
public:
    explicit WinReader(std::shared_ptr<Core> core) : core_(std::move(core)) {}
    Result<std::size_t> read(char* buf, std::size_t cap) noexcept override {
        DWORD n = 0;
        const DWORD want = cap > 0x10000 ? 0x10000 : static_cast<DWORD>(cap);
        if (ReadFile(core_->output_read.get(), buf, want, &n, nullptr)) return static_cast<std::size_t>(n);
        const DWORD e = GetLastError();
        // The console (the only writer) has gone: the end of the output.
        if (e == ERROR_BROKEN_PIPE || e == ERROR_HANDLE_EOF) return std::size_t{0};
        return make_error("ReadFile: " + win32::error_text(e));
    }

private:
    std::shared_ptr<Core> core_;
};

class WinWriter final : public PtyWriter {
public:
    explicit WinWriter(std::shared_ptr<Core> core) : core_(std::move(core)) {}
    Result<void> write_all(std::string_view bytes) noexcept override {
        std::size_t done = 0;
        while (done < bytes.size()) {
            DWORD n = 0;
            const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 0x10000));
            if (!WriteFile(core_->input_write.get(), bytes.data() + done, chunk, &n, nullptr))
                return make_error("WriteFile: " + win32::error_text(GetLastError()));
            done += n;
        }
        // No FlushFileBuffers: on a pipe it waits until the console has read
        // everything, and WriteFile has already put the bytes in the pipe.
        return {};
    }

private:
    std::shared_ptr<Core> core_;
};

class WinChild final : public PtyChild {
public:
    explicit WinChild(Handle process) : process_(std::move(process)) {}
    ~WinChild() override {
        if (WaitForSingleObject(process_.get(), 0) == WAIT_TIMEOUT) kill();
    }

    Result<PtyExit> wait() noexcept override {
        if (WaitForSingleObject(process_.get(), INFINITE) != WAIT_OBJECT_0)
            return make_error("WaitForSingleObject: " + win32::error_text(GetLastError()));
        DWORD code = 0;
        if (!GetExitCodeProcess(process_.get(), &code))
            return make_error("GetExitCodeProcess: " + win32::error_text(GetLastError()));
        PtyExit e;
        e.exit_code = static_cast<int>(code);
        return e;
    }
    bool wait_for(std::chrono::milliseconds limit) noexcept override {
        return WaitForSingleObject(process_.get(), static_cast<DWORD>(limit.count())) == WAIT_OBJECT_0;
    }
    // Windows has no polite request a console program must honour; both end
    // the program's own process and nothing it started: a browser or a
    // gateway it opened keeps running. What is still attached to the console
    // (node under `cmd /c x.cmd`) ends when the session then closes the
    // console: ClosePseudoConsole ends its client programs.
    void terminate() noexcept override { kill(); }
    void kill() noexcept override {
        if (WaitForSingleObject(process_.get(), 0) != WAIT_TIMEOUT) return;
        TerminateProcess(process_.get(), 1);
    }

private:
    Handle process_;
};

class WinConsole final : public PseudoConsole {
public:
    explicit WinConsole(std::shared_ptr<Core> core) : core_(std::move(core)) {}
    ~WinConsole() override { close(); }

    Result<std::unique_ptr<PtyChild>> spawn(const Command& cmd) noexcept override;
    void release_slave() noexcept override {
        std::lock_guard lock(core_->m);
        core_->input_read.reset();
        core_->output_write.reset();
    }
    Result<std::unique_ptr<PtyReader>> take_reader() noexcept override {
        return pty_detail::share_core<PtyReader, WinReader>(core_);
    }
    Result<std::unique_ptr<PtyWriter>> take_writer() noexcept override {
        return pty_detail::share_core<PtyWriter, WinWriter>(core_);
    }
    void program_ended() noexcept override { core_->close_console(); }
    void close() noexcept override { core_->close_console(); }
    PtyState state() const noexcept override { return core_->state.load(); }

private:
    std::shared_ptr<Core> core_;
};

Result<std::unique_ptr<PtyChild>> WinConsole::spawn(const Command& cmd) noexcept {
    return guarded([&]() -> Result<std::unique_ptr<PtyChild>> {
        auto launch = win32::prepare_launch(cmd);
        if (!launch) return make_error(launch.error());
        HPCON console;
        {
            std::lock_guard lock(core_->m);
            console = core_->console;
        }
        if (!console) return make_error("pseudo console is closed");

        // Null standard handles: otherwise the program would inherit ours
        // (a pipe or a file when this program runs under a test or the
        // terminal front end) instead of talking to the pseudo console. No
        // CREATE_NO_WINDOW: the program must attach to the pseudo console,
        // which has no window of its own. Nothing is inherited.
        win32::StartOptions options;
        options.console = console;
        auto pi = win32::create_process(*launch, options);
        if (!pi) {
            core_->state = PtyState::Failed;
            return make_error(pi.error());
        }
        Handle process(pi->hProcess);
        Handle thread(pi->hThread);
        // No job object: ending a job would end everything the wizard started
        // (the browser of the sign-in, a gateway) along with it.
        core_->state = PtyState::Running;
        return std::unique_ptr<PtyChild>(std::make_unique<WinChild>(std::move(process)));
    }, pty_detail::out_of_memory);
}

}  // namespace

namespace pty_detail {

Result<std::unique_ptr<PseudoConsole>> open_platform_console(PtySize size) {
    auto core = std::make_shared<Core>();
    HANDLE in_r = nullptr, in_w = nullptr, out_r = nullptr, out_w = nullptr;
    if (!CreatePipe(&in_r, &in_w, nullptr, 0)) return make_error("CreatePipe: " + win32::error_text(GetLastError()));
    core->input_read.reset(in_r);
    core->input_write.reset(in_w);
    if (!CreatePipe(&out_r, &out_w, nullptr, 0))
        return make_error("CreatePipe: " + win32::error_text(GetLastError()));
    core->output_read.reset(out_r);
    core->output_write.reset(out_w);
    const COORD coord{static_cast<SHORT>(size.cols), static_cast<SHORT>(size.rows)};
    HPCON console = nullptr;
    const HRESULT hr = CreatePseudoConsole(coord, core->input_read.get(), core->output_write.get(), 0, &console);
    if (FAILED(hr)) return make_error("CreatePseudoConsole: " + win32::error_text(static_cast<DWORD>(hr)));
    core->console = console;
    return std::unique_ptr<PseudoConsole>(std::make_unique<WinConsole>(std::move(core)));
}

}  // namespace pty_detail

}  // namespace quill
