// Entry point of `quillomar-cli.exe`, the Windows program's console
// companion: the same sub-commands as quillomar.exe, built as a
// console-subsystem program. cmd and PowerShell wait for it, its output
// stays in order before the next prompt, and %ERRORLEVEL% / $LASTEXITCODE
// get its exit code, which a GUI-subsystem program cannot give them. It
// never opens the window: without arguments it prints the help.
#include <string>
#include <vector>

#include "platform/console.hpp"
#include "platform/interrupt.hpp"
#include "shell/cli.hpp"

int main(int argc, char** argv) {
    // The UTF-16 command line, so that C:\Users\张三 arrives intact.
    quill::prepare_process_signals();
    std::vector<std::string> args = quill::utf8_arguments(argc, argv);
    const std::string program = quill::started_program_name(args.empty() ? std::string() : args[0], "quillomar-cli");
    if (!args.empty()) args.erase(args.begin());
    // A console program's standard handles are its console, unless its
    // parent passed null ones (a pseudo console's child under Wine gets no
    // others): then the output goes to the console it runs in, as it would
    // for the GUI program. Valid handles, redirections included, are kept.
    quill::attach_parent_console();
    return quill::run_cli(program, args);
}
