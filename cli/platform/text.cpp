/*
 * Decodes, escapes, trims, pads and compares UTF-8 text for display. The functions that walk code
 * points go through decodeUtf8, which sets a length of 1 on a malformed sequence, so their loops
 * still advance and end. quote and printable share the escape writers, but quote decodes the text
 * and escapes what isPrintable refuses, while printable scans bytes and changes control characters
 * only. lowerUnicode and equalFold rest on the same lowerRune mapping. No state is kept between
 * calls.
 */
#include "platform/text.h"

#include <cstdio>

namespace mw {

// Decodes the sequence starting at s[i]; i must be below s.size(). On false, len is 1 and cp may
// be unset or half built, so it must not be used. For C3 A9 the lead byte gives 3, and (3 << 6) |
// 0x29 makes U+00E9 with len 2.
bool decodeUtf8(std::string_view s, size_t i, char32_t& cp, size_t& len) {
    len = 1;
    auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80) {
        cp = b0;
        return true;
    }
    size_t need;
    char32_t min;
    // C0 and C1 could only start overlong forms, and F5 and up would pass U+10FFFF, so none of
    // them is accepted as a lead byte. min is the smallest code point that needs this length.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 1, cp = b0 & 0x1F, min = 0x80;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 2, cp = b0 & 0x0F, min = 0x800;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 3, cp = b0 & 0x07, min = 0x10000;
    } else {
        return false;
    }
    if (i + need >= s.size()) return false;
    for (size_t k = 1; k <= need; ++k) {
        auto b = static_cast<unsigned char>(s[i + k]);
        if ((b & 0xC0) != 0x80) return false;
        cp = (cp << 6) | (b & 0x3F);
    }
    // Well-formed bytes can still spell a bad value: E0 80 80 gives 0, below its min of 0x800, and
    // F4 90 80 80 gives 0x110000.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    len = need + 1;
    return true;
}

// Does not check cp: a surrogate would come out as three bytes that decodeUtf8 refuses. U+20AC
// takes the three-byte branch and becomes E2 82 AC.
void appendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

bool isPrintable(char32_t cp) {
    if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) return false;
    if (cp < 0x7F) return true;
    switch (cp) {
        case 0x00A0: case 0x00AD: case 0x061C: case 0x06DD: case 0x070F: case 0x08E2:
        case 0x1680: case 0x180E: case 0x3000: case 0xFEFF: case 0x110BD: case 0x110CD:
        case 0xE0001:
            return false;
        default:
            break;
    }
    if (cp >= 0x0600 && cp <= 0x0605) return false;
    if (cp >= 0x2000 && cp <= 0x200F) return false;  // spaces and directional marks
    if (cp >= 0x2028 && cp <= 0x202F) return false;  // separators, embeddings, narrow space
    if (cp >= 0x205F && cp <= 0x206F) return false;  // medium space, invisible operators
    if (cp >= 0xD800 && cp <= 0xDFFF) return false;  // surrogates
    if (cp >= 0xE000 && cp <= 0xF8FF) return false;  // private use
    if (cp >= 0xFDD0 && cp <= 0xFDEF) return false;  // noncharacters
    if (cp >= 0xFFF9 && cp <= 0xFFFB) return false;  // interlinear annotation
    if ((cp & 0xFFFE) == 0xFFFE) return false;       // U+xFFFE, U+xFFFF in every plane
    if (cp >= 0x13430 && cp <= 0x1343F) return false;
    if (cp >= 0x1BCA0 && cp <= 0x1BCA3) return false;
    if (cp >= 0x1D173 && cp <= 0x1D17A) return false;
    if (cp >= 0xE0020 && cp <= 0xE007F) return false;  // tags
    if (cp >= 0xF0000) return false;                    // supplementary private use
    // Whatever the tests above do not name counts as printable, unassigned code points included.
    return true;
}

namespace {
const char kHex[] = "0123456789abcdef";

// Writes the lowest hex digits of v, highest first and zero-padded: 0xAD with 4 digits gives 00ad.
// digits must not exceed 8, or the shift would reach past the 32 bits of v.
void appendHex(std::string& out, uint32_t v, int digits) {
    for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += kHex[(v >> shift) & 0xF];
}

// A control character (below 0x20, or DEL) as Go and C write it: "\n" and its kin by name, the
// others as "\x" and two hex digits.
void appendControl(std::string& out, uint32_t c) {
    switch (c) {
        case '\a': out += "\\a"; return;
        case '\b': out += "\\b"; return;
        case '\f': out += "\\f"; return;
        case '\n': out += "\\n"; return;
        case '\r': out += "\\r"; return;
        case '\t': out += "\\t"; return;
        case '\v': out += "\\v"; return;
        default:
            out += "\\x";
            appendHex(out, c, 2);
    }
}
}  // namespace

std::string quote(std::string_view s) {
    std::string out;
    out.reserve(s.size() + 2);
    out += '"';
    for (size_t i = 0; i < s.size();) {
        char32_t cp;
        size_t len;
        // A malformed byte is written from the input, not from cp, and only that byte is consumed:
        // FF gives \xff and decoding resumes at the next byte.
        if (!decodeUtf8(s, i, cp, len)) {
            out += "\\x";
            appendHex(out, static_cast<unsigned char>(s[i]), 2);
            i += 1;
            continue;
        }
        i += len;
        if (cp == '"' || cp == '\\') {
            out += '\\';
            out += char(cp);
        } else if (cp < 0x20 || cp == 0x7F) {
            appendControl(out, cp);
        } else if (isPrintable(cp)) {
            appendUtf8(out, cp);
        } else if (cp < 0x10000) {
            out += "\\u";
            appendHex(out, cp, 4);
        } else {
            out += "\\U";
            appendHex(out, cp, 8);
        }
    }
    out += '"';
    return out;
}

// Malformed bytes count as one each, since len is 1 when decoding fails.
size_t codePoints(std::string_view s) {
    size_t n = 0;
    for (size_t i = 0; i < s.size();) {
        char32_t cp;
        size_t len;
        decodeUtf8(s, i, cp, len);
        i += len;
        ++n;
    }
    return n;
}

// Width is in code points, not bytes or screen columns. Text already at or over width comes back
// whole, not cut.
std::string padRight(std::string_view s, size_t width) {
    std::string out(s);
    size_t n = codePoints(s);
    if (n < width) out.append(width - n, ' ');
    return out;
}

std::string bytesText(double n) {
    const char* units[] = {"B", "KB", "MB", "GB", "TB"};
    int u = 0;
    // Units step by 1000, not 1024: 1536 becomes 1.536 and prints as 1.5 KB. The bound on u keeps
    // the index inside units, so larger values stay in TB.
    while (n >= 1000 && u < 4) {
        n /= 1000;
        ++u;
    }
    char buf[32];
    std::snprintf(buf, sizeof buf, u == 0 ? "%.0f %s" : "%.1f %s", n, units[u]);
    return buf;
}

bool isSpace(char32_t cp) {
    switch (cp) {
        case '\t': case '\n': case '\v': case '\f': case '\r': case ' ':
        case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029: case 0x202F:
        case 0x205F: case 0x3000:
            return true;
        default:
            return cp >= 0x2000 && cp <= 0x200A;
    }
}

std::string trimSpace(std::string_view s) {
    size_t start = 0;
    while (start < s.size()) {
        char32_t cp;
        size_t len;
        if (!decodeUtf8(s, start, cp, len) || !isSpace(cp)) break;
        start += len;
    }
    // Walk forward to find where the trailing white space begins.
    size_t end = start, i = start;
    // end moves past each character that is not white space, so inner spaces stay. For two spaces,
    // "a b" and a space, start is 2 and end goes to 3, then 5. A malformed byte counts as text.
    while (i < s.size()) {
        char32_t cp;
        size_t len;
        bool ok = decodeUtf8(s, i, cp, len);
        i += len;
        if (!ok || !isSpace(cp)) end = i;
    }
    return std::string(s.substr(start, end - start));
}

std::string hexEncode(std::string_view bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(2 * bytes.size());
    // The unsigned type matters: a plain char of 0x80 or more may be negative, and the shifted
    // value would index before digits.
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 0xF];
    }
    return out;
}

std::string lowerAscii(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

namespace {
char32_t lowerRune(char32_t c) {
    if (c < 0x80) return (c >= 'A' && c <= 'Z') ? c + 32 : c;
    if ((c >= 0xC0 && c <= 0xDE && c != 0xD7)) return c + 32;
    // Must come before the even/odd rule for 0x100 to 0x137, which would turn 0x130 into 0x131.
    if (c == 0x130) return 'i';
    if (c == 0x178) return 0xFF;
    if (c >= 0x100 && c <= 0x137) return (c % 2 == 0) ? c + 1 : c;
    // Capitals are the odd values here but the even ones in the next range: 0x139 becomes 0x13A,
    // while 0x14A becomes 0x14B.
    if (c >= 0x139 && c <= 0x148) return (c % 2 == 1) ? c + 1 : c;
    if (c >= 0x14A && c <= 0x177) return (c % 2 == 0) ? c + 1 : c;
    if (c >= 0x179 && c <= 0x17E) return (c % 2 == 1) ? c + 1 : c;
    if (c >= 0x391 && c <= 0x3AB && c != 0x3A2) return c + 32;
    if (c >= 0x400 && c <= 0x40F) return c + 80;
    if (c >= 0x410 && c <= 0x42F) return c + 32;
    if (c >= 0x460 && c <= 0x4FF) return (c % 2 == 0 && !(c >= 0x482 && c <= 0x489)) ? c + 1 : c;
    if (c == 0x212A) return 'k';
    if (c == 0x212B) return 0xE5;
    return c;
}
}  // namespace

// The result can differ from s in byte length: U+212A takes three bytes and becomes a one-byte k.
// Malformed bytes are copied unchanged.
std::string lowerUnicode(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size();) {
        char32_t cp;
        size_t len;
        if (!decodeUtf8(s, i, cp, len)) {
            out += s[i];
            i += 1;
            continue;
        }
        appendUtf8(out, lowerRune(cp));
        i += len;
    }
    return out;
}

bool startsWith(std::string_view s, std::string_view prefix) {
    return s.size() >= prefix.size() && s.compare(0, prefix.size(), prefix) == 0;
}

bool endsWith(std::string_view s, std::string_view suffix) {
    // The size test comes first because the subtraction would wrap around for a suffix longer than
    // s.
    return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Each text has its own offset because matching characters may differ in length, as U+212A and k
// do. A malformed byte matches only the same malformed byte.
bool equalFold(std::string_view a, std::string_view b) {
    size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        char32_t ca, cb;
        size_t la, lb;
        bool oka = decodeUtf8(a, i, ca, la), okb = decodeUtf8(b, j, cb, lb);
        if (!oka || !okb) {
            if (oka != okb || a[i] != b[j]) return false;
        } else if (ca != cb && lowerRune(ca) != lowerRune(cb)) {
            return false;
        }
        i += la;
        j += lb;
    }
    return i == a.size() && j == b.size();
}

namespace {

std::string escapeControls(std::string_view s, bool keepLineBreaks) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size();) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        // C1 controls are U+0080 to U+009F, written C2 80 to C2 9F.
        if (c == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) >= 0x80 &&
            static_cast<unsigned char>(s[i + 1]) <= 0x9F) {
            out += "\\u00";
            appendHex(out, static_cast<unsigned char>(s[i + 1]), 2);
            i += 2;
            continue;
        }
        ++i;
        if (c >= 0x20 && c != 0x7F) {
            out += char(c);
            continue;
        }
        // A carriage return is escaped even when line breaks are kept.
        if (keepLineBreaks && (c == '\n' || c == '\t')) {
            out += char(c);
            continue;
        }
        appendControl(out, c);
    }
    return out;
}

}  // namespace

std::string printable(std::string_view text) { return escapeControls(text, false); }
std::string printableMessage(std::string_view text) { return escapeControls(text, true); }

}  // namespace mw
