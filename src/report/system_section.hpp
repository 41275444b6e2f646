#pragma once
// The twelve "machine snapshot" lines at the head of every run log.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/sysinfo.hpp"

namespace quill {

/// The value after the first line that begins with "{key}=" in `output`, with
/// any repetition of that prefix removed and trimmed; nullopt when missing.
std::optional<std::string> wmic_value(std::string_view output, std::string_view key);

/// "{:.1f} GB" of a decimal count (optional leading '+') divided by 1024
/// `divisions` times; "" when the text is not a number.
std::string format_gigabytes(std::string_view number, int divisions);

/// Reads an environment variable as text ("" when unset or not Unicode).
using EnvTextReader = std::function<std::string(std::string_view)>;

/// The twelve lines joined with line feeds, then one "  ⚠ 超时    : {}"
/// line for each probe program ended at its limit. `home_var` names the variable
/// shown as the user folder (USERPROFILE on Windows, HOME on POSIX).
std::string format_system_section(const SystemProbe& probe, const EnvTextReader& env, std::string_view home_var);

}  // namespace quill
