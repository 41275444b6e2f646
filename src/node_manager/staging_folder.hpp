#pragma once
// The folder an archive of Node.js is unpacked into before it is moved into
// place: a new private folder of this call's own, so that a half-unpacked
// tree (disk full, broken archive) never mixes with a working copy, nor with
// another run's unpacking or leftovers.
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

#include "common/result.hpp"
#include "platform/interrupt_cleanup.hpp"

namespace quill {

/// Owns one staging folder: removed with all it holds when this goes, and by
/// the interrupt's clean-up while it lives. Neither copied nor moved (its
/// guard is not), so it is handed out behind a unique_ptr.
class StagingFolder {
public:
    explicit StagingFolder(std::filesystem::path path) noexcept;
    ~StagingFolder();
    const std::filesystem::path& path() const noexcept { return path_; }

private:
    std::filesystem::path path_;
    std::optional<RemoveOnInterrupt> on_interrupt_;
};

/// Called by the two Node.js unpackers: makes "{prefix}{random}" in `parent`
/// (which must exist) with make_private_folder. Error: "无法创建目录 {parent}：
/// {reason}".
Result<std::unique_ptr<StagingFolder>> make_staging_folder(const std::filesystem::path& parent,
                                                           std::string_view prefix) noexcept;

}  // namespace quill
