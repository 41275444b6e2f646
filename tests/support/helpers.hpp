#pragma once
// Locating the helper programs and source files the integration tests use.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "platform/paths.hpp"

namespace quill::test {

/// The limit tests give the child programs they run themselves: far beyond
/// any test's needs, so only a hung program meets it.
inline constexpr std::chrono::milliseconds child_limit{std::chrono::minutes(5)};

// The source and build folders are compiled in (cmake/Tests.cmake), so a
// test program finds its fixtures and helpers from whatever folder it is
// started in; the variables CTest sets override them for a moved tree.
inline std::filesystem::path folder_from(const char* variable, const char* compiled) {
    const char* d = std::getenv(variable);
    return path_from_utf8(d && *d ? d : compiled);
}

/// The source tree (fixtures, ui/, scripts).
inline std::filesystem::path source_dir() { return folder_from("QUILL_SOURCE_DIR", QUILL_TEST_SOURCE_DIR); }

/// The build folder (the programs under test).
inline std::filesystem::path binary_dir() { return folder_from("QUILL_BINARY_DIR", QUILL_TEST_BINARY_DIR); }

/// The helper programs of tests/integration/helpers.
inline std::filesystem::path helpers_dir() {
    return folder_from("QUILL_HELPERS_DIR", QUILL_TEST_BINARY_DIR "/helpers");
}

/// Full path of a helper program built by CMake (".exe" on Windows).
inline std::filesystem::path helper(const std::string& name) {
    auto p = helpers_dir() / name;
    if (std::filesystem::exists(p)) return p;
    return helpers_dir() / (name + ".exe");
}


/// Polls `pred` every 20 ms for up to `limit`; true as soon as it holds.
template <class Pred>
bool eventually(Pred pred, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (pred()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return pred();
}

}  // namespace quill::test
