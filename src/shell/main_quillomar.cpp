// Entry point of the `quillomar` program: without arguments the window, with
// a sub-command the command line.
#include <string>
#include <vector>

#include "platform/console.hpp"
#include "platform/interrupt.hpp"
#include "shell/cli.hpp"
#include "shell/settings_env.hpp"
#include "shell/window.hpp"

int main(int argc, char** argv) {
    // Windows: the UTF-16 command line, so that a path under C:\Users\张三
    // arrives intact (argv holds the ANSI code page's rendering).
    quill::prepare_process_signals();
    std::vector<std::string> args = quill::utf8_arguments(argc, argv);
    const std::string program = quill::started_program_name(args.empty() ? std::string() : args[0], "quillomar");
    if (!args.empty()) args.erase(args.begin());
    if (args.empty()) return quill::run_window(quill::load_settings());
    // A sub-command started from cmd or PowerShell prints there, although
    // the Windows program is a GUI-subsystem executable with no console.
    quill::attach_parent_console();
    return quill::run_cli(program, args);
}
