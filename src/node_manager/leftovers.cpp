/*
 * Deletes abandoned working folders from two parent folders, picking direct children by name
 * prefix, name length and ownership.
 */
#include "node_manager/leftovers.hpp"

#include <string_view>
#include <vector>

#include "common/text.hpp"
#include "platform/paths.hpp"
#include "platform/private_folder.hpp"

namespace quill {

namespace {

namespace fs = std::filesystem;

std::size_t remove_named(const fs::path& folder, std::string_view prefix) {
    // Matches are collected first, so nothing is deleted while the iterator still walks the
    // folder.
    std::vector<fs::path> found;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = path_to_utf8(it->path().filename());
        // The random part make_private_folder adds: six characters or more.
        if (starts_with(name, prefix) && name.size() >= prefix.size() + 6 && is_own_folder(it->path()))
            found.push_back(it->path());
    }
    std::size_t removed = 0;
    for (const auto& p : found) {
        std::error_code rec;
        // A folder that has vanished meanwhile gives 0 and is not counted.
        if (fs::remove_all(p, rec) > 0 && !rec) ++removed;
    }
    return removed;
}

}  // namespace

std::size_t remove_node_leftovers(const fs::path& temp, const fs::path& home) noexcept {
    try {
        std::size_t removed = 0;
        if (!temp.empty()) removed += remove_named(temp, "quillomar-node-");
        // With an empty home the joined path would be relative and point below the current folder.
        if (!home.empty()) removed += remove_named(home / ".local" / "lib" / "nodejs", ".unpack-");
        return removed;
    } catch (...) {
        return 0;
    }
}

}  // namespace quill
