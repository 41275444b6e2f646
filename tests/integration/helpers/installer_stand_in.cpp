// Stands in for msiexec and powershell.exe in the installer tests (Wine has
// no PowerShell, and a real msiexec would install for real). A test copies
// this program under the name it needs, next to a "<name>.cfg" file with the
// lines "exit=<code>", "out=<text for standard output>", and optionally
// "err=<text for standard error>" and "sleep=<milliseconds before it ends>"
// (an installer that hangs). Each run appends its arguments, one per line,
// followed by "--end--", to "<name>.args", and creates "<name>.finished"
// when it ends by itself.
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>

int main(int argc, char** argv) {
    std::string stem = argc > 0 ? argv[0] : "stand_in";
    if (stem.size() > 4 && stem.compare(stem.size() - 4, 4, ".exe") == 0) stem.resize(stem.size() - 4);
    int code = 0;
    long sleep_ms = 0;
    std::string out, err;
    std::ifstream cfg(stem + ".cfg");
    for (std::string line; std::getline(cfg, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.rfind("exit=", 0) == 0) code = std::stoi(line.substr(5));
        if (line.rfind("out=", 0) == 0) out = line.substr(4);
        if (line.rfind("err=", 0) == 0) err = line.substr(4);
        if (line.rfind("sleep=", 0) == 0) sleep_ms = std::stol(line.substr(6));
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
