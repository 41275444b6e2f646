#pragma once
// The raw table of embedded page files, written by cmake/EmbedPage.cmake
// into the build folder. Only page_assets.cpp reads it.
#include <cstddef>
#include <string_view>

namespace quill::detail {

struct EmbeddedFile {
    std::string_view path;
    std::string_view bytes;
};

extern const EmbeddedFile kEmbeddedFiles[];
extern const std::size_t kEmbeddedFileCount;

}  // namespace quill::detail
