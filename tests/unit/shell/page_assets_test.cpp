/*
 * Compares the page files that find_page_asset serves with the files in the source tree's ui
 * folder, and pins down which spellings of a path find one. A found path gives a pointer to an
 * entry with path, type and bytes; an unknown one gives null.
 */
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

}  // namespace
}  // namespace quill
