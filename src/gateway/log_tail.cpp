#include <filesystem>

#include <fmt/format.h>

#include "common/text.hpp"
#include "gateway/gateway_detail.hpp"
#include "platform/paths.hpp"

namespace quill::gateway_detail {

namespace {

namespace fs = std::filesystem;

constexpr std::size_t tail_lines = 30;
// How much of the log's end is read: thirty lines of any sensible length,
// while a log of any size costs no more.
constexpr std::size_t tail_bytes = 64 * 1024;

enum class Outcome { NextFolder, Found, Empty };

// One folder: its newest "*.log" (by last write) among the regular files
// this account owns (on Linux the folder is a shared temporary one, where
// another account can plant a file or a link). NextFolder when the folder
// cannot be listed, has no log, or the newest one cannot be read.
Outcome tail_of_folder(const std::string& folder, std::string& lines_out) {
    std::error_code ec;
    fs::directory_iterator it(path_from_utf8(folder), ec);
    if (ec) return Outcome::NextFolder;
    std::optional<fs::path> newest;
    fs::file_time_type newest_time{};
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        const fs::path p = it->path();
        if (!ends_with(path_to_utf8(p), ".log") || !is_own_regular_file(p)) continue;
        std::error_code tec;
        const auto t = fs::last_write_time(p, tec);
        if (tec) continue;
        if (!newest || t >= newest_time) {
            newest = p;
            newest_time = t;
        }
    }
    if (!newest) return Outcome::NextFolder;
    const auto tail = read_regular_file_tail(*newest, tail_bytes);
    if (!tail) return Outcome::NextFolder;
    std::string_view bytes = tail->bytes;
    // Read from inside the file: its first line is only the end of one.
    if (!tail->whole) bytes.remove_prefix(std::min(bytes.size(), bytes.find('\n') + 1));
    const auto lines = split_lines(decode_utf8_lenient(bytes));
    const std::size_t first = lines.size() > tail_lines ? lines.size() - tail_lines : 0;
    std::string joined;
    for (std::size_t i = first; i < lines.size(); ++i) {
        if (i > first) joined += '\n';
        joined += lines[i];
    }
    if (trim_unicode(joined).empty()) return Outcome::Empty;
    lines_out = std::move(joined);
    return Outcome::Found;
}

}  // namespace

std::string gateway_log_tail(const OutsideLayout& layout) {
    std::string_view first_folder;
    for (std::string_view folder : layout.gateway_log_folders) {
        if (folder.empty()) continue;
        if (first_folder.empty()) first_folder = folder;
    }
    // Names just the first non-empty folder, even after several were searched.
    const std::string not_found =
        fmt::format("[vashpike-log] 未找到日志文件（{}{}*.log）", first_folder, layout.separator);
    for (std::string_view folder : layout.gateway_log_folders) {
        if (folder.empty()) continue;
        std::string lines;
        switch (tail_of_folder(std::string(folder), lines)) {
            case Outcome::NextFolder: continue;
            case Outcome::Empty: return not_found;
            case Outcome::Found: return fmt::format("[vashpike-log] ↓ 最新 {} 行 ↓\n{}", tail_lines, lines);
        }
    }
    return not_found;
}

}  // namespace quill::gateway_detail
