// The portable part of the log files: where the fallback log folder goes
// and how it is made ready, component by component; the platform files say
// which bases there are and how one component is made and checked.
#include <system_error>

#include "platform/env.hpp"
#include "platform/log_file.hpp"
#include "platform/log_file_detail.hpp"
#include "platform/os_error.hpp"
#include "platform/paths.hpp"
#include "platform/profile_fallback.hpp"

namespace quill {

std::optional<LogFolder> fallback_log_folder(const LogEnvReader& env,
                                            const std::optional<std::string>& account) noexcept {
    try {
        for (const auto& candidate : log_file_detail::fallback_candidates()) {
            std::optional<std::string> base = candidate.variable.empty() ? account : env(candidate.variable);
            if (!base || base->empty()) continue;
            if (candidate.absolute_only && base->front() != '/') continue;
            return LogFolder{path_from_utf8(*base), path_from_utf8(std::string(candidate.below))};
        }
    } catch (...) {
    }
    return std::nullopt;
}

std::optional<LogFolder> fallback_log_folder() noexcept {
    return fallback_log_folder([](std::string_view name) { return env_value(name); }, account_profile_folder());
}

Result<std::filesystem::path> prepare_log_folder(const LogFolder& folder) noexcept {
    return guarded([&]() -> Result<std::filesystem::path> {
        std::error_code ec;
        std::filesystem::create_directories(folder.base, ec);
        if (ec) return os_error(path_to_utf8(folder.base) + ": ", ec);
        std::filesystem::path current = folder.base;
        for (const auto& part : folder.below) {
            current /= part;
            if (auto claimed = log_file_detail::claim_folder(current); !claimed) return make_error(claimed.error());
        }
        if (auto sealed = log_file_detail::seal_folder(current); !sealed) return make_error(sealed.error());
        return current;
    });
}

}  // namespace quill
