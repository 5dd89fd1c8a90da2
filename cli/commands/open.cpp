#include "commands/open.h"

#include <ostream>

#include "commands/theme_context.h"
#include "platform/text.h"

namespace mw {

void OpenOptions::declare(FlagSet& flags, const Environment&) {
    commonFlags(flags, store, path);
    flags.text(theme, "theme", "", "theme id");
    flags.text(page, "page", "/", "store page to open, e.g. /products/example/");
}

void cmdOpen(const Args& args, Runtime& rt) { runOpen(parseOptions<OpenOptions>("theme open", args, rt), rt); }

namespace {

// Only web addresses are handed to the system's opener: another scheme (file:, a program's own)
// could start something other than a browser.
bool isWebAddress(const std::string& url) {
    std::string lower = lowerAscii(url.substr(0, 8));
    return startsWith(lower, "http://") || startsWith(lower, "https://");
}

}  // namespace

void openBrowser(const std::string& url, const std::function<void(const std::string&)>& start) {
    if (isWebAddress(url)) start(url);
}

void runOpen(const OpenOptions& options, Runtime& rt) {
    themeCtx ctx = openTheme(rt, options.store, options.path);
    std::string id = ctx.themeID(options.theme);
    std::string url = ctx.client->Preview(id, options.page);
    rt.io.out << printable(url) << "\n" << std::flush;
    openBrowser(url, rt.startBrowser);
}

}  // namespace mw
