#pragma once
// The command-line front end: `quillomar --help`, `--version` and the
// sub-commands (each one a row of the table in cli.cpp).
#include <string>
#include <vector>

namespace quill {

/// Runs the command line `args` (without the program name); returns the exit
/// code. Output goes to standard output / standard error.
int run_cli(const std::vector<std::string>& args);

}  // namespace quill
