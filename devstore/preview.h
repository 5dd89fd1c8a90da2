// The store front's pages: a theme's layout, page template and sections put together with the
// least template language that makes a real page, so that a preview can be looked at (and a live
// preview tried) without a real store. A test double, not a renderer:
//   - {{ content_for_layout }} in the layout is the page template;
//   - {% section 'x' %} (or "x") is sections/x.twig;
//   - {{ 'file' | asset_url }} is the address of assets/file, and with "| stylesheet_tag" after
//     it a <link rel="stylesheet"> to that address;
//   - every other tag is empty; the text between tags stays as written.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

namespace devstore {

// Sections nest at most this deep: a section that includes itself stops there.
constexpr int kMaxSectionDepth = 8;
// Past this many bytes a page takes in no more sections or layout content, so that sections that
// include each other many times over cannot make an endless page.
constexpr size_t kMaxPageBytes = size_t(8) << 20;

// The theme a page is built from.
struct PreviewTheme {
    // The text of a theme file ("sections/hero.twig"), nothing when the theme has no such file.
    // The path is built from the theme's own text: answer only for files the theme holds.
    std::function<std::optional<std::string>(const std::string& path)> read;
    // The address of assets/<file>.
    std::function<std::string(const std::string& file)> assetURL;
};

// The page template a store-front path shows: "index" for "/", "product" below /products/,
// "collection" below /collections/, "page" below /pages/, "cart" for /cart, else "404".
std::string pageTemplateOf(const std::string& path);

// layout/theme.twig with the page template in place of {{ content_for_layout }}: the sections
// that templates/<name>.json lists in its "order" (each by its "type"), else templates/<name>.twig,
// else nothing. Without a layout the page is the template alone.
std::string renderPage(const PreviewTheme& theme, const std::string& templateName);

// Where the store serves a theme's assets: /assets/<theme id>/<file below assets/>.
inline constexpr const char* kAssetPrefix = "/assets/";

// The address of assets/<file> of a theme: the path escaped, and the first 12 hexadecimal
// digits of the file's checksum as "?v=" (none when the checksum is empty), so that the address
// changes with the bytes and may be cached for long.
std::string assetAddress(const std::string& themeId, const std::string& file, const std::string& checksum);

// The Content-Type of an asset by its extension; application/octet-stream for one not known.
std::string assetContentType(const std::string& path);

}  // namespace devstore
