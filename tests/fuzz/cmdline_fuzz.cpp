// Fuzz target: Windows command lines. The input is a list of arguments
// separated by NUL bytes. Quoting them for a program started directly and
// splitting the line by the C runtime's rules gives them back unchanged; the
// same holds for a line that runs them through cmd.exe, which moreover never
// sees one of their characters as syntax or expands a variable in them.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/cmdline.hpp"
#include "support/windows_cmdline_readers.hpp"

namespace {

[[noreturn]] void fail(const char* what, const std::string& line) {
    std::fprintf(stderr, "%s\nline: %s\n", what, line.c_str());
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::string> args;
    std::string current;
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == 0) {
            args.push_back(current);
            current.clear();
        } else {
            current += static_cast<char>(data[i]);
        }
    }
    args.push_back(current);

    std::vector<std::string> argv = {"C:\\x\\child.exe"};
    argv.insert(argv.end(), args.begin(), args.end());
    const std::string line = quill::windows_command_line(argv);
    if (quill::test::crt_split(line) != argv) fail("direct: arguments changed", line);

    // cmd.exe refuses CR and LF (the end of its command); the arguments of a
    // .cmd file are read by cmd and then by the runtime of the program it runs.
    auto cmd_line = quill::cmd_exe_command_line("C:\\Users\\A&B (x)\\100% 张三\\fwd.cmd", args);
    bool has_break = false;
    for (const auto& a : args) has_break |= a.find_first_of("\r\n") != std::string::npos;
    if (!cmd_line) {
        if (!has_break) fail("cmd: refused arguments without line breaks", cmd_line.error());
        return 0;
    }
    if (has_break) fail("cmd: accepted a line break", *cmd_line);
    const std::string prefix = "cmd.exe /e:on /v:off /d /s /c \"";
    if (cmd_line->compare(0, prefix.size(), prefix) != 0 || cmd_line->back() != '"') fail("cmd: frame", *cmd_line);
    std::string outside;
    const std::string expanded =
        quill::test::cmd_expand(cmd_line->substr(prefix.size(), cmd_line->size() - prefix.size() - 1), outside);
    if (!outside.empty()) fail("cmd: syntax outside quotes", *cmd_line);
    std::vector<std::string> want = {"C:\\Users\\A&B (x)\\100% 张三\\fwd.cmd"};
    want.insert(want.end(), args.begin(), args.end());
    if (quill::test::crt_split(expanded) != want) fail("cmd: arguments changed", *cmd_line);
    return 0;
}
