// Waits for a child through the process layer and dies in the middle of the
// wait, without any clean-up, as a program killed from outside would. Its
// arguments: the child's program and arguments. Ends with exit code 3 after
// half a second.
#include <chrono>
#include <cstdlib>
#include <thread>

#include "platform/console.hpp"
#include "platform/paths.hpp"
#include "platform/process.hpp"

int main(int argc, char** argv) {
    const auto args = quill::utf8_arguments(argc, argv);
    if (args.size() < 2) return 2;
    quill::Command child;
    child.program = quill::path_from_utf8(args[1]);
    child.args.assign(args.begin() + 2, args.end());
    std::thread([child] { (void)quill::run_process(child, std::chrono::minutes(5)); }).detach();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    std::_Exit(3);
}
