// The tags of a template text as the local store sees them: "{{ … }}" output tags and
// "{% … %}" statement tags, found in one forward pass. No grammar beyond the delimiters.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace devstore {

struct Tag {
    size_t begin = 0;      // the offset of "{{" or "{%"
    size_t end = 0;        // just past "}}" or "%}"; the text's size when the tag is not closed
    bool output = false;   // "{{" rather than "{%"
    bool closed = false;
    std::string_view inner;  // between the delimiters, as written (empty when not closed)
};

// The first tag that begins at `from` or later; nothing when no "{{" or "{%" follows.
std::optional<Tag> nextTag(std::string_view text, size_t from);

// "" when every tag of the text is closed; else, for the first one that is not, its line and
// delimiters: `line 3: "{%" has no closing "%}"`. The store's refusal of a template names the
// file beside this text, so the text does not.
std::string unclosedTag(std::string_view text);

}  // namespace devstore
