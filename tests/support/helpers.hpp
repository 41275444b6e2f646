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

inline std::filesystem::path helpers_dir() {
    const char* d = std::getenv("QUILL_HELPERS_DIR");
    return path_from_utf8(d ? d : "helpers");
}

/// Full path of a helper program built by CMake (".exe" on Windows).
inline std::filesystem::path helper(const std::string& name) {
    auto p = helpers_dir() / name;
    if (std::filesystem::exists(p)) return p;
    return helpers_dir() / (name + ".exe");
}

inline std::filesystem::path source_dir() {
    const char* d = std::getenv("QUILL_SOURCE_DIR");
    return path_from_utf8(d ? d : ".");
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
