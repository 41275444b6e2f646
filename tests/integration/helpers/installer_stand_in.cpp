// Stands in for msiexec and powershell.exe in the installer tests (Wine has
// no PowerShell, and a real msiexec would install for real). A test copies
// this program under the name it needs, next to a "<name>.cfg" file with the
// lines "exit=<code>" and "out=<text for standard output>". Each run appends
// its arguments, one per line, followed by "--end--", to "<name>.args".
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>

int main(int argc, char** argv) {
    std::string stem = argc > 0 ? argv[0] : "stand_in";
    if (stem.size() > 4 && stem.compare(stem.size() - 4, 4, ".exe") == 0) stem.resize(stem.size() - 4);
    int code = 0;
    std::string out;
    std::ifstream cfg(stem + ".cfg");
    for (std::string line; std::getline(cfg, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.rfind("exit=", 0) == 0) code = std::stoi(line.substr(5));
        if (line.rfind("out=", 0) == 0) out = line.substr(4);
    }
    std::ofstream args(stem + ".args", std::ios::app | std::ios::binary);
    for (int i = 1; i < argc; ++i) args << argv[i] << "\n";
    args << "--end--\n";
    args.close();
    std::cout << out << "\r\n";
    std::cout.flush();
    return code;
}
