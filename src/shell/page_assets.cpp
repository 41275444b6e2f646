#include "shell/page_assets.hpp"

#include <vector>

#include "shell/page_assets_data.hpp"

namespace quill {

namespace {

struct MimeRow {
    std::string_view extension;
    std::string_view mime;
};

// WebView2 and WebKit refuse to run a module script served with any other
// type than a JavaScript one, so the table is exact rather than sniffed.
constexpr MimeRow kMimeTypes[] = {
    {".html", "text/html; charset=utf-8"},
    {".js", "text/javascript; charset=utf-8"},
    {".mjs", "text/javascript; charset=utf-8"},
    {".css", "text/css; charset=utf-8"},
    {".png", "image/png"},
    {".svg", "image/svg+xml"},
    {".ico", "image/x-icon"},
    {".json", "application/json"},
};

std::string_view mime_for(std::string_view path) {
    for (const auto& row : kMimeTypes)
        if (path.size() > row.extension.size() && path.substr(path.size() - row.extension.size()) == row.extension)
            return row.mime;
    return "application/octet-stream";
}

const std::vector<PageAsset>& assets() {
    // Built once; a function-local static is initialised thread-safely.
    static const std::vector<PageAsset> all = [] {
        std::vector<PageAsset> v;
        for (std::size_t i = 0; i < detail::kEmbeddedFileCount; ++i) {
            const auto& f = detail::kEmbeddedFiles[i];
            v.push_back(PageAsset{f.path, mime_for(f.path), f.bytes});
        }
        return v;
    }();
    return all;
}

}  // namespace

const PageAsset* find_page_asset(std::string_view path) noexcept {
    try {
        if (const auto cut = path.find_first_of("?#"); cut != std::string_view::npos) path = path.substr(0, cut);
        if (path.empty() || path == "/") path = "/index.html";
        // Exact match only: nothing like "/assets/../x" or "%2e" can reach
        // past the table, because the table is all there is.
        for (const auto& a : assets())
            if (a.path == path) return &a;
    } catch (...) {
    }
    return nullptr;
}

}  // namespace quill
