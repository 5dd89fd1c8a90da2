// JSON: our own writer (the file formats fix escaping and layout) and a lenient reader over nlohmann/json.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/error.h"

namespace mw {

// Appends s as a JSON string: standard escapes, "<" ">" "&" as \u003c \u003e \u0026,
// U+2028 and U+2029 escaped, each invalid UTF-8 byte as \ufffd.
void appendJsonString(std::string& out, std::string_view s);

// Writes JSON values one call at a time. Compact, or indented by two spaces per level with
// one member per line and "{}" / "[]" for empty containers. The caller keeps member order.
class JsonWriter {
public:
    // Compact: request bodies. Indented: files, two spaces per level.
    enum class Layout { Compact, Indented };
    explicit JsonWriter(Layout layout = Layout::Compact) : indented_(layout == Layout::Indented) {}

    JsonWriter& beginObject();
    JsonWriter& endObject();
    JsonWriter& beginArray();
    JsonWriter& endArray();
    JsonWriter& key(std::string_view name);
    JsonWriter& string(std::string_view value);
    JsonWriter& integer(int64_t value);
    JsonWriter& boolean(bool value);
    JsonWriter& null();

    const std::string& text() const { return out_; }
    std::string take() { return std::move(out_); }

private:
    void beforeValue();
    void close(char c);
    void newline(size_t depth);

    bool indented_;
    bool afterKey_ = false;
    std::vector<size_t> counts_;  // members written so far, per open container
    std::string out_;
};

using Json = nlohmann::json;

// Malformed JSON or a value of the wrong type.
class JsonError : public Error {
public:
    using Error::Error;
};

// Parses the whole text as one JSON value; anything after it is an error.
Json parseJson(std::string_view text);

// Parses the first JSON value of the text; what follows it is not looked at.
Json parseFirstJson(std::string_view text);

// Lenient decoding of records: a member matches its key exactly or, failing that, regardless of
// letter case; missing members and null leave the field as it is; a wrong type throws JsonError.
class JsonRecord {
public:
    // `what` names the record in error texts; the value must be an object or null.
    JsonRecord(const Json& value, std::string_view what);

    bool isNull() const { return obj_ == nullptr; }
    const Json* member(std::string_view key) const;

    void text(std::string_view key, std::string& out) const;
    void boolean(std::string_view key, bool& out) const;
    void integer(std::string_view key, int64_t& out) const;
    void textList(std::string_view key, std::vector<std::string>& out) const;
    // Calls each for every element of an array member (missing or null: no call).
    void list(std::string_view key, const std::function<void(const Json&)>& each) const;
    // Calls each for the member when it is an object (missing or null: no call).
    void object(std::string_view key, const std::function<void(const Json&)>& each) const;

private:
    const Json* obj_;
    std::string what_;
};

// "string", "number", "object", ... as error texts name JSON types.
std::string jsonTypeName(const Json& v);

}  // namespace mw
