#pragma once
// Windows-only entry to the process layer for the other Windows platform
// files. The portable interface is process.hpp.
#include <chrono>
#include <string_view>

#include "platform/process.hpp"

namespace quill {

/// Runs `cmd.exe /c "<text>"` like run_process, with `text` handed to cmd
/// unchanged. Only for command texts fixed in this program's source, such
/// as the machine snapshot's `ver` and `wmic … /value` queries, which cmd
/// must receive as one argument; anything that holds a path or a value read
/// at run time goes through run_process with separate arguments.
Result<ProcessOutput> run_cmd_literal(std::string_view text, std::chrono::milliseconds limit) noexcept;

}  // namespace quill
