#pragma once
// The page's files (ui/), built into the program so that the window works
// offline from its own resources. Every front end that shows the page (GTK
// app:// scheme, WebView2 resource filter, serve mode) serves from here.
#include <string_view>

namespace quill {

struct PageAsset {
    std::string_view path;   // e.g. "/assets/index-DJkyLMeP.js"
    std::string_view mime;   // e.g. "text/javascript; charset=utf-8"
    std::string_view bytes;  // the file's plain contents
};

/// The embedded page file at `path` ("/" means "/index.html"), or nullptr.
/// A query or fragment after the path is ignored. The returned record and its
/// bytes live for the whole process; safe to call from any thread.
const PageAsset* find_page_asset(std::string_view path) noexcept;

}  // namespace quill
