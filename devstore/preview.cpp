/*
 * Builds the HTML of a store-front page from a theme's files, which it reaches only through the
 * two callbacks of PreviewTheme. renderPage renders the page template into a string first and then
 * the layout, into which Renderer puts that string. Within Renderer, render copies the text
 * between tags and hands each tag to expand, which may call section and so come back to render one
 * level deeper. Limits on depth and on page size end that recursion. The remaining functions turn
 * store-front paths into template names, and asset files into addresses and content types.
 */
#include "devstore/preview.h"

#include <string_view>
#include <vector>

#include "devstore/template_tags.h"
#include "platform/json.h"
#include "platform/text.h"
#include "platform/url.h"

namespace devstore {

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The result is a view into the same text, so it is valid only as long as that text is.
std::string_view trimBlank(std::string_view s) {
    while (!s.empty() && isBlank(s.front())) s.remove_prefix(1);
    while (!s.empty() && isBlank(s.back())) s.remove_suffix(1);
    return s;
}

// A tag's words without the white-space control marks ("{{- x -}}", "{%~ x ~%}").
std::string_view tagWords(std::string_view inner) {
    inner = trimBlank(inner);
    // One mark is taken off each end and the blanks inside them go last: "- x -" becomes "x". A
    // tag holding a single "-" is empty after this line, hence the second test for empty below.
    if (!inner.empty() && (inner.front() == '-' || inner.front() == '~')) inner.remove_prefix(1);
    if (!inner.empty() && (inner.back() == '-' || inner.back() == '~')) inner.remove_suffix(1);
    return trimBlank(inner);
}

// The quoted name ('x' or "x") at the start of s, which then holds what follows it.
std::optional<std::string> takeLiteral(std::string_view& s) {
    if (s.empty() || (s.front() != '\'' && s.front() != '"')) return std::nullopt;
    // The name runs to the next quote of the kind that opened it; the other kind may stand inside.
    // For "'a.css' | asset_url" the result is "a.css" and s becomes "| asset_url". When nothing is
    // returned, s is unchanged.
    size_t close = s.find(s.front(), 1);
    if (close == std::string_view::npos) return std::nullopt;
    std::string name(s.substr(1, close - 1));
    s = trimBlank(s.substr(close + 1));
    return name;
}

// The filters of "| a | b": {"a", "b"}; nothing when s does not start with "|".
std::optional<std::vector<std::string_view>> filters(std::string_view s) {
    if (s.empty() || s.front() != '|') return std::nullopt;
    std::vector<std::string_view> out;
    s.remove_prefix(1);
    for (;;) {
        size_t bar = s.find('|');
        // With no further bar, substr(0, npos) takes the whole rest. A bar with nothing after it
        // adds an empty name, so the list returned holds at least one entry.
        out.push_back(trimBlank(s.substr(0, bar)));
        if (bar == std::string_view::npos) return out;
        s.remove_prefix(bar + 1);
    }
}

// Makes s fit for an attribute in double quotes, as expand writes it; a single quote may stay
// there as it is. Each character is looked at once, so the "&" of an inserted entity is not
// escaped again.
std::string htmlAttribute(const std::string& s) {
    std::string out;
    for (char c : s) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '"': out += "&quot;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            default: out += c;
        }
    }
    return out;
}

class Renderer {
public:
    // Keeps a reference, so the theme must outlive the renderer.
    explicit Renderer(const PreviewTheme& theme) : theme_(theme) {}

    // The text with its tags replaced, appended to out. depth: how many sections deep the text
    // sits (0 for the layout and the page template).
    void render(std::string_view text, int depth, std::string& out) {
        // Everything before pos has already been copied or expanded, and the text from the last
        // tag to the end is appended after the loop.
        size_t pos = 0;
        for (std::optional<Tag> tag = nextTag(text, pos); tag; tag = nextTag(text, pos)) {
            out.append(text.substr(pos, tag->begin - pos));
            if (!tag->closed) {
                // The store refuses such templates; one that got in anyway shows as written.
                out.append(text.substr(tag->begin));
                return;
            }
            expand(*tag, depth, out);
            pos = tag->end;
        }
        out.append(text.substr(pos));
    }

    void section(const std::string& type, int depth, std::string& out) {
        // The size is tested before a section begins, so a page may pass the limit by the text of
        // sections already under way. A section that includes itself is rendered at depths 1 to 8,
        // and the call for depth 9 returns here. A section file the theme lacks adds nothing.
        if (type.empty() || depth > kMaxSectionDepth || out.size() >= kMaxPageBytes) return;
        if (std::optional<std::string> text = theme_.read("sections/" + type + ".twig")) render(*text, depth, out);
    }

    // Null while the page template itself is rendered, so a content_for_layout tag in it comes out
    // empty instead of referring to itself. The string pointed to must live until the layout is
    // rendered.
    const std::string* content = nullptr;  // the page template, once rendered

private:
    void expand(const Tag& tag, int depth, std::string& out) {
        std::string_view words = tagWords(tag.inner);
        if (tag.output) {
            if (words == "content_for_layout") {
                if (content && out.size() < kMaxPageBytes) out += *content;
                return;
            }
            std::optional<std::string> file = takeLiteral(words);
            auto applied = filters(words);
            // For "'a.css' | asset_url | stylesheet_tag" file is "a.css" and applied holds the two
            // filter names. A tag without a quoted name, without filters or with another first
            // filter leaves nothing on the page.
            if (!file || !applied || applied->empty() || (*applied)[0] != "asset_url") return;
            std::string url = theme_.assetURL(*file);
            if (applied->size() == 1)
                out += url;
            else if (applied->size() == 2 && (*applied)[1] == "stylesheet_tag")
                out += "<link rel=\"stylesheet\" href=\"" + htmlAttribute(url) + "\">";
            return;
        }
        const std::string_view keyword = "section";
        // A blank must follow the keyword, so "sections 'x'" is not taken for a section tag. The
        // size is compared first because words[keyword.size()] would otherwise lie past the end.
        if (!mw::startsWith(words, keyword) || words.size() == keyword.size() || !isBlank(words[keyword.size()]))
            return;
        words = trimBlank(words.substr(keyword.size()));
        std::optional<std::string> name = takeLiteral(words);
        // Words left after the name make the tag come out empty, as for any unknown tag.
        if (name && words.empty()) section(*name, depth + 1, out);
    }

    const PreviewTheme& theme_;
};

// The page template: the sections of templates/<name>.json in their order, else templates/<name>.twig.
std::string renderTemplate(Renderer& renderer, const PreviewTheme& theme, const std::string& name) {
    std::string out;
    // The .json file wins as soon as it exists: if it does not parse or lacks a usable "order" or
    // "sections", the template is empty and the .twig file is not tried.
    if (std::optional<std::string> json = theme.read("templates/" + name + ".json")) {
        mw::Json doc;
        try {
            doc = mw::parseJson(*json);
        } catch (const mw::JsonError&) {
            return out;
        }
        if (!doc.is_object() || !doc.contains("order") || !doc["order"].is_array() || !doc.contains("sections") ||
            !doc["sections"].is_object())
            return out;
        const mw::Json& sections = doc["sections"];
        // With the order ["a"] and the sections {"a": {"type": "hero"}} this renders
        // sections/hero.twig. An id listed twice is rendered twice, a section missing from the
        // order does not show, and an unusable entry is skipped without stopping the others.
        for (const mw::Json& key : doc["order"]) {
            if (!key.is_string()) continue;
            auto entry = sections.find(key.get<std::string>());
            if (entry == sections.end() || !entry->is_object()) continue;
            auto type = entry->find("type");
            if (type != entry->end() && type->is_string()) renderer.section(type->get<std::string>(), 1, out);
        }
        return out;
    }
    if (std::optional<std::string> twig = theme.read("templates/" + name + ".twig")) renderer.render(*twig, 0, out);
    return out;
}

}  // namespace

std::string pageTemplateOf(const std::string& path) {
    if (path == "/") return "index";
    // The slash is part of the test: "/products/mug" is a product page, while "/products" alone
    // falls through to "404".
    if (mw::startsWith(path, "/products/")) return "product";
    if (mw::startsWith(path, "/collections/")) return "collection";
    if (mw::startsWith(path, "/pages/")) return "page";
    if (path == "/cart") return "cart";
    return "404";
}

std::string renderPage(const PreviewTheme& theme, const std::string& templateName) {
    Renderer renderer(theme);
    std::string content = renderTemplate(renderer, theme, templateName);
    std::optional<std::string> layout = theme.read("layout/theme.twig");
    if (!layout) return content;
    // Set only now, after the page template is done and before the layout needs it.
    renderer.content = &content;
    std::string page;
    renderer.render(*layout, 0, page);
    return page;
}

std::string assetAddress(const std::string& themeId, const std::string& file, const std::string& checksum) {
    std::string url = kAssetPrefix + mw::percentEncode(themeId) + "/" + mw::percentEncode(file, "/");
    // A checksum starting "0123456789abcdef" gives "?v=0123456789ab"; one shorter than 12
    // characters is used whole.
    if (!checksum.empty()) url += "?v=" + checksum.substr(0, 12);
    return url;
}

std::string assetContentType(const std::string& path) {
    static const std::pair<const char*, const char*> types[] = {
        {"css", "text/css; charset=utf-8"},
        {"js", "text/javascript; charset=utf-8"},
        {"mjs", "text/javascript; charset=utf-8"},
        {"json", "application/json"},
        {"map", "application/json"},
        {"txt", "text/plain; charset=utf-8"},
        {"svg", "image/svg+xml"},
        {"png", "image/png"},
        {"jpg", "image/jpeg"},
        {"jpeg", "image/jpeg"},
        {"gif", "image/gif"},
        {"webp", "image/webp"},
        {"avif", "image/avif"},
        {"ico", "image/x-icon"},
        {"woff", "font/woff"},
        {"woff2", "font/woff2"},
        {"ttf", "font/ttf"},
        {"otf", "font/otf"},
        {"eot", "application/vnd.ms-fontobject"},
    };
    size_t slash = path.rfind('/');
    size_t dot = path.rfind('.');
    // A dot before the last slash belongs to a folder name: "fonts.v2/readme" has no extension,
    // whereas "js/app.min.JS" has "js" after the lowering below.
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "application/octet-stream";
    std::string ext = mw::lowerAscii(path.substr(dot + 1));
    for (const auto& [e, type] : types)
        if (ext == e) return type;
    return "application/octet-stream";
}

}  // namespace devstore
