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
    // What a web view may keep: a file whose name carries the build's content
    // hash ("index-DJkyLMeP.js") never changes under that name, so it is kept
    // for good; any other file (the entry document, "state.js") is asked for
    // again each time, so a web view that keeps a cache on disk (WebView2's
    // profile) never shows a file of an older program.
    std::string_view cache_control;
};

/// The embedded page file at `path` ("/" means "/index.html"), or nullptr.
/// A query or fragment after the path is ignored. The returned record and its
/// bytes live for the whole process; safe to call from any thread.
const PageAsset* find_page_asset(std::string_view path) noexcept;

/// What a window shell serves at `path`: the same as find_page_asset, except
/// that the entry document ("/", "/index.html") comes with every image it
/// names by `src="/assets/…"` written into it as a data: address of the
/// embedded file. A web view's custom-scheme request costs far more than the
/// bytes (WebKitGTK: tens of milliseconds for the page's five images), so the
/// window asks for its images none at all; the image files stay served at
/// their paths. Built once, on the first call; safe from any thread.
const PageAsset* find_window_page_asset(std::string_view path) noexcept;

}  // namespace quill
