#include "onboard/session.hpp"

#include <fmt/format.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <thread>

#include "common/settings.hpp"
#include "common/text.hpp"
#include "outside/package_files.hpp"
#include "outside/node_locations.hpp"
#include "platform/env.hpp"
#include "platform/paths.hpp"

namespace quill {

namespace {


// The entry base the script entry is looked for under, for the log line
// that names the three candidates when none of them exists.
std::string entry_base(const OutsideLayout& layout, std::string_view command_file) {
    std::string_view prefix = command_file;
    if (ends_with(prefix, layout.command_in_prefix)) prefix.remove_suffix(layout.command_in_prefix.size());
    return std::string(prefix) + std::string(layout.entry_in_prefix);
}

// The wizard starts in the user's profile folder when that names an existing
// folder, else in this program's own working folder.
std::filesystem::path wizard_folder() {
    const std::string home = env_or_empty(home_variable());
    if (home.empty()) return {};
    std::error_code ec;
    const auto p = path_from_utf8(home);
    return std::filesystem::is_directory(p, ec) ? p : std::filesystem::path();
}

// Whether the configuration file holds a gateway token: what the wizard
// writes once it has done its work.
bool config_has_token(const Outside& outside) {
    const auto file = config_file_path(outside);
    if (!file) return false;
    const auto head = read_file_head(*file, 256 * 1024);
    if (!head || !head->whole) return false;
    const auto j = nlohmann::json::parse(head->bytes, nullptr, false);
    if (j.is_discarded() || !j.is_object()) return false;
    const auto gw = j.find("gateway");
    if (gw == j.end() || !gw->is_object()) return false;
    const auto auth = gw->find("auth");
    if (auth == gw->end() || !auth->is_object()) return false;
    const auto token = auth->find("token");
    return token != auth->end() && token->is_string() && !token->get<std::string>().empty();
}

// The wizard's exit, handed from the thread that waits for it to the drive
// loop, which asks for it when the output ends early.
struct ExitBox {
    std::mutex m;
    std::condition_variable cv;
    std::optional<Result<PtyExit>> exit;

    void set(Result<PtyExit> e) {
        {
            std::lock_guard lock(m);
            exit = std::move(e);
        }
        cv.notify_all();
    }
    std::optional<PtyExit> wait_for(std::chrono::milliseconds limit) {
        std::unique_lock lock(m);
        if (!cv.wait_for(lock, limit, [&] { return exit.has_value(); }) || !exit->ok()) return std::nullopt;
        return exit->value();
    }
};

// A wizard still running when its session is over is asked to end, then
// killed after `grace`, so that the child wait returns and the run ends. Only
// the wizard's own process is ended (and with it the console, once the child
// wait has returned): a browser, a gateway or anything else it started keeps
// running, as the user expects of what a set-up wizard opened. The ladder:
// a look (an ended wizard is left alone, without a line), the request to
// end, `grace`, the forced end.
StopPlan wizard_stop_plan(std::chrono::milliseconds grace) {
    return StopPlan{{StopAction::Wait, std::chrono::milliseconds(0)},
                    {StopAction::Terminate, grace},
                    {StopAction::Kill, std::chrono::milliseconds(0)}};
}

void end_wizard(EventSink& app, PtyChild& child, std::chrono::milliseconds grace, std::string_view why) {
    stop_program(child, wizard_stop_plan(grace), [&](std::size_t, const StopStep& step) {
        if (step.action == StopAction::Terminate) emit_log(app, why);
        if (step.action == StopAction::Kill) emit_log(app, "[pty] 子进程未在限定时间内结束，强制结束");
    });
}

// The session's two threads, joined on every way out of run_onboarding. The
// normal path joins them itself, in its own order; this only acts when
// something threw while one was still running (a thread that could not be
// started, an allocation in a log line). The wizard is killed first, so that
// the waiter's wait returns and the drive loop sees the console end, and the
// joins cannot hang; then the console is closed, as on the normal path, so
// that the reader thread's pending read ends before that thread is joined
// (something the wizard started may still hold the terminal open). Declared
// after everything the threads use, so it is destroyed before any of it.
struct SessionThreads {
    PtyChild& child;
    PseudoConsole& console;
    std::thread waiter;
    std::thread driver;

    SessionThreads(PtyChild& wizard, PseudoConsole& its_console) : child(wizard), console(its_console) {}
    SessionThreads(const SessionThreads&) = delete;
    SessionThreads& operator=(const SessionThreads&) = delete;
    ~SessionThreads() {
        if (!waiter.joinable() && !driver.joinable()) return;
        stop_program(child, end_at_once);
        if (waiter.joinable()) waiter.join();
        if (driver.joinable()) driver.join();
        console.close();
    }
};

}  // namespace

// The ways out, each marked below where it happens:
//   [1] no pseudo console                → its error
//   [2] the command file is missing      → an error event, the same message
//   [3] the wizard does not start        → its error
//   [4] no reader or writer on console   → its error; dropping `child` kills the wizard
//   [5] the session ran                  → the drive loop's result, once the wizard has
//                                          exited or been ended and the reader has stopped
//   [6] an exception on this thread      → its text
// Only [5] runs with threads; everything before it owns nothing that outlives
// the return.
Result<void> run_onboarding(EventSink& app, const OnboardDeps& deps) noexcept {
    return guarded([&]() -> Result<void> {
        Outside& outside = deps.outside.get();
        auto opened = deps.open_console(deps.console);
        if (!opened) return make_error(opened.error());  // [1]
        std::unique_ptr<PseudoConsole> console = std::move(*opened);
        emit_log(app, "[pty] PTY 创建成功");

        const std::string command_file = find_command_file(outside);
        const bool exists = path_exists(command_file);
        // Fixed on purpose: the Windows file name stays in the line on every platform, so run logs read alike.
        emit_log(app, fmt::format("[pty] kestrune-cn.cmd 路径: {}  (存在={})", command_file, exists));
        if (!exists) {
            const std::string message = fmt::format(
                "找不到 kestrune-cn 命令文件（{}），npm 安装可能未完成或路径解析错误，请重试。", command_file);
            emit_progress(app, error_update(message));
            return make_error(message);  // [2]
        }

        const std::optional<std::string> entry = find_js_entry(outside, command_file);
        if (entry)
            emit_log(app, fmt::format("[pty] Node.js 入口: {}  (已找到)", *entry));
        else
            emit_log(app, fmt::format("[pty] Node.js 入口未找到（尝试路径: {}[/.js/.cjs]），将使用回退方案",
                                      entry_base(outside.layout(), command_file)));

        const std::string node = node_for_wizard(outside);
        emit_log(app, fmt::format("[pty] node.exe 路径: {}", node));
        emit_log(app, entry ? "[pty] 模式: node.exe 直接运行 JS 入口" : "[pty] 模式: cmd.exe /c 调用 .cmd 文件（回退）");
        Command command = outside.onboard_command(node, entry, command_file);
        command.env = {{"TERM", "xterm-256color"}, {"FORCE_COLOR", "1"}, {"CI", "false"}};
        command.cwd = wizard_folder();

        auto spawned = console->spawn(command);
        if (!spawned) return make_error(spawned.error());  // [3]
        std::unique_ptr<PtyChild> child = std::move(*spawned);
        console->release_slave();
        emit_log(app, "[pty] 子进程已启动");

        auto reader = console->take_reader();
        if (!reader) return make_error(reader.error());  // [4]
        auto writer = console->take_writer();
        if (!writer) return make_error(writer.error());  // [4]

        // From here on the child is waited for and the console closed on
        // every path; an early return above drops `child`, which kills it.
        ReaderThread reader_thread;
        Result<void> drive_result = make_error("drive loop did not run");
        std::optional<Result<PtyExit>> exit;
        ExitBox exit_box;
        // The output ended before the last screen: a wizard that exits 0
        // with its configuration written has finished its work its own way.
        const FinishedAnyway finished = [&](std::string& why) {
            const auto e = exit_box.wait_for(deps.finished_exit_wait);
            if (!e || e->exit_code != 0 || !config_has_token(outside)) return false;
            why = "子进程退出码 0，配置文件已写入网关令牌";
            return true;
        };
        SessionThreads threads(*child, *console);
        threads.waiter = std::thread([&]() noexcept {
            try {
                exit = child->wait();
            } catch (...) {
                exit = Result<PtyExit>(make_error("wait failed"));
            }
            try {
                exit_box.set(*exit);
            } catch (...) {
                exit_box.set(Result<PtyExit>(make_error("wait failed")));
            }
            console->program_ended();
        });
        threads.driver = std::thread([&]() noexcept {
            try {
                drive_result = drive_loop(app, deps.hosts, std::move(*reader), std::move(*writer), deps.limits,
                                          reader_thread, finished, deps.console);
                if (!drive_result) {
                    end_wizard(app, *child, deps.end_grace, "[pty] 引导流程已失败，子进程仍在运行，正在结束子进程");
                } else if (!child->wait_for(std::chrono::milliseconds(0))) {
                    // The wizard ends by itself after its last screen; the
                    // wait is bounded so that a hung wizard cannot hang the run.
                    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(deps.done_exit_wait).count();
                    emit_log(app, fmt::format("[pty] 引导已完成，等待子进程自行退出（最多 {} 秒）", seconds));
                    if (!child->wait_for(deps.done_exit_wait))
                        end_wizard(app, *child, deps.end_grace,
                                   fmt::format("[pty] 引导已完成，但子进程 {}s 后仍未退出，正在结束子进程", seconds));
                }
            } catch (const std::exception& e) {
                drive_result = make_error(e.what());
                stop_program(*child, end_at_once);
            } catch (...) {
                drive_result = make_error("drive loop failed");
                stop_program(*child, end_at_once);
            }
        });

        threads.waiter.join();
        if (exit && exit->ok())
            emit_log(app, fmt::format("[pty] 子进程退出: Ok({})", describe_exit(exit->value())));
        else
            emit_log(app, fmt::format("[pty] 子进程退出: Err({})", exit ? exit->error() : std::string("?")));
        threads.driver.join();
        // Closing the console ends a read still pending in the reader thread.
        console->close();
        reader_thread.join();
        return drive_result;  // [5]
    }, make_error, "onboarding failed");  // [6]
}

}  // namespace quill
