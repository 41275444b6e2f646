/*
 * Changes environment variables through a log of old values: each change first appends the
 * variable's current state, and restore() walks the log backwards.
 */
#include <stdlib.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/env_guard.hpp"

namespace quill::test {

struct EnvGuard::Saved {
    std::vector<std::pair<std::string, std::optional<std::string>>> values;

    // Copies the old value before the caller overwrites it. The returned reference lasts until the
    // next call grows the vector.
    const std::string& remember(std::string_view name) {
        std::string n(name);
        const char* v = ::getenv(n.c_str());
        values.emplace_back(std::move(n), v ? std::optional<std::string>(v) : std::nullopt);
        return values.back().first;
    }
};

EnvGuard::EnvGuard() : saved_(std::make_unique<Saved>()) {}

EnvGuard::~EnvGuard() { restore(); }

void EnvGuard::set(std::string_view name, std::string_view value) {
    ::setenv(saved_->remember(name).c_str(), std::string(value).c_str(), 1);
}

void EnvGuard::unset(std::string_view name) { ::unsetenv(saved_->remember(name).c_str()); }

void EnvGuard::restore() {
    auto& v = saved_->values;
    // Set A from 1 to 2, then to 3: the log holds 1, 2, and undoing 2 first ends at 1.
    for (auto it = v.rbegin(); it != v.rend(); ++it) {
        if (it->second)
            ::setenv(it->first.c_str(), it->second->c_str(), 1);
        else
            ::unsetenv(it->first.c_str());
    }
    v.clear();
}

}  // namespace quill::test
