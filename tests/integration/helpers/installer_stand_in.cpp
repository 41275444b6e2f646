// Stands in for msiexec and powershell.exe in the installer tests (Wine has
// no PowerShell, and a real msiexec would install for real). A test copies
// this program under the name it needs, next to a "<name>.cfg" file with the
// lines "exit=<code>", "out=<text for standard output>", and optionally
// "err=<text for standard error>" and "sleep=<milliseconds before it ends>"
// (an installer that hangs). Each run appends its arguments, one per line,
// followed by "--end--", to "<name>.args", and creates "<name>.finished"
// when it ends by itself. "exit" and "out" may list one value per run,
// separated by '|' (the last one then stays); "log=<text>" (with "\n" for a
// line break) is written, as UTF-16LE with its byte-order mark like Windows
// Installer's own, to the file named after a "/l*v" argument.
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>

int main(int argc, char** argv) {
    std::string stem = argc > 0 ? argv[0] : "stand_in";
    if (stem.size() > 4 && stem.compare(stem.size() - 4, 4, ".exe") == 0) stem.resize(stem.size() - 4);
    std::string codes = "0";
    long sleep_ms = 0;
    std::string outs, err, log;
    std::ifstream cfg(stem + ".cfg");
    for (std::string line; std::getline(cfg, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.rfind("exit=", 0) == 0) codes = line.substr(5);
        if (line.rfind("out=", 0) == 0) outs = line.substr(4);
        if (line.rfind("log=", 0) == 0) log = line.substr(4);
        if (line.rfind("err=", 0) == 0) err = line.substr(4);
        if (line.rfind("sleep=", 0) == 0) sleep_ms = std::stol(line.substr(6));
    }
    // This run's number: the runs before it each left an "--end--" line.
    std::size_t run = 0;
    {
        std::ifstream earlier(stem + ".args");
        for (std::string line; std::getline(earlier, line);) run += line == "--end--";
    }
    auto pick = [&](const std::string& list) {
        std::size_t start = 0;
        for (std::size_t i = 0; i < run; ++i) {
            const auto bar = list.find('|', start);
            if (bar == std::string::npos) break;
            start = bar + 1;
        }
        return list.substr(start, list.find('|', start) - start);
    };
    const int code = std::stoi(pick(codes));
    const std::string out = pick(outs);
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::string(argv[i]) != "/l*v" || log.empty()) continue;
        std::string text;
        for (std::size_t at = 0; at < log.size(); ++at) {
            if (log.compare(at, 2, "\\n") == 0) {
                text += "\r\n";
                ++at;
            } else {
                text += log[at];
            }
        }
        std::ofstream file(argv[i + 1], std::ios::binary);
        file << '\xFF' << '\xFE';
        for (unsigned char c : text) file << static_cast<char>(c) << '\0';  // ASCII text only
    }
    std::ofstream args(stem + ".args", std::ios::app | std::ios::binary);
    for (int i = 1; i < argc; ++i) args << argv[i] << "\n";
    args << "--end--\n";
    args.close();
    std::cout << out << "\r\n";
    std::cout.flush();
    if (!err.empty()) std::cerr << err << "\r\n";
    std::this_thread::sleep_for(std::chrono::milliseconds(sleep_ms));
    std::ofstream(stem + ".finished") << "ok";
    return code;
}
