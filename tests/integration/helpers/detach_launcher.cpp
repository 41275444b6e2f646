// Starts its arguments as a detached program and exits at once, so a test can
// see the detached program outlive the process that started it.
#include <cstdio>

#include "platform/process.hpp"

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    quill::Command cmd;
    cmd.program = argv[1];
    for (int i = 2; i < argc; ++i) cmd.args.emplace_back(argv[i]);
    auto r = quill::start_detached(cmd);
    if (!r) {
        std::fprintf(stderr, "%s\n", r.error().c_str());
        return 1;
    }
    return 0;
}
