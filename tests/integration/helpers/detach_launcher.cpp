// Starts its arguments as a detached program and exits at once, so a test can
// see the detached program outlive the process that started it.
#include <cstdio>

#include "platform/console.hpp"
#include "platform/paths.hpp"
#include "platform/process.hpp"

int main(int argc, char** argv) {
    const auto args = quill::utf8_arguments(argc, argv);
    if (args.size() < 2) return 2;
    quill::Command cmd;
    cmd.program = quill::path_from_utf8(args[1]);
    cmd.args.assign(args.begin() + 2, args.end());
    auto r = quill::start_detached(cmd);
    if (!r) {
        std::fprintf(stderr, "%s\n", r.error().c_str());
        return 1;
    }
    return 0;
}
