#pragma once
// The command-line front end: `quillomar --help`, `--version` and the
// sub-commands (each one a row of the table in cli.cpp).
#include <string>
#include <vector>

namespace quill {

/// Runs the command line `args` (without the program name); returns the exit
/// code. Output goes to standard output / standard error; the help names the
/// program `program` (as it was started).
int run_cli(const std::string& program, const std::vector<std::string>& args);

}  // namespace quill
