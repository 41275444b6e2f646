// Entry point of the `quillomar` program.
#include <string>
#include <vector>

#include "shell/cli.hpp"

int main(int argc, char** argv) {
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
    return quill::run_cli(args);
}
