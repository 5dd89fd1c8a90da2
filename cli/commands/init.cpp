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

namespace {

// The new theme is written in full into a folder beside its target and put in its place at the
// end (into an empty target folder, its dozen top-level entries move one by one): an interrupted
// or failed init leaves the target as it found it, never a half theme that the next init would
// refuse as "not empty". Errors name the target, not the folder beside it.
int writeNewTheme(themeCtx& ctx, const std::string& starter) {
    makeDirs(dirName(ctx.dir), 0755);
    removeStaleTemporaries(dirName(ctx.dir));
    std::string staging = makeTempDirBeside(ctx.dir, 0755);
    try {
        int count = unzipTo(starter, staging);
        renameManifest(joinPath(staging, "theme.json"), lowerUnicode(baseName(ctx.dir)));
        WriteOptions opts;
        opts.mode = 0644;
        try {
            writeFileAtomic(joinPath(staging, ".gitignore"), ".merrowick.json\nnode_modules/\n", opts);
        } catch (const std::exception&) {
        }
        try {
            writeFileAtomic(joinPath(staging, ".merrowickignore"),
                            "# Files that never go to the store (one pattern per line)\n*.map\n", opts);
        } catch (const std::exception&) {
        }
        ctx.rememberIn(staging, "");
        moveFolderInto(staging, ctx.dir);
        return count;
    } catch (const std::exception& e) {
        removeTreeQuiet(staging);
        std::string text = e.what();
        for (size_t at; (at = text.find(staging)) != std::string::npos;) text.replace(at, staging.size(), ctx.dir);
        throw Error(text, std::current_exception());
    }
}

}  // namespace

void runInit(const InitOptions& options, Runtime& rt) {
    const std::string& folder = options.folder;
    // Look at the very folder the archive is unpacked into: the context cleans the path without
    // touching the disk, so "missing/.." is the current folder there, not a folder that is absent.
    try {
        if (!listDir(absolutePath(folder)).empty()) throw Error(folder + " is not empty");
    } catch (const FileError&) {
        // No folder there yet (or not a folder): putting the new one in place reports why not.
    }

    themeCtx ctx = openTheme(rt, options.store, folder);
    rt.progress.begin("Downloading", 0, Progress::Unit::Bytes);
    std::string starter = ctx.client->Starter(kMaxArchiveSize, [&rt](int64_t n) { rt.progress.reach(n); });
    rt.progress.end();
    int count = writeNewTheme(ctx, starter);

    rt.io.out << "Created " << folder << " from the reference theme base (" << count << " files).\n";
    rt.io.out << "Next: edit theme.json (name, handle, author), then\n  cd " << folder
              << " && merrowick theme push --new\n";
}

}  // namespace mw
