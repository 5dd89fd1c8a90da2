// Text helpers shared by every unit: Go-style quoting, padding by code points, UTF-8 decoding.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace mw {

// Decodes one UTF-8 character at s[i]. On success sets cp and len (1..4) and returns true;
// on an invalid or truncated sequence returns false with len = 1 (one bad byte).
bool decodeUtf8(std::string_view s, size_t i, char32_t& cp, size_t& len);

// Appends cp as UTF-8.
void appendUtf8(std::string& out, char32_t cp);

// Whether cp is printable in the sense of Go's strconv.IsPrint (letters, marks, numbers,
// punctuation, symbols and the ASCII space; not controls, format characters or other spaces).
bool isPrintable(char32_t cp);

// Double-quoted text with Go's %q escapes: \" \\ \a \b \f \n \r \t \v, \xNN for other
// control bytes and invalid UTF-8, \uNNNN or \UNNNNNNNN for non-printable characters.
std::string quote(std::string_view s);

// The number of Unicode code points (an invalid byte counts as one).
size_t codePoints(std::string_view s);

// s padded with spaces on the right to width code points; never cut.
std::string padRight(std::string_view s, size_t width);

// A byte count for people, in steps of 1000 with one decimal: "512 B", "2.5 MB", "700.0 MB".
std::string bytesText(double n);

// Unicode white space as Go's unicode.IsSpace sees it.
bool isSpace(char32_t cp);

// s without leading and trailing white space (Unicode white space included).
std::string trimSpace(std::string_view s);

// Each byte as two lower-case hexadecimal digits.
std::string hexEncode(std::string_view bytes);

// ASCII lower case; other bytes unchanged.
std::string lowerAscii(std::string_view s);

// Lower case of every character (Unicode simple lower-casing for the common scripts).
std::string lowerUnicode(std::string_view s);

bool startsWith(std::string_view s, std::string_view prefix);
bool endsWith(std::string_view s, std::string_view suffix);

// Case-insensitive comparison as JSON member names are matched (Unicode simple folding for ASCII,
// Latin-1, Latin Extended-A, Greek and Cyrillic; other characters must be equal).
bool equalFold(std::string_view a, std::string_view b);

// A text from outside (the store) made safe to print on a terminal: control characters (C0,
// DEL and C1) are written as backslash escapes, the way quote() writes them, so that a store
// cannot move the cursor, clear the screen or hide what the user reads. A text without them,
// well-formed or not, keeps its bytes. printable() is for one-line fields (names, addresses,
// paths) and escapes every control character; printableMessage() keeps the line breaks and
// tabs a message may need.
std::string printable(std::string_view text);
std::string printableMessage(std::string_view text);

}  // namespace mw
