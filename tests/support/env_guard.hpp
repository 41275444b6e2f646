#pragma once
// Sets or removes environment variables of the test process for one scope
// and puts each back as it was (set to its old value, or removed again) when
// the guard goes, in reverse order, so a variable changed twice ends as it
// began. Values are UTF-8; the saved value is kept in the system's own form,
// so even one that is not valid Unicode comes back unchanged.
#include <memory>
#include <string_view>

namespace quill::test {

class EnvGuard {
public:
    EnvGuard();
    ~EnvGuard();
    EnvGuard(const EnvGuard&) = delete;
    EnvGuard& operator=(const EnvGuard&) = delete;

    void set(std::string_view name, std::string_view value);
    void unset(std::string_view name);

    /// Puts every variable back now; the guard is then empty.
    void restore();

private:
    struct Saved;
    std::unique_ptr<Saved> saved_;
};

}  // namespace quill::test
