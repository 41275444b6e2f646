#pragma once
// The platform's command lines for the calls of `Outside`. Internal to
// src/outside/: commands_win32.cpp holds the product's Windows lines,
// commands_posix.cpp their Linux counterparts.
#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "platform/process.hpp"

namespace quill::outside_detail {

/// `cmd /c npm <args…>` | `npm <args…>` (found on PATH, no shell).
Command npm_command(std::vector<std::string> args);

/// `cmd /c <command file> <args…>` | `<command file> <args…>`.
Command package_command(std::string_view command_file, std::vector<std::string> args);

/// The wizard's fallback: `cmd.exe /c <command file> onboard` | `<command file> onboard`.
Command onboard_fallback_command(std::string_view command_file);

/// `cmd /c <script>` | `sh <script>`.
Command gateway_script_command(std::string_view script);

/// `cmd /c where <program>`, waited for at most `limit` | an in-process
/// search of PATH (see Outside::where).
Result<ProcessOutput> run_where(std::string_view program, std::chrono::milliseconds limit) noexcept;

}  // namespace quill::outside_detail
