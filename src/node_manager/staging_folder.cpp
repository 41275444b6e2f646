/*
 * Ties a new private folder to an object's lifetime, so that an early return in the caller, or an
 * interrupt, still gets the unpacked tree removed.
 */
#include "node_manager/staging_folder.hpp"

#include <fmt/format.h>

#include <system_error>

#include "platform/paths.hpp"
#include "platform/private_folder.hpp"

namespace quill {

StagingFolder::StagingFolder(std::filesystem::path path) noexcept : path_(std::move(path)) {
    on_interrupt_.emplace(path_);
}

StagingFolder::~StagingFolder() {
    // No longer the interrupt's to remove once this removal begins.
    on_interrupt_.reset();
    // The error is dropped because a destructor has nobody to report it to; a folder that is
    // already gone is no error for remove_all.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

Result<std::unique_ptr<StagingFolder>> make_staging_folder(const std::filesystem::path& parent,
                                                           std::string_view prefix) noexcept {
    return guarded([&]() -> Result<std::unique_ptr<StagingFolder>> {
        const auto made = make_private_folder(parent, prefix);
        if (!made) return make_error(fmt::format("无法创建目录 {}：{}", path_to_utf8(parent), made.error()));
        return std::make_unique<StagingFolder>(*made);
    });
}

}  // namespace quill
