/*
 * Builds one log message from the end of the gateway's newest log. Folders are tried in layout
 * order, and the first whose newest log can be read decides the answer, even when a later folder
 * holds a fresher file. A blank tail also ends the search, with the same line as finding no log.
 */
#include <filesystem>

#include <fmt/format.h>

#include "common/text.hpp"
#include "gateway/gateway_detail.hpp"
#include "platform/paths.hpp"

namespace quill::gateway_detail {

namespace {

namespace fs = std::filesystem;

constexpr std::size_t tail_lines = 30;

enum class Outcome { NextFolder, Found, Empty };

// One folder: its newest "*.log" (by last write). NextFolder when the folder
// cannot be listed, has no log, or the newest one cannot be read.
Outcome tail_of_folder(const std::string& folder, std::string& lines_out) {
    std::error_code ec;
    fs::directory_iterator it(path_from_utf8(folder), ec);
    if (ec) return Outcome::NextFolder;
    std::optional<fs::path> newest;
    fs::file_time_type newest_time{};
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        // An error midway ends the listing, but the newest log seen so far is still used.
        if (ec) break;
        const fs::path p = it->path();
        if (!ends_with(path_to_utf8(p), ".log")) continue;
        std::error_code tec;
        const auto t = fs::last_write_time(p, tec);
        if (tec) continue;
        // On equal times the file listed later wins.
        if (!newest || t >= newest_time) {
            newest = p;
            newest_time = t;
        }
    }
    if (!newest) return Outcome::NextFolder;
    const auto bytes = read_file(*newest);
    if (!bytes) return Outcome::NextFolder;
    const auto lines = split_lines(decode_utf8_lenient(*bytes));
    // With 45 lines, first is 15 and indexes 15 to 44 are kept; with 12 it is 0, as the unsigned
    // subtraction would wrap.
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
