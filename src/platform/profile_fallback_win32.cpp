#include "platform/profile_fallback.hpp"

namespace quill {

std::string profile_fallback_folder(const EnvReader& env) noexcept {
    try {
        if (auto v = env("HOMEPATH"); v && !v->empty()) return *v;
        // An empty SystemDrive is used as it is: only an unset one means "C:".
        return env("SystemDrive").value_or("C:") + "\\Users\\Default";
    } catch (...) {
        return "C:\\Users\\Default";
    }
}

}  // namespace quill
