// The usage text: every command of the table with its synopsis and summary, in the table's
// order, and the columns the summaries line up in.
#include "main/usage.h"

#include <gtest/gtest.h>

#include "commands/commands.h"
#include "platform/text.h"

namespace mw {
namespace {

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    size_t start = 0;
    for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
        out.push_back(text.substr(start, nl - start));
    return out;
}

// The code point at which a line's description starts, counting from 1: the first character
// after the last run of two or more spaces.
size_t descriptionColumn(const std::string& line) {
    size_t cut = line.rfind("  ");
    size_t col = 0;
    for (size_t i = 0; i < line.size() && i <= cut + 1; ++i)
        if ((static_cast<unsigned char>(line[i]) & 0xC0) != 0x80) ++col;
    return col + 1;
}

TEST(Usage, EveryCommandOfTheTableWithItsSynopsisAndSummary) {
    std::vector<std::string> l = lines(usageText());
    size_t at = 0;
    for (const CommandInfo& c : commandTable()) {
        SCOPED_TRACE(c.words);
        std::string synopsis = "  merrowick " + c.words + (c.synopsis.empty() ? "" : " " + c.synopsis);
        while (at < l.size() && l[at] != synopsis && !startsWith(l[at], synopsis + " ")) ++at;
        ASSERT_LT(at, l.size()) << "no line, or not in the table's order";
        std::string rest = l[at].substr(synopsis.size());
        // A summary that does not fit beside its synopsis stands alone on the next line.
        if (trimSpace(rest).empty()) rest = l[++at];
        EXPECT_EQ(trimSpace(rest), c.summary);
        EXPECT_GE(rest.find_first_not_of(' '), 2u);
    }
}

TEST(Usage, SummariesLineUpInTheirGroupsColumn) {
    std::vector<std::string> l = lines(usageText());
    ASSERT_EQ(l.size(), 25u);
    for (int i : {4, 5, 6}) EXPECT_EQ(descriptionColumn(l[i - 1]), 64u) << "line " << i;
    for (int i : {8, 9, 10, 13, 14, 15}) EXPECT_EQ(descriptionColumn(l[i - 1]), 51u) << "line " << i;
    // theme push's summary below its synopsis, and theme package's past the column.
    EXPECT_EQ(l[11].find_first_not_of(' '), 50u);
    EXPECT_EQ(descriptionColumn(l[15]), 55u);
}

}  // namespace
}  // namespace mw
