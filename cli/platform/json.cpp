/*
 * Writes JSON by appending to one string, and reads it through nlohmann/json with tolerance for
 * bad text, letter case and missing members. When writing, keys and values pass through
 * beforeValue(), which places commas and line breaks from a count per open container; the caller
 * must nest calls correctly, since nothing checks them. When reading, the text is repaired first
 * and then parsed, and library exceptions become JsonError. A JsonRecord then picks members out of
 * the parsed value.
 */
#include "platform/json.h"

#include <algorithm>

#include "platform/text.h"

namespace mw {

void appendJsonString(std::string& out, std::string_view s) {
    static const char hex[] = "0123456789abcdef";
    out += '"';
    size_t i = 0, start = 0;
    // Bytes from start up to i wait to be copied unchanged. Each escape flushes them first, then
    // moves start past what it replaced.
    auto flush = [&](size_t upto) { out.append(s.data() + start, upto - start); };
    while (i < s.size()) {
        auto b = static_cast<unsigned char>(s[i]);
        if (b < 0x80) {
            if (b >= 0x20 && b != '"' && b != '\\' && b != '<' && b != '>' && b != '&') {
                ++i;
                continue;
            }
            flush(i);
            switch (b) {
                case '"': out += "\\\""; break;
                case '\\': out += "\\\\"; break;
                case '\n': out += "\\n"; break;
                case '\r': out += "\\r"; break;
                case '\t': out += "\\t"; break;
                case '\b': out += "\\b"; break;
                case '\f': out += "\\f"; break;
                default:
                    out += "\\u00";
                    out += hex[b >> 4];
                    out += hex[b & 0xF];
            }
            start = ++i;
            continue;
        }
        char32_t cp;
        size_t len;
        if (!decodeUtf8(s, i, cp, len)) {
            flush(i);
            out += "\\ufffd";
            // Only one byte is skipped, so decoding resumes at the very next one and three bad
            // bytes in a row give three escapes.
            start = ++i;
            continue;
        }
        if (cp == 0x2028 || cp == 0x2029) {
            flush(i);
            out += cp == 0x2028 ? "\\u2028" : "\\u2029";
            start = i + len;
        }
        i += len;
    }
    flush(i);
    out += '"';
}

void JsonWriter::newline(size_t depth) {
    out_ += '\n';
    out_.append(depth * 2, ' ');
}

void JsonWriter::beforeValue() {
    // key() has already written the comma and counted the member, so its value must add neither.
    if (afterKey_) {
        afterKey_ = false;
        return;
    }
    if (counts_.empty()) return;
    // The first member finds 0 and gets no comma, the second finds 1 and gets one. The number of
    // open containers is the depth, so members of the outermost object are indented by two spaces.
    if (counts_.back()++ > 0) out_ += ',';
    if (indented_) newline(counts_.size());
}

void JsonWriter::close(char c) {
    // A container must be open, as back() on an empty vector is undefined. The count is popped
    // before the line break so that the bracket lines up with the outer level.
    size_t n = counts_.back();
    counts_.pop_back();
    if (indented_ && n > 0) newline(counts_.size());
    out_ += c;
}

JsonWriter& JsonWriter::beginObject() {
    beforeValue();
    out_ += '{';
    counts_.push_back(0);
    return *this;
}

JsonWriter& JsonWriter::endObject() {
    close('}');
    return *this;
}

JsonWriter& JsonWriter::beginArray() {
    beforeValue();
    out_ += '[';
    counts_.push_back(0);
    return *this;
}

JsonWriter& JsonWriter::endArray() {
    close(']');
    return *this;
}

JsonWriter& JsonWriter::key(std::string_view name) {
    beforeValue();
    appendJsonString(out_, name);
    out_ += indented_ ? ": " : ":";
    // Stays set until the next call that writes a value, which must follow directly; a second
    // key() in its place would be written without a comma.
    afterKey_ = true;
    return *this;
}

JsonWriter& JsonWriter::string(std::string_view value) {
    beforeValue();
    appendJsonString(out_, value);
    return *this;
}

JsonWriter& JsonWriter::integer(int64_t value) {
    beforeValue();
    out_ += std::to_string(value);
    return *this;
}

JsonWriter& JsonWriter::boolean(bool value) {
    beforeValue();
    out_ += value ? "true" : "false";
    return *this;
}

JsonWriter& JsonWriter::null() {
    beforeValue();
    out_ += "null";
    return *this;
}

namespace {

// nlohmann's messages start with "[json.exception.parse_error.101] "; the id helps nobody.
std::string readerMessage(const std::exception& e) {
    std::string m = e.what();
    if (startsWith(m, "[json.exception.")) {
        size_t close = m.find("] ");
        if (close != std::string::npos) m.erase(0, close + 2);
    }
    return m;
}

}  // namespace

namespace {

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The code unit of a \uXXXX escape at text[i], or -1.
int unicodeEscape(std::string_view text, size_t i) {
    if (i + 6 > text.size() || text[i] != '\\' || text[i + 1] != 'u') return -1;
    int v = 0;
    for (size_t k = i + 2; k < i + 6; ++k) {
        int h = hexValue(text[k]);
        if (h < 0) return -1;
        v = v * 16 + h;
    }
    return v;
}

// Inside strings, each byte that is not valid UTF-8 and each \u escape of an unpaired surrogate
// becomes U+FFFD, so that one badly encoded name does not make a whole answer unreadable.
// Returns false (and leaves out alone) when there is nothing to replace.
bool replaceBadText(std::string_view text, std::string& out) {
    bool changed = false, inString = false;
    size_t i = 0, copied = 0;
    auto replace = [&](size_t from, size_t len, std::string_view with) {
        if (!changed) out.reserve(text.size() + 16);
        changed = true;
        // Everything before copied is already dealt with, so each call adds the untouched stretch
        // since then and the replacement after it.
        out.append(text.data() + copied, from - copied);
        out.append(with);
        copied = from + len;
    };
    while (i < text.size()) {
        auto c = static_cast<unsigned char>(text[i]);
        if (!inString) {
            // Bytes outside strings are not examined; a bad one there is left for the parser to
            // reject.
            inString = c == '"';
            ++i;
            continue;
        }
        if (c == '"') {
            inString = false;
            ++i;
        } else if (c == '\\') {
            int unit = unicodeEscape(text, i);
            if (unit >= 0xD800 && unit <= 0xDBFF) {
                int low = unicodeEscape(text, i + 6);
                if (low >= 0xDC00 && low <= 0xDFFF) {
                    i += 12;
                } else {
                    replace(i, 6, "\\ufffd");
                    i += 6;
                }
            } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
                replace(i, 6, "\\ufffd");
                i += 6;
            } else {
                // Stepping over two characters keeps an escaped quote from ending the string and
                // the second backslash of a pair from starting an escape.
                i += unit >= 0 ? 6 : 2;
            }
        } else if (c < 0x80) {
            ++i;
        } else {
            char32_t cp;
            size_t len;
            if (decodeUtf8(text, i, cp, len)) {
                i += len;
            } else {
                replace(i, 1, "\xEF\xBF\xBD");
                ++i;
            }
        }
    }
    if (changed) out.append(text.data() + copied, text.size() - std::min(copied, text.size()));
    return changed;
}

}  // namespace

Json parseJson(std::string_view text) {
    // Must live as long as the parse, since text may become a view of it. A raw bad byte grows
    // from one byte to three, so positions in error messages refer to the repaired text.
    std::string replaced;
    if (replaceBadText(text, replaced)) text = replaced;
    try {
        return Json::parse(text.begin(), text.end());
    } catch (const Json::exception& e) {
        throw JsonError(readerMessage(e));
    }
}

Json parseFirstJson(std::string_view text) {
    std::string replaced;
    if (replaceBadText(text, replaced)) text = replaced;
    Json result;
    try {
        // Passing true makes syntax errors throw, and the final false below stops the parser from
        // demanding the end of input. The class sits in the library's internal detail namespace,
        // so a library upgrade may change it.
        nlohmann::detail::json_sax_dom_parser<Json> sax(result, true);
        Json::sax_parse(text.begin(), text.end(), &sax, Json::input_format_t::json, false);
    } catch (const Json::exception& e) {
        throw JsonError(readerMessage(e));
    }
    return result;
}

std::string jsonTypeName(const Json& v) {
    switch (v.type()) {
        case Json::value_t::null: return "null";
        case Json::value_t::boolean: return "bool";
        case Json::value_t::string: return "string";
        case Json::value_t::array: return "array";
        case Json::value_t::object: return "object";
        default: return "number";
    }
}

namespace {

[[noreturn]] void wrongType(const Json& v, std::string_view what, std::string_view key, const char* want) {
    // A number under key "name" of record "file" gives "cannot read JSON number as text
    // (file.name)".
    std::string field = key.empty() ? std::string(what) : std::string(what) + "." + std::string(key);
    throw JsonError("cannot read JSON " + jsonTypeName(v) + " as " + want + " (" + field + ")");
}

}  // namespace

JsonRecord::JsonRecord(const Json& value, std::string_view what) : obj_(nullptr) {
    if (value.is_null()) return;
    if (!value.is_object()) wrongType(value, what, "", "an object");
    // Only a pointer is kept, so the parsed value must outlive the record. For null it stays
    // nullptr and each member then counts as missing.
    obj_ = &value;
    what_ = std::string(what);
}

const Json* JsonRecord::member(std::string_view key) const {
    if (!obj_) return nullptr;
    auto exact = obj_->find(key);
    if (exact != obj_->end()) return &*exact;
    // Reached only without an exact match. Json keeps its keys sorted, so if both "NAME" and
    // "Name" are present, "name" finds "NAME".
    for (auto it = obj_->begin(); it != obj_->end(); ++it)
        if (equalFold(it.key(), key)) return &it.value();
    return nullptr;
}

void JsonRecord::text(std::string_view key, std::string& out) const {
    const Json* v = member(key);
    if (!v || v->is_null()) return;
    if (!v->is_string()) wrongType(*v, what_, key, "text");
    out = v->get_ref<const std::string&>();
}

void JsonRecord::boolean(std::string_view key, bool& out) const {
    const Json* v = member(key);
    if (!v || v->is_null()) return;
    if (!v->is_boolean()) wrongType(*v, what_, key, "true or false");
    out = v->get<bool>();
}

void JsonRecord::integer(std::string_view key, int64_t& out) const {
    const Json* v = member(key);
    if (!v || v->is_null()) return;
    // is_number_integer() is also true for unsigned values, which the parser uses for numbers
    // without a minus sign. So -5 is taken here and 5 below, while 9223372036854775808 and 1.0 are
    // refused.
    if (v->is_number_integer() && !v->is_number_unsigned()) {
        out = v->get<int64_t>();
        return;
    }
    if (v->is_number_unsigned() && v->get<uint64_t>() <= uint64_t(INT64_MAX)) {
        out = int64_t(v->get<uint64_t>());
        return;
    }
    wrongType(*v, what_, key, "a 64-bit integer");
}

void JsonRecord::textList(std::string_view key, std::vector<std::string>& out) const {
    // Items are appended to what out already holds, and those before a wrong one remain when it
    // throws. A null item is an error, unlike a null member.
    list(key, [&](const Json& item) {
        if (!item.is_string()) wrongType(item, what_, key, "text");
        out.push_back(item.get<std::string>());
    });
}

void JsonRecord::list(std::string_view key, const std::function<void(const Json&)>& each) const {
    const Json* v = member(key);
    if (!v || v->is_null()) return;
    if (!v->is_array()) wrongType(*v, what_, key, "a list");
    for (const Json& item : *v) each(item);
}

void JsonRecord::object(std::string_view key, const std::function<void(const Json&)>& each) const {
    const Json* v = member(key);
    if (!v || v->is_null()) return;
    if (!v->is_object()) wrongType(*v, what_, key, "an object");
    // The callback gets the object itself, once, not its members in turn.
    each(*v);
}

}  // namespace mw
