/*
 * Pins down the exact text the JSON writer puts out and what the parser and the record reader
 * accept, repair or refuse. The writer cases compare whole texts, so a change of spacing or
 * escaping shows. The reading cases parse a literal and check the values, or expect a JsonError.
 */
#include "platform/json.h"

#include <gtest/gtest.h>

namespace mw {
namespace {

TEST(JsonString, EscapesLikeTheFileFormats) {
    struct Case {
        std::string in, want;
    } cases[] = {
        {"a<b>&c", "\"a\\u003cb\\u003e\\u0026c\""},
        {"q\"b\\", "\"q\\\"b\\\\\""},
        {"\n\r\t", "\"\\n\\r\\t\""},
        {std::string("\x01\x1f", 2), "\"\\u0001\\u001f\""},
        {"\xE2\x80\xA8\xE2\x80\xA9", "\"\\u2028\\u2029\""},
        {"bad\xff\xfe!", "\"bad\\ufffd\\ufffd!\""},
        {"caf\xC3\xA9 \x7f", "\"caf\xC3\xA9 \x7f\""},
    };
    for (const auto& c : cases) {
        std::string out;
        appendJsonString(out, c.in);
        EXPECT_EQ(out, c.want);
    }
}

TEST(JsonWriter, IndentedLayout) {
    JsonWriter w(JsonWriter::Layout::Indented);
    w.beginObject().key("a").string("x").key("empty").beginObject().endObject().key("list").beginArray();
    w.integer(1).boolean(true).null().endArray().key("o").beginObject().key("k").integer(-2).endObject();
    w.key("none").beginArray().endArray().key("n").null().endObject();
    EXPECT_EQ(w.text(),
              "{\n  \"a\": \"x\",\n  \"empty\": {},\n  \"list\": [\n    1,\n    true,\n    null\n  ],\n"
              "  \"o\": {\n    \"k\": -2\n  },\n  \"none\": [],\n  \"n\": null\n}");

    JsonWriter top(JsonWriter::Layout::Indented);
    EXPECT_EQ(top.beginArray().endArray().text(), "[]");
}

TEST(JsonWriter, Compact) {
    JsonWriter w;
    w.beginObject().key("b").beginObject().endObject().key("f").beginObject().key("x").string("1").endObject();
    w.endObject();
    EXPECT_EQ(w.text(), "{\"b\":{},\"f\":{\"x\":\"1\"}}");
}

// A name matches in another letter case, but an exact match wins: "id" reads "exact", not "other".
// A null member leaves the target as it was, hence the preset "kept".
TEST(JsonRecord, LenientMembers) {
    Json doc = parseJson(R"({"NAME": "n", "name2": 1, "Preview_URL": "p", "id": "exact", "ID": "other", "x": null})");
    JsonRecord r(doc, "theme");
    std::string name, url, id, x = "kept";
    int64_t n2 = 0;
    r.text("name", name);
    r.text("preview_url", url);
    r.text("id", id);
    r.text("x", x);
    r.integer("name2", n2);
    EXPECT_EQ(name, "n");
    EXPECT_EQ(url, "p");
    EXPECT_EQ(id, "exact");
    EXPECT_EQ(x, "kept");
    EXPECT_EQ(n2, 1);
}

TEST(JsonRecord, WrongTypeIsAnError) {
    Json doc = parseJson(R"({"id": 7, "editable": "yes", "size": 1.5})");
    JsonRecord r(doc, "theme");
    std::string id;
    bool editable = false;
    int64_t size = 0;
    EXPECT_THROW(r.text("id", id), JsonError);
    EXPECT_THROW(r.boolean("editable", editable), JsonError);
    EXPECT_THROW(r.integer("size", size), JsonError);
    EXPECT_THROW(JsonRecord(parseJson("[1]"), "theme"), JsonError);
}

TEST(JsonParse, StrictAndFirstValue) {
    EXPECT_THROW(parseJson(""), JsonError);
    EXPECT_THROW(parseJson("{} x"), JsonError);
    EXPECT_THROW(parseJson("{\"a\":"), JsonError);
    EXPECT_EQ(parseFirstJson("{\"a\":1} trailing garbage")["a"], 1);
    EXPECT_THROW(parseFirstJson(""), JsonError);
    // The message must not carry the JSON library's own prefix. This block passes when nothing is
    // thrown, so the throw itself is checked above.
    try {
        parseJson("");
    } catch (const JsonError& e) {
        EXPECT_EQ(std::string(e.what()).find("[json.exception"), std::string::npos) << e.what();
    }
}

TEST(JsonParse, BadTextInStringsReadsAsReplacementCharacters) {
    const std::string fffd = "\xEF\xBF\xBD";
    // The literal is split because \xC3b would be read as one hex escape. The b survives although
    // \xC3 announces a longer sequence.
    EXPECT_EQ(parseJson("{\"n\": \"a\xFF\xC3" "b\"}")["n"], "a" + fffd + fffd + "b");
    // Lone surrogates are replaced, a proper pair is joined into one character, and an escaped
    // backslash before "ud800" stays plain text.
    EXPECT_EQ(parseJson("[\"\\ud800x\", \"\\udc00\", \"\\ud83d\\ude00\", \"\\\\ud800\"]"),
              Json::parse("[\"" + fffd + "x\", \"" + fffd + "\", \"\xF0\x9F\x98\x80\", \"\\\\ud800\"]"));
    // A sequence cut short gives one replacement character a byte. Keys are repaired too, and the
    // last \xFF lies past the first value.
    EXPECT_EQ(parseFirstJson("{\"k\xFF\": \"\xE2\x82\"} \xFF")["k" + fffd], fffd + fffd);
    EXPECT_EQ(parseJson("\"caf\xC3\xA9 \\\"q\\\"\""), "caf\xC3\xA9 \"q\"");
    // Outside strings a bad byte is still a syntax error.
    EXPECT_THROW(parseJson("{\"a\": 1\xFF}"), JsonError);
}

}  // namespace
}  // namespace mw
