#include "commands/init.h"

#include <ostream>

#include "commands/manifest.h"
#include "commands/theme_context.h"
#include "files/zip.h"
#include "platform/error.h"
#include "platform/fs.h"
#include "platform/text.h"

namespace mw {

void InitOptions::declare(FlagSet& flags, const Environment&) { commonFlags(flags, store, path); }

void InitOptions::takeWords(const Args& words) {
    // An empty word names the current folder, as it does for the theme context.
    if (!words.empty()) folder = words[0].empty() ? "." : words[0];
}

void cmdInit(const Args& args, Runtime& rt) { runInit(parseOptions<InitOptions>("theme init", args, rt), rt); }

void runInit(const InitOptions& options, Runtime& rt) {
    const std::string& folder = options.folder;
    // Look at the very folder the archive is unpacked into: the context cleans the path without
    // touching the disk, so "missing/.." is the current folder there, not a folder that is absent.
    try {
        if (!listDir(absolutePath(folder)).empty()) throw Error(folder + " is not empty");
    } catch (const FileError&) {
        // No folder there yet (or not a folder): unpacking creates it or reports why it cannot.
    }

    themeCtx ctx = openTheme(rt, options.store, folder);
    rt.progress.begin("Downloading", 0, Progress::Unit::Bytes);
    std::string starter = ctx.client->Starter(kMaxArchiveSize, [&rt](int64_t n) { rt.progress.reach(n); });
    rt.progress.end();
    int count = unzipTo(starter, ctx.dir);
    renameManifest(joinPath(ctx.dir, "theme.json"), lowerUnicode(baseName(ctx.dir)));

    WriteOptions opts;
    opts.mode = 0644;
    try {
        writeFileAtomic(joinPath(ctx.dir, ".gitignore"), ".merrowick.json\nnode_modules/\n", opts);
    } catch (const std::exception&) {
    }
    try {
        writeFileAtomic(joinPath(ctx.dir, ".merrowickignore"),
                        "# Files that never go to the store (one pattern per line)\n*.map\n", opts);
    } catch (const std::exception&) {
    }
    ctx.remember("");

    rt.io.out << "Created " << folder << " from the reference theme base (" << count << " files).\n";
    rt.io.out << "Next: edit theme.json (name, handle, author), then\n  cd " << folder
              << " && merrowick theme push --new\n";
}

}  // namespace mw
