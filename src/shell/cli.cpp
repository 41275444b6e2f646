#include "shell/cli.hpp"

#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>

#include "installer/install.hpp"
#include "installer/status.hpp"
#include "platform/console.hpp"
#include "platform/interrupt.hpp"
#include "platform/terminal.hpp"
#include "platform/terminal_size.hpp"
#include "platform/url_opener.hpp"
#include "report/run_log.hpp"
#include "report/progress.hpp"
#include "report/secrets.hpp"
#include "shell/serve.hpp"
#include "shell/settings_env.hpp"
#include "shell/terminal_sink.hpp"
#include "shell/product_services.hpp"

namespace quill {

namespace {

// `serve [--port N]`
int run_serve(const std::vector<std::string>& args) {
    ServeOptions options(load_settings());
    for (std::size_t i = 0; i < args.size(); ++i) {
        const bool has_value = i + 1 < args.size();
        if (args[i] == "--port" && has_value) {
            const std::string& v = args[++i];
            char* end = nullptr;
            const unsigned long port = std::strtoul(v.c_str(), &end, 10);
            if (v.empty() || *end != '\0' || port > 65535) {
                write_line(stderr, "无效的端口: " + v);
                return 2;
            }
            options.port = static_cast<std::uint16_t>(port);
        } else {
            write_line(stderr, "未知参数: " + args[i]);
            return 2;
        }
    }
    auto server = PageServer::start(options, [](std::string_view url) { return open_url(url); });
    if (!server) {
        write_line(stderr, "serve: " + server.error());
        return 1;
    }
    write_line(stdout, "Quillomar 页面服务已启动（仅本机）: " + (*server)->address());
    std::fflush(stdout);
    (*server)->wait();
    return 1;
}

struct SubCommand {
    const char* name;
    const char* usage;
    const char* summary;
    std::function<int(const std::vector<std::string>&)> run;
};

const std::vector<SubCommand>& sub_commands() {
    static const std::vector<SubCommand> table = {
        {"status", "status", "显示安装状态（not_installed / installed_only / installed_configured）",
         [](const std::vector<std::string>&) {
             write_line(stdout, install_state_name(detect_install_state(system_outside())));
             return 0;
         }},
        {"install", "install [--verbose|--json]",
         "在终端中执行一次完整安装（--verbose：显示每一行日志；--json：每个进度事件输出为一行 JSON）",
         [](const std::vector<std::string>& args) {
             TerminalSink::Mode mode = TerminalSink::Mode::Quiet;
             for (const auto& a : args) {
                 if (a == "--json" && mode != TerminalSink::Mode::Verbose) {
                     mode = TerminalSink::Mode::Json;
                 } else if (a == "--verbose" && mode != TerminalSink::Mode::Json) {
                     mode = TerminalSink::Mode::Verbose;
                 } else {
                     write_line(stderr, "未知参数: " + a);
                     return 2;
                 }
             }
             const bool json = mode == TerminalSink::Mode::Json;
             const bool interactive = !json && stdout_is_terminal();
             TerminalSink sink(stdout, mode, interactive, interactive ? stdout_columns : std::function<unsigned()>{},
                               stderr);
             // A narrower window would wrap the line drawn for the old width.
             if (interactive) watch_terminal_resize([&sink] { sink.redraw(); });
             // Whoever ends the program holds this until it is gone: the run,
             // once its child was ended under it, returns on its own, and the
             // program must not unwind (destroying what the interrupt still
             // uses) while the interrupt is being reported.
             static std::mutex ending;
             // Ctrl+C, a `kill` or the console closing ends the child the run
             // waits for (npm would otherwise finish on its own), closes the
             // run log and tells the page before the program ends.
             watch_interrupts([&sink](int signal) {
                 ending.lock();
                 if (interrupt_install_run(sink)) {
                     if (!sink.fail(install_interrupted_text, current_log_path()))
                         write_line(stderr, "安装失败: " + std::string(install_interrupted_text));
                     sink.finish(current_log_path());
                 }
                 std::fflush(stdout);
                 std::fflush(stderr);
                 std::_Exit(128 + signal);
             }, InterruptThreads::WatcherOnly);
             auto r = guarded([&]() -> Result<void> {
                 return run_install(sink, default_install_steps(load_settings()));
             });
             ending.lock();
             int code = 0;
             if (!r) {
                 // One error block: the sink has printed it when the run sent
                 // its error event; JSON mode leaves it to standard error.
                 const std::string error = redact_secrets(r.error());
                 if (!sink.fail(error, current_log_path())) write_line(stderr, "安装失败: " + error);
                 code = 1;
             }
             sink.finish(current_log_path());
             std::fflush(stdout);
             std::fflush(stderr);
             std::_Exit(code);
             return code;
         }},
        {"serve", "serve [--port N]", "开发与测试用：通过本机 HTTP 提供页面与后端（仅 127.0.0.1，需令牌）",
         [](const std::vector<std::string>& args) { return run_serve(args); }},
    };
    return table;
}

// `program`: the name the user started it by (quillomar or quillomar-cli),
// so every line of the help can be typed as it stands.
void print_help(const std::string& program) {
    std::string text = fmt::format("Quillomar {} — Kestrune 一键部署助手\n\n用法:\n", QUILLOMAR_VERSION);
    const auto row = [&](const char* usage, const char* summary) {
        text += fmt::format("  {} {:<26} {}\n", program, usage, summary);
    };
    row("--help", "显示本帮助");
    row("--version", "显示版本号");
    for (const auto& c : sub_commands()) row(c.usage, c.summary);
    write_text(stdout, text);
}

}  // namespace

int run_cli(const std::string& program, const std::vector<std::string>& args) {
    prepare_console_output();
    if (args.empty() || args[0] == "--help" || args[0] == "-h" || args[0] == "help") {
        print_help(program);
        return 0;
    }
    if (args[0] == "--version" || args[0] == "-V") {
        write_line(stdout, fmt::format("quillomar {}", QUILLOMAR_VERSION));
        return 0;
    }
    for (const auto& c : sub_commands())
        if (args[0] == c.name) return c.run(std::vector<std::string>(args.begin() + 1, args.end()));
    write_line(stderr, "未知命令: " + args[0] + "\n");
    print_help(program);
    return 2;
}

}  // namespace quill
