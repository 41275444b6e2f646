#pragma once
// A recorded wizard session (tests/fixtures/runs/*.run): every read of the
// console output and every write to the console input, in the order the
// drive loop handled them. The file is a line "quill-wizard-run 1", then per
// record a line "out <n>" or "in <n>", the n bytes exactly as read or
// written, and a line feed.
#include <cstddef>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace quill::test {

struct RunRecord {
    enum class Kind { Out, In };
    Kind kind;
    std::string bytes;
};

inline constexpr const char* kWizardRunHeader = "quill-wizard-run 1";

inline std::vector<RunRecord> read_wizard_run(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    if (!f) throw std::runtime_error("cannot open " + path);
    std::string line;
    if (!std::getline(f, line) || line != kWizardRunHeader) throw std::runtime_error("not a wizard run: " + path);
    std::vector<RunRecord> records;
    while (std::getline(f, line)) {
        const auto space = line.find(' ');
        const std::string kind = line.substr(0, space);
        const std::size_t n = std::stoul(line.substr(space + 1));
        std::string bytes(n, '\0');
        f.read(bytes.data(), static_cast<std::streamsize>(n));
        if (f.gcount() != static_cast<std::streamsize>(n) || f.get() != '\n') throw std::runtime_error("cut short: " + path);
        records.push_back({kind == "in" ? RunRecord::Kind::In : RunRecord::Kind::Out, std::move(bytes)});
    }
    return records;
}

inline void write_wizard_record(std::ofstream& f, RunRecord::Kind kind, std::string_view bytes) {
    f << (kind == RunRecord::Kind::In ? "in " : "out ") << bytes.size() << '\n';
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    f << '\n';
    f.flush();
}

}  // namespace quill::test
