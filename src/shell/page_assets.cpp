#include "shell/page_assets.hpp"

namespace quill {

const PageAsset* find_page_asset(std::string_view) noexcept { return nullptr; }

}  // namespace quill
