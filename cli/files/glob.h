// Glob patterns over slash-separated theme paths, shared by the ignore file and --only.
//
//   *        any run of characters, also none, without "/"
//   ?        one character other than "/"
//   [...]    one character (a "/" included) from the class; [^...] negates; ranges lo-hi by
//            code point; a backslash makes the next character literal, and "-" or "]" are
//            members only when escaped; a class is never empty
//   \c       the character c
//
// A glob matches the whole text, case-sensitively; "?" and classes work on UTF-8 characters.
#pragma once

#include <string_view>

namespace mw {

// Whether pattern matches all of text. A malformed pattern (an unclosed or empty class, a
// range without its end, a backslash at the very end) matches nothing.
bool globMatch(std::string_view pattern, std::string_view text);

}  // namespace mw
