#include <ostream>

#include "commands/commands.h"
#include "commands/theme_context.h"
#include "files/scan.h"
#include "platform/error.h"
#include "platform/fs.h"
#include "platform/text.h"

namespace mw {

namespace {

// A theme path from the store that could climb out of the folder is never written.
bool isUnsafeRemotePath(std::string path) {
    for (char& c : path)
        if (c == '\\') c = '/';
    return path.find("..") != std::string::npos || startsWith(path, "/");
}

// Whether a target below dir would be written somewhere else through a link already in the
// folder. Not reaching it for another reason (a file where a folder should be, a folder that
// cannot be searched) is the system's error, never a file silently left out.
bool leadsOutside(const std::string& dir, const std::string& target) {
    if (staysInside(dir, target)) return false;
    for (std::string p = dirName(target); p.size() > dir.size(); p = dirName(p)) {
        FileStat st = statPath(p);
        if (!st.exists) continue;
        if (!st.isDir) throw FileError("mkdir", p, "not a directory");
        break;
    }
    return true;
}

}  // namespace

void cmdPull(const Args& args, Console& io) {
    FlagSet flags("theme pull", io.err);
    CommonFlags common = commonFlags(flags);
    std::string& themeFlag = flags.text("theme", "", "theme id");
    Multi only;
    flags.multi("only", only, "pull only paths matching this glob (repeatable)");
    flags.parse(args);

    themeCtx ctx = openTheme(common.store, common.path);
    std::string id = ctx.themeID(themeFlag);
    ThemeAnswer theme = ctx.client->Theme(id);
    Scan local = scan(ctx.dir);

    size_t written = 0;
    for (const RemoteFile& r : theme.Files) {
        if (!matchesOnly(r.Path, only.values) || isUnsafeRemotePath(r.Path)) continue;
        auto have = local.Files.find(r.Path);
        if (have != local.Files.end() && have->second.Checksum == r.Checksum) continue;
        std::string target = joinPath(ctx.dir, r.Path);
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
    io.out << "Pulled " << quote(theme.Theme.Name) << ": " << written << " files changed, "
           << theme.Files.size() - written << " up to date.\n";
}

}  // namespace mw
