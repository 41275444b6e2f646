// A small program the process tests start as a real child. Its arguments are
// a list of operations run in order:
//   args               print every remaining argument, one per line, between [ and ]
//   out TEXT / err TEXT  write TEXT and a line feed to stdout / stderr
//   env NAME           print NAME=value, or NAME unset
//   cwd                print the current folder
//   flood MIB          write MIB MiB to stdout and to stderr, interleaved
//   sleep MS           sleep
//   touch PATH         create PATH containing "ok"
//   exit CODE          exit with CODE
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/console.hpp"
#include "platform/env.hpp"
#include "platform/paths.hpp"

int main(int argc_in, char** argv_in) {
    // UTF-8 on every platform (Windows' argv would be in the ANSI code page).
    const std::vector<std::string> args = quill::utf8_arguments(argc_in, argv_in);
    const int argc = static_cast<int>(args.size());
    for (int i = 1; i < argc; ++i) {
        const std::string op = args[i];
        const char* arg = i + 1 < argc ? args[i + 1].c_str() : "";
        if (op == "args") {
            std::printf("[\n");
            for (int k = i + 1; k < argc; ++k) std::printf("%s\n", args[k].c_str());
            std::printf("]\n");
            return 0;
        } else if (op == "out") {
            std::printf("%s\n", arg);
            ++i;
        } else if (op == "err") {
            std::fprintf(stderr, "%s\n", arg);
            ++i;
        } else if (op == "env") {
            const auto v = quill::env_value(arg);
            if (v)
                std::printf("%s=%s\n", arg, v->c_str());
            else
                std::printf("%s unset\n", arg);
            ++i;
        } else if (op == "cwd") {
            std::printf("%s\n", quill::path_to_utf8(std::filesystem::current_path()).c_str());
        } else if (op == "flood") {
            const long mib = std::atol(arg);
            static char block[64 * 1024];
            std::memset(block, 'x', sizeof block);
            for (long k = 0; k < mib * 16; ++k) {
                std::fwrite(block, 1, sizeof block, stdout);
                std::fwrite(block, 1, sizeof block, stderr);
            }
            ++i;
        } else if (op == "sleep") {
            std::fflush(stdout);
            std::this_thread::sleep_for(std::chrono::milliseconds(std::atol(arg)));
            ++i;
        } else if (op == "touch") {
            std::ofstream(quill::path_from_utf8(arg)) << "ok";
            ++i;
        } else if (op == "exit") {
            std::fflush(stdout);
            return std::atoi(arg);
        } else {
            std::fprintf(stderr, "unknown op %s\n", op.c_str());
            return 99;
        }
    }
    return 0;
}
