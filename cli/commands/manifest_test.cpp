/*
 * Checks the text-level rewrite of a theme manifest: a folder name becomes a handle, the handle
 * becomes a display name, and both are put into the manifest's text. The handle cases chain the
 * functions as rewriteManifest does, turning hyphens into blanks before titleCase. The manifest
 * cases compare whole strings, because layout around the replaced values has to survive unchanged.
 */
#include "commands/manifest.h"

#include <gtest/gtest.h>

#include "platform/json.h"

namespace mw {
namespace {

TEST(Handle, FromFolderNames) {
    // Each \xC3\xA9 is two bytes outside the kept set, so both of them with the blank between form
    // one run and give one hyphen, while the final pair's hyphen is trimmed: "caf-t". Hyphens
    // already in the source are kept, hence the double one in "summer--sale".
    struct Case {
        const char* source;
        const char* handle;
        const char* name;
    } cases[] = {
        {"example-theme", "example-theme", "Example Theme"},
        {"my shop 2", "my-shop-2", "My Shop 2"},
        {"summer--sale!", "summer--sale", "Summer Sale"},
        {"base", "example-theme", "Example Theme"},
        {"!!!", "example-theme", "Example Theme"},
        {"caf\xC3\xA9 \xC3\xA9t\xC3\xA9", "caf-t", "Caf T"},
        {"-x-", "x", "X"},
    };
    for (const auto& c : cases) {
        std::string h = handleFor(c.source);
        EXPECT_EQ(h, c.handle) << c.source;
        std::string spaced = h;
        for (char& ch : spaced)
            if (ch == '-') ch = ' ';
        EXPECT_EQ(titleCase(spaced), c.name) << c.source;
    }
    EXPECT_EQ(titleCase("  a  b\tc "), "A B C");
}

TEST(Manifest, RewritesTopLevelMembersAndKeepsTheRest) {
    const std::string in =
        "{\n"
        "  \"name\": \"Base\",\n"
        "  \"version\":\n    \"2.0.0\",\n"       // value on the next line
        "  \"author\": \"Jo \\\"JJ\\\" Doe\",\n"  // escaped quotes: replaced whole
        "  \"handle\":\"base\",\n"
        "  \"settings\": {\n    \"name\": \"inner\"\n  },\n"
        "    \"handle\": \"four spaces\",\n"
        "  \"price\": \"$1\",\n"
        "  \"list\": [1, 2]\n"
        "}\n";
    const std::string want =
        "{\n"
        "  \"name\": \"My Shop\",\n"
        "  \"version\":\n    \"0.1.0\",\n"
        "  \"author\": \"\",\n"
        "  \"handle\":\"my-shop\",\n"
        "  \"settings\": {\n    \"name\": \"inner\"\n  },\n"
        "    \"handle\": \"four spaces\",\n"
        "  \"price\": \"$1\",\n"
        "  \"list\": [1, 2]\n"
        "}\n";
    std::string out = rewriteManifest(in, "my-shop");
    EXPECT_EQ(out, want);
    // Ending the author's value at its first escaped quote would leave the rest of the name behind
    // and break the JSON.
    EXPECT_NO_THROW(parseJson(out));
}

TEST(Manifest, LeavesOtherLayoutsAndTypesAlone) {
    // In turn: members on the brace's own line, a tab as indentation, and values that do not start
    // with a quote.
    for (std::string in : {std::string("{\"name\": \"a\", \"handle\": \"b\"}"),
                           std::string("{\n\t\"name\": \"a\"\n}\n"),
                           std::string("{\n  \"name\": 5,\n  \"handle\": null\n}\n")}) {
        EXPECT_EQ(rewriteManifest(in, "x"), in);
    }
}

TEST(Manifest, LargeManifestWithoutRecursion) {
    std::string in = "{\n  \"name\": \"old\",\n  \"blob\": \"";
    in.append(8 << 20, 'x');
    in += "\"\n}\n";
    std::string out = rewriteManifest(in, "big");
    EXPECT_EQ(out.substr(0, 20), "{\n  \"name\": \"Big\",\n ");
    // "old" and "Big" are both three bytes long, so the total must not change.
    EXPECT_EQ(out.size(), in.size());
}

}  // namespace
}  // namespace mw
