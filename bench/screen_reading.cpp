// Reading the wizard's screen, per console read, over the recorded wizard
// runs: what the drive loop does with every chunk it reads (escape sequences
// stripped, the text appended to the screen buffer, the active question cut
// out) plus the two option locators on that question. Reported as bytes of
// console output per second and reads per second. The "strip" variant times
// the first step alone, the "cells" variant the console's cells that the
// drive loop keeps beside the text (fed every read, their rows read once per
// read as while a list is scrolled), to show how the cost is shared.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "onboard/screen.hpp"
#include "onboard/screen_grid.hpp"
#include "onboard/screen_text.hpp"
#include "support/wizard_run.hpp"

namespace {

struct Recorded {
    std::vector<std::string> reads;
    std::size_t bytes = 0;
};

Recorded load(const std::filesystem::path& file) {
    Recorded r;
    for (auto& rec : quill::test::read_wizard_run(file.string()))
        if (rec.kind == quill::test::RunRecord::Kind::Out) {
            r.bytes += rec.bytes.size();
            r.reads.push_back(std::move(rec.bytes));
        }
    return r;
}

void whole_reading(benchmark::State& state, const Recorded* run) {
    std::size_t positions = 0;
    for (auto _ : state) {
        quill::ScreenText screen;
        std::string buffer;
        for (const auto& read : run->reads) {
            quill::append_to_screen_buffer(buffer, screen.feed(read));
            const std::string block = quill::current_prompt_block(buffer);
            if (quill::question_complete(block)) {
                positions += quill::find_provider_position(block, "Qwen");
                positions += quill::find_position_from_selected(block, "跳过");
            }
        }
        benchmark::DoNotOptimize(buffer.data());
    }
    benchmark::DoNotOptimize(positions);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * run->bytes));
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * run->reads.size()));
}

void strip_only(benchmark::State& state, const Recorded* run) {
    for (auto _ : state) {
        quill::ScreenText screen;
        for (const auto& read : run->reads) {
            std::string text = screen.feed(read);
            benchmark::DoNotOptimize(text.data());
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * run->bytes));
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * run->reads.size()));
}

void cells(benchmark::State& state, const Recorded* run) {
    for (auto _ : state) {
        quill::ScreenGrid grid(220, 60);
        for (const auto& read : run->reads) {
            grid.feed(read);
            const std::string rows = grid.text();
            benchmark::DoNotOptimize(rows.data());
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * run->bytes));
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * run->reads.size()));
}

}  // namespace

int main(int argc, char** argv) {
    static std::vector<std::pair<std::string, Recorded>> runs;
    std::vector<std::filesystem::path> files;
    for (const auto& e : std::filesystem::directory_iterator(QUILL_WIZARD_RUNS_DIR))
        if (e.path().extension() == ".run") files.push_back(e.path());
    std::sort(files.begin(), files.end());
    runs.reserve(files.size());
    for (const auto& f : files) runs.emplace_back(f.stem().string(), load(f));
    for (const auto& [name, run] : runs) {
        benchmark::RegisterBenchmark(("read/" + name).c_str(), whole_reading, &run);
        benchmark::RegisterBenchmark(("strip/" + name).c_str(), strip_only, &run);
        benchmark::RegisterBenchmark(("cells/" + name).c_str(), cells, &run);
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
