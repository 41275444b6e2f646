// Takes the machine's install-run lock as a second program would, for the
// run-lock tests. Prints "taken", "held" or "unavailable: …". When it took
// the lock, it creates the file named by its first argument and holds the
// lock until the file named by its second argument exists (at most 60 s).
// The third argument is the gateway port the lock is for.
#include <chrono>
#include <cstdint>
#include <string>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/console.hpp"
#include "platform/paths.hpp"
#include "platform/run_lock.hpp"

int main(int argc, char** argv) {
    const auto args = quill::utf8_arguments(argc, argv);
    if (args.size() < 4) return 2;
    auto attempt = quill::take_run_lock(static_cast<std::uint16_t>(std::stoi(args[3])));
    switch (attempt.state) {
        case quill::RunLockState::HeldElsewhere:
            std::printf("held\n");
            return 0;
        case quill::RunLockState::Unavailable:
            std::printf("unavailable: %s\n", attempt.problem.c_str());
            return 1;
        case quill::RunLockState::Taken:
            break;
    }
    std::printf("taken\n");
    std::fflush(stdout);
    std::ofstream(quill::path_from_utf8(args[1])) << "ok";
    const auto release = quill::path_from_utf8(args[2]);
    for (int i = 0; i < 3000 && !std::filesystem::exists(release); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return 0;
}
