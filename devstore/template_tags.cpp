/*
 * Finds template tags by pairing each opener with the first matching closer after it, and checks a
 * whole text by resuming each search at the end of the tag before, so an opener inside a closed
 * tag is not counted.
 */
#include "devstore/template_tags.h"

#include <algorithm>

namespace devstore {

std::optional<Tag> nextTag(std::string_view text, size_t from) {
    for (size_t i = text.find('{', from); i != std::string_view::npos && i + 1 < text.size();
         i = text.find('{', i + 1)) {
        char second = text[i + 1];
        if (second != '{' && second != '%') continue;
        Tag tag;
        tag.begin = i;
        tag.output = second == '{';
        // Starting at i + 2 keeps the opener's own characters out of the match: in "{%}" the "%"
        // does not also begin a closer, so that tag counts as unclosed.
        size_t close = text.find(tag.output ? "}}" : "%}", i + 2);
        tag.closed = close != std::string_view::npos;
        if (tag.closed) {
            tag.inner = text.substr(i + 2, close - i - 2);
            tag.end = close + 2;
        } else {
            tag.end = text.size();
        }
        return tag;
    }
    return std::nullopt;
}

std::string unclosedTag(std::string_view text) {
    for (std::optional<Tag> tag = nextTag(text, 0); tag; tag = nextTag(text, tag->end)) {
        if (tag->closed) continue;
        auto line = std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(tag->begin), '\n') + 1;
        return "line " + std::to_string(line) + ": " + (tag->output ? "\"{{\" has no closing \"}}\"" : "\"{%\" has no closing \"%}\"");
    }
    return "";
}

}  // namespace devstore
