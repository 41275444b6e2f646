#include "shell/page_assets.hpp"

#include <string>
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

// Vite names a built file "<name>-<hash>.<ext>", the hash being eight
// characters of base64url.
bool has_content_hash(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    std::string_view name = path.substr(slash == std::string_view::npos ? 0 : slash + 1);
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos) return false;
    name = name.substr(0, dot);
    constexpr std::size_t kHash = 8;
    if (name.size() < kHash + 2 || name[name.size() - kHash - 1] != '-') return false;
    for (const char c : name.substr(name.size() - kHash))
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_'))
            return false;
    return true;
}

std::string_view cache_control_for(std::string_view path) {
    return has_content_hash(path) ? "max-age=31536000, immutable" : "no-cache";
}

const std::vector<PageAsset>& assets() {
    // Built once; a function-local static is initialised thread-safely.
    static const std::vector<PageAsset> all = [] {
        std::vector<PageAsset> v;
        for (std::size_t i = 0; i < detail::kEmbeddedFileCount; ++i) {
            const auto& f = detail::kEmbeddedFiles[i];
            v.push_back(PageAsset{f.path, mime_for(f.path), f.bytes, cache_control_for(f.path)});
        }
        return v;
    }();
    return all;
}

unsigned byte_at(std::string_view bytes, std::size_t i) { return static_cast<unsigned char>(bytes[i]); }

void append_base64(std::string& out, std::string_view bytes) {
    static constexpr char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const unsigned v = byte_at(bytes, i) << 16U | byte_at(bytes, i + 1) << 8U | byte_at(bytes, i + 2);
        out += kDigits[v >> 18U];
        out += kDigits[(v >> 12U) & 63U];
        out += kDigits[(v >> 6U) & 63U];
        out += kDigits[v & 63U];
    }
    if (const std::size_t rest = bytes.size() - i; rest > 0) {
        const unsigned v = byte_at(bytes, i) << 16U | (rest == 2 ? byte_at(bytes, i + 1) << 8U : 0U);
        out += kDigits[v >> 18U];
        out += kDigits[(v >> 12U) & 63U];
        out += rest == 2 ? kDigits[(v >> 6U) & 63U] : '=';
        out += '=';
    }
}

// The entry document with each `src="/assets/…"` that names an embedded
// image replaced by a data: address; every other byte as in the file.
std::string with_images_inlined(std::string_view html) {
    constexpr std::string_view kOpen = "src=\"";
    std::string out;
    out.reserve(html.size() * 2);
    std::size_t from = 0;
    for (std::size_t at = html.find(kOpen); at != std::string_view::npos; at = html.find(kOpen, from)) {
        const std::size_t value = at + kOpen.size();
        const std::size_t end = html.find('"', value);
        if (end == std::string_view::npos) break;
        out.append(html.substr(from, value - from));
        const std::string_view target = html.substr(value, end - value);
        const PageAsset* image = target.starts_with("/assets/") ? find_page_asset(target) : nullptr;
        if (image && image->path == target && image->mime.starts_with("image/")) {
            out.append("data:").append(image->mime).append(";base64,");
            append_base64(out, image->bytes);
        } else {
            out.append(target);
        }
        from = end;
    }
    out.append(html.substr(from));
    return out;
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

namespace quill {

const PageAsset* find_window_page_asset(std::string_view path) noexcept {
    const PageAsset* asset = find_page_asset(path);
    if (!asset || asset->path != "/index.html") return asset;
    try {
        static const std::string document = with_images_inlined(asset->bytes);
        static const PageAsset window_entry{asset->path, asset->mime, document, asset->cache_control};
        return &window_entry;
    } catch (...) {
        return asset;  // out of memory: the plain document still works
    }
}

}  // namespace quill
