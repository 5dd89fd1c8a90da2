#include "main/usage.h"

#include "build_settings.h"
#include "commands/commands.h"
#include "platform/text.h"

namespace mw {

namespace {

// Where the summaries start: one column for the store commands and one for the theme commands.
// A synopsis that reaches its column is followed by three spaces instead; a line that would
// then be wider than kUsageWidth has its summary on the next line, at the column.
constexpr size_t kStoreColumn = 63;
constexpr size_t kThemeColumn = 50;
constexpr size_t kGap = 3;
constexpr size_t kUsageWidth = 120;

std::string commandLines(const CommandInfo& c, size_t column) {
    std::string line = "  merrowick " + c.words;
    if (!c.synopsis.empty()) line += " " + c.synopsis;
    size_t width = codePoints(line);
    size_t start = width < column ? column : width + kGap;
    if (start + codePoints(c.summary) > kUsageWidth) return line + "\n" + std::string(column, ' ') + c.summary + "\n";
    return line + std::string(start - width, ' ') + c.summary + "\n";
}

std::string buildUsage() {
    std::string stores, themes;
    for (const CommandInfo& c : commandTable()) {
        if (startsWith(c.words, "theme "))
            themes += commandLines(c, kThemeColumn);
        else
            stores += commandLines(c, kStoreColumn);
    }
    return "merrowick - build Merrowick themes from your terminal\n"
           "\n"
           "Usage:\n" +
           stores + "\n" + themes +
           "\n"
           "  merrowick version\n"
           "\n"
           "Options shared by theme commands:\n"
           "  --store NAME   which saved store to use (default: the theme folder's store, then the default store)\n"
           "  --path DIR     the theme folder (default: the current folder)\n"
           "\n"
           "Environment: MERROWICK_TOKEN and MERROWICK_API override the saved store.\n"
           "Docs: " +
           kDocsURL + "\n";
}

}  // namespace

const std::string& usageText() {
    static const std::string text = buildUsage();
    return text;
}

}  // namespace mw
