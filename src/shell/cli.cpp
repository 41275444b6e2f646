#include "shell/cli.hpp"

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>

#include "installer/install.hpp"
#include "installer/status.hpp"
#include "report/run_log.hpp"
#include "shell/settings_env.hpp"
#include "shell/terminal_sink.hpp"
#include "platform/interrupt.hpp"
#include "platform/terminal.hpp"

namespace quill {

namespace {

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
             std::printf("%s\n", std::string(install_state_name(detect_install_state(system_outside()))).c_str());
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
                     std::fprintf(stderr, "未知参数: %s\n", a.c_str());
                     return 2;
                 }
             }
             const bool json = mode == TerminalSink::Mode::Json;
             TerminalSink sink(stdout, mode, !json && stdout_is_terminal());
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
                     sink.finish(current_log_path());
                     std::fprintf(stderr, "安装失败: %s\n", std::string(install_interrupted_text).c_str());
                 }
                 std::fflush(stdout);
                 std::fflush(stderr);
                 std::_Exit(128 + signal);
             });
             auto r = run_install(sink, load_settings());
             ending.lock();
             sink.finish(current_log_path());
             int code = 0;
             if (!r) {
                 std::fprintf(stderr, "安装失败: %s\n", r.error().c_str());
                 code = 1;
             }
             std::fflush(stdout);
             std::fflush(stderr);
             std::_Exit(code);
             return code;
         }},
    };
    return table;
}

void print_help() {
    std::printf("Quillomar %s — Kestrune 一键部署助手\n\n", QUILLOMAR_VERSION);
    std::printf("用法:\n");
    std::printf("  quillomar %-26s %s\n", "--help", "显示本帮助");
    std::printf("  quillomar %-26s %s\n", "--version", "显示版本号");
    for (const auto& c : sub_commands()) std::printf("  quillomar %-26s %s\n", c.usage, c.summary);
}

}  // namespace

int run_cli(const std::vector<std::string>& args) {
    prepare_utf8_output();
    if (args.empty() || args[0] == "--help" || args[0] == "-h" || args[0] == "help") {
        print_help();
        return 0;
    }
    if (args[0] == "--version" || args[0] == "-V") {
        std::printf("quillomar %s\n", QUILLOMAR_VERSION);
        return 0;
    }
    for (const auto& c : sub_commands())
        if (args[0] == c.name) return c.run(std::vector<std::string>(args.begin() + 1, args.end()));
    std::fprintf(stderr, "未知命令: %s\n\n", args[0].c_str());
    print_help();
    return 2;
}

}  // namespace quill
