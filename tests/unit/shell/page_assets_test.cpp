#include "shell/page_assets.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "support/helpers.hpp"

namespace quill {
namespace {

// Binary mode keeps Windows from translating line ends, which would break the byte comparison. A
// file that can't be opened reads as an empty string.
std::string read_source(const std::string& rel) {
    std::ifstream in(test::source_dir() / "ui" / rel, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(PageAssets, EveryPagePathIsServedWithItsTypeAndTheFileBytes) {
    struct Case {
        const char* path;
        const char* mime;
    } cases[] = {
        {"/index.html", "text/html; charset=utf-8"},
        {"/assets/index-DJkyLMeP.js", "text/javascript; charset=utf-8"},
        {"/assets/window-eP82Rnts.js", "text/javascript; charset=utf-8"},
        {"/assets/index-BX3Mn1az.css", "text/css; charset=utf-8"},
        {"/assets/logo-DE-x81ID.png", "image/png"},
        {"/assets/service-icon-Cwmfytwr.png", "image/png"},
        {"/assets/windows-badge-BtJBa1aV.png", "image/png"},
        {"/assets/product-preview-SmX-8ZIj.png", "image/png"},
        {"/assets/qq-qrcode-DOTrgY5G.png", "image/png"},
        {"/assets/state.js", "text/javascript; charset=utf-8"},
        {"/assets/bridge.js", "text/javascript; charset=utf-8"},
    };
    for (const auto& c : cases) {
        const PageAsset* a = find_page_asset(c.path);
        // Stops the test here, as the lines below would dereference a null pointer.
        ASSERT_NE(a, nullptr) << c.path;
        EXPECT_EQ(a->path, c.path);
        EXPECT_EQ(a->mime, c.mime) << c.path;
        // Byte for byte, binary files included (a PNG holds NUL bytes).
        EXPECT_EQ(a->bytes, read_source(std::string(c.path).substr(1))) << c.path;
    }
    // The length is given explicitly: these are the eight bytes with which every PNG file begins.
    EXPECT_EQ(find_page_asset("/assets/logo-DE-x81ID.png")->bytes.substr(0, 8), std::string_view("\x89PNG\r\n\x1a\n", 8));
}

// A file kept for good must be one whose name changes with its contents;
// everything else is asked for again, the entry document above all (its
// script and style names change with each build).
TEST(PageAssets, OnlyFilesNamedByTheirContentAreKeptForGood) {
    constexpr std::string_view kKept = "max-age=31536000, immutable";
    const struct Case {
        const char* path;
        bool kept;
    } cases[] = {
        {"/index.html", false},
        {"/assets/index-DJkyLMeP.js", true},
        {"/assets/index-BX3Mn1az.css", true},
        {"/assets/logo-DE-x81ID.png", true},   // a dash inside the hash
        {"/assets/product-preview-SmX-8ZIj.png", true},
        {"/assets/state.js", false},
        {"/assets/bridge.js", false},
        {"/assets/opener.js", false},
    };
    for (const auto& c : cases) {
        const PageAsset* a = find_page_asset(c.path);
        ASSERT_NE(a, nullptr) << c.path;
        EXPECT_EQ(a->cache_control, c.kept ? kKept : std::string_view("no-cache")) << c.path;
    }
    // The window's own entry document is no more kept than the file.
    EXPECT_EQ(find_window_page_asset("/")->cache_control, "no-cache");
}

TEST(PageAssets, RootQueryAndUnknownPaths) {
    const PageAsset* index = find_page_asset("/index.html");
    ASSERT_NE(index, nullptr);
    EXPECT_NE(index->bytes.find("<html lang=\"zh-CN\">"), std::string_view::npos);
    // These compare pointers, so the root, the empty path and a query or fragment must lead to the
    // very same entry and not to an equal copy.
    EXPECT_EQ(find_page_asset("/"), index);
    EXPECT_EQ(find_page_asset(""), index);
    EXPECT_EQ(find_page_asset("/?token=abc"), index);
    EXPECT_EQ(find_page_asset("/assets/bridge.js#x"), find_page_asset("/assets/bridge.js"));
    // Apart from that the match is exact: case counts, the leading slash is required, and neither
    // ".." nor percent escapes are resolved, so even "/assets/../index.html" finds nothing.
    for (const char* p : {"/favicon.ico", "/assets/", "/assets", "index.html", "/INDEX.HTML", "/assets/../index.html",
                          "/%2e%2e/CMakeLists.txt", "/../CMakeLists.txt", "/index.html/"})
        EXPECT_EQ(find_page_asset(p), nullptr) << p;
}

std::string decode_base64(std::string_view text) {
    const std::string_view digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    unsigned bits = 0, value = 0;
    for (const char c : text) {
        if (c == '=') break;
        const auto d = digits.find(c);
        if (d == std::string_view::npos) return "<not base64>";
        value = value << 6 | static_cast<unsigned>(d);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>((value >> bits) & 0xff);
        }
    }
    return out;
}

// The window's entry document differs from the file only where an image is
// named: putting each image's path back in place of its data: address must
// give the file byte for byte, and each address must hold that image's bytes
// (the five images cover every base64 tail: none, one and two bytes left).
TEST(PageAssets, WindowDocumentCarriesItsImagesAndIsOtherwiseTheFile) {
    const PageAsset* window = find_window_page_asset("/index.html");
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->mime, "text/html; charset=utf-8");
    EXPECT_EQ(find_window_page_asset("/?x=1"), window);
    const std::string original = read_source("index.html");
    std::string doc(window->bytes);
    constexpr std::string_view kPrefix = "src=\"data:image/png;base64,";
    int images = 0;
    for (std::size_t at = doc.find(kPrefix); at != std::string::npos; at = doc.find(kPrefix, at)) {
        const std::size_t start = at + kPrefix.size();
        const std::size_t end = doc.find('"', start);
        ASSERT_NE(end, std::string::npos);
        const std::string bytes = decode_base64(std::string_view(doc).substr(start, end - start));
        std::string path;
        for (const char* p : {"/assets/logo-DE-x81ID.png", "/assets/service-icon-Cwmfytwr.png",
                              "/assets/windows-badge-BtJBa1aV.png", "/assets/product-preview-SmX-8ZIj.png",
                              "/assets/qq-qrcode-DOTrgY5G.png"})
            if (find_page_asset(p)->bytes == bytes) path = p;
        ASSERT_FALSE(path.empty()) << "a data: address that is none of the page's images, at " << at;
        doc.replace(at + 5, end - at - 5, path);
        ++images;
    }
    EXPECT_EQ(images, 5);
    EXPECT_EQ(doc, original);
    EXPECT_EQ(window->bytes.find(".png\""), std::string_view::npos);
    // Scripts, the style sheet and the images themselves are served as they are.
    for (const char* p : {"/assets/index-DJkyLMeP.js", "/assets/index-BX3Mn1az.css", "/assets/logo-DE-x81ID.png"})
        EXPECT_EQ(find_window_page_asset(p), find_page_asset(p)) << p;
    EXPECT_EQ(find_window_page_asset("/favicon.ico"), nullptr);
}

}  // namespace
}  // namespace quill
