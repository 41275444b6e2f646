#include "installer/cleanup.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <system_error>
#include <vector>

#include "outside/package_files.hpp"
#include "platform/clock.hpp"
#include "platform/env.hpp"
#include "platform/os_error.hpp"
#include "platform/paths.hpp"

namespace quill {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view backup_prefix = ".kestrune.bak-";

struct Backup {
    std::uint64_t secs = 0;
    unsigned number = 1;  // the "-2", "-3" suffix of a name taken twice in one second
    fs::path path;
};

// Accepts s only when the whole of it is decimal digits that fit 64 bits: "12x", "-5" and an
// overflowing number all fail.
bool parse_number(std::string_view s, std::uint64_t& out) {
    if (s.empty()) return false;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    return ec == std::errc() && end == s.data() + s.size();
}

// ".kestrune.bak-{secs}" or ".kestrune.bak-{secs}-{n}"; anything else in the
// home folder is none of our business.
std::optional<Backup> parse_backup(const fs::path& entry) {
    const std::string name = path_to_utf8(entry.filename());
    if (name.rfind(backup_prefix, 0) != 0) return std::nullopt;
    std::string_view rest = std::string_view(name).substr(backup_prefix.size());
    Backup b;
    b.path = entry;
    // Without a dash, substr(0, npos) takes the whole rest and number stays 1. "1700-2" gives secs
    // 1700 and number 2; "1700-2-3" is refused because "2-3" is not read to its end.
    const auto dash = rest.find('-');
    std::uint64_t number = 1;
    if (!parse_number(rest.substr(0, dash), b.secs)) return std::nullopt;
    if (dash != std::string_view::npos && (!parse_number(rest.substr(dash + 1), number) || number > 1000000))
        return std::nullopt;
    // The limit of 1000000 above keeps this narrowing lossless.
    b.number = static_cast<unsigned>(number);
    return b;
}

std::string backup_name(const std::string& config_dir, std::uint64_t secs, unsigned number) {
    if (number > 1) return fmt::format("{}.bak-{}-{}", config_dir, secs, number);
    return fmt::format("{}.bak-{}", config_dir, secs);
}

void prune_backups(EventSink& app, const fs::path& home, const fs::path& just_made) {
    std::vector<Backup> backups;
    std::error_code ec;
    for (fs::directory_iterator it(home, ec), end; !ec && it != end; it.increment(ec))
        if (auto b = parse_backup(it->path())) backups.push_back(std::move(*b));
    if (backups.size() <= kept_config_backups) return;
    std::sort(backups.begin(), backups.end(), [](const Backup& a, const Backup& b) {
        return a.secs != b.secs ? a.secs > b.secs : a.number > b.number;
    });
    // The folder moved aside a moment ago is kept whatever its name says (a
    // clock set back would otherwise make it look oldest).
    std::stable_partition(backups.begin(), backups.end(), [&](const Backup& b) { return b.path.filename() == just_made.filename(); });
    for (std::size_t i = kept_config_backups; i < backups.size(); ++i) {
        fs::remove_all(backups[i].path, ec);
        if (ec) emit_log(app, fmt::format("[cleanup] 删除旧备份失败（忽略）: {}: {}", path_to_utf8(backups[i].path),
                                          os_error_text(ec)));
    }
}

void move_config_aside(EventSink& app, const std::string& home, const std::string& config_dir,
                       std::uint64_t now_secs, const RenameFolder& rename) {
    // A second run within the same second must not land on (and, for an
    // empty folder, replace) the backup of the first.
    std::string target;
    std::error_code ec;
    for (unsigned n = 1;; ++n) {
        target = backup_name(config_dir, now_secs, n);
        if (!fs::exists(fs::symlink_status(path_from_utf8(target), ec))) break;
    }
    emit_log(app, fmt::format("[cleanup] 备份旧配置目录: {} → {}", config_dir, target));
    ec = rename(path_from_utf8(config_dir), path_from_utf8(target));
    if (ec) {
        emit_log(app, fmt::format("[cleanup] 备份配置目录失败（忽略）: {}", os_error_text(ec)));
        return;
    }
    prune_backups(app, path_from_utf8(home), path_from_utf8(target));
}

}  // namespace

std::string exit_status_text(const std::optional<int>& code) {
    if (!code) return "exit code: None";
    // A negative code is shown as its 32-bit pattern: -1073741515 becomes 0xc0000135.
    if (*code < 0) return fmt::format("exit code: {:#x}", static_cast<std::uint32_t>(*code));
    return fmt::format("exit code: {}", *code);
}

void cleanup_previous_install(EventSink& app, Outside& outside, std::uint64_t now_secs,
                              const RenameFolder& rename) noexcept {
    // An exception leaving a noexcept function would terminate the program.
    try {
        const auto home = user_home(outside);
        if (!home) return;
        const std::string config_dir = *home + "/.kestrune";
        std::error_code ec;
        // status follows links, so a .kestrune link whose target is gone counts as absent and
        // stays in place.
        const auto st = fs::status(path_from_utf8(config_dir), ec);
        if (ec || st.type() == fs::file_type::not_found)
            emit_log(app, "[cleanup] 旧配置目录不存在，跳过");
        else
            move_config_aside(app, *home, config_dir, now_secs, rename);

        emit_log(app, "[cleanup] 执行 npm uninstall -g kestrune-cn");
        auto run = outside.npm_uninstall_global();
        // An empty exit_code also compares unequal to 0, so a run ended by a signal is logged as a
        // failure.
        if (!run)
            emit_log(app, fmt::format("[cleanup] npm 命令执行失败（忽略）: {}", run.error()));
        else if (run->exit_code != 0)
            emit_log(app, fmt::format("[cleanup] npm 卸载失败（忽略）: {}", exit_status_text(run->exit_code)));
        else
            emit_log(app, "[cleanup] npm 卸载成功");
    } catch (...) {
        // Only allocation can fail here; the run goes on either way.
    }
}

std::error_code rename_folder(const fs::path& from, const fs::path& to) noexcept {
    std::error_code ec;
    fs::rename(from, to, ec);
    return ec;
}

}  // namespace quill
