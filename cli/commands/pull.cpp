#include "commands/pull.h"

#include <ostream>

#include "commands/theme_context.h"
#include "files/ignore.h"
#include "files/safe_path.h"
#include "files/scan.h"
#include "platform/error.h"
#include "platform/fs.h"
#include "platform/text.h"

namespace mw {

void PullOptions::declare(FlagSet& flags, const Environment&) {
    commonFlags(flags, store, path);
    flags.text(theme, "theme", "", "theme id");
    flags.multi(only, "only", "pull only paths matching this glob (repeatable)");
}

void cmdPull(const Args& args, Runtime& rt) { runPull(parseOptions<PullOptions>("theme pull", args, rt), rt); }

void runPull(const PullOptions& options, Runtime& rt) {
    themeCtx ctx = openTheme(rt, options.store, options.path);
    std::string id = ctx.themeID(options.theme);
    ThemeAnswer theme = ctx.client->Theme(id);
    Scan local = scan(ctx.dir);

    size_t written = 0;
    for (const RemoteFile& r : theme.Files) {
        if (!matchesOnly(r.Path, options.only.values)) continue;
        // A theme path from the store that could climb out of the folder is never written.
        std::optional<std::string> rel = safeRelativePath(r.Path);
        if (!rel) continue;
        auto have = local.Files.find(r.Path);
        if (have != local.Files.end() && have->second.Checksum == r.Checksum) continue;
        std::string target = joinPath(ctx.dir, *rel);
        // A folder of the theme may be a link to elsewhere; the store's files stay in the theme.
        if (leadsOutside(ctx.dir, target)) continue;
        std::string bytes;
        try {
            bytes = ctx.client->Download(id, r.Path);
        } catch (const std::exception&) {
            throw wrapError(r.Path, std::current_exception());
        }
        makeDirs(dirName(target), 0755);
        writeFileAtomic(target, bytes);
        ++written;
    }

    ctx.remember(id);
    rt.io.out << "Pulled " << quote(theme.Theme.Name) << ": " << written << " files changed, "
              << theme.Files.size() - written << " up to date.\n";
}

}  // namespace mw
