#include "commands/push.h"

#include <ostream>

#include "sync/apply.h"
#include "sync/plan.h"
#include "commands/theme_context.h"
#include "files/contract.h"
#include "files/scan.h"
#include "files/zip.h"
#include "platform/error.h"
#include "platform/fs.h"
#include "platform/text.h"

namespace mw {

void PushOptions::declare(FlagSet& flags, const Environment& env) {
    commonFlags(flags, store, path);
    jobs.declare(flags, env);
    flags.text(theme, "theme", "", "theme id");
    flags.boolean(isNew, "new", false, "upload the folder as a new draft theme");
    flags.boolean(publish, "publish", false, "publish the theme after pushing");
    flags.boolean(noDelete, "nodelete", false, "keep files in the store that are not in the folder");
    flags.boolean(dryRun, "dry-run", false, "show what would change, change nothing");
    flags.multi(only, "only", "push only paths matching this glob (repeatable)");
}

void cmdPush(const Args& args, Runtime& rt) { runPush(parseOptions<PushOptions>("theme push", args, rt), rt); }

namespace {

void pushNew(themeCtx& ctx, const Scan& scanned, const PushOptions& options, Console& io, Progress& progress) {
    if (!scanned.Files.count("theme.json"))
        throw Error("no theme.json in this folder - run `merrowick theme init` first");
    if (options.dryRun) {
        io.out << "Would upload " << scanned.Files.size() << " files as a new theme.\n";
        return;
    }
    // The archive goes to a file that disappears with the process, however it ends: an
    // interrupted push leaves no copy of the theme behind.
    auto archive = std::make_shared<ScratchFile>();
    buildZip(scanned, [&](const char* data, size_t n) { archive->write(data, n); });
    progress.begin("Uploading", archive->size(), Progress::Unit::Bytes);
    CreateAnswer created =
        ctx.client->CreateFromArchive(archive, [&progress](int64_t sent) { progress.reach(sent); });
    progress.end();
    for (const std::string& path : created.Skipped) io.out << "  skipped by the store: " << printable(path) << "\n";
    ctx.remember(created.Theme.ID);
    io.out << "Created " << quote(created.Theme.Name) << " (" << printable(created.Theme.ID)
           << ") as a draft. This folder now pushes to it.\n";
    if (options.publish) {
        ctx.client->Publish(created.Theme.ID);
        io.out << "Published " << quote(created.Theme.Name) << ".\n";
    }
    io.out << "Preview: " << printable(created.Theme.PreviewURL) << "\n";
}

}  // namespace

void runPush(const PushOptions& options, Runtime& rt) {
    Console& io = rt.io;
    themeCtx ctx = openTheme(rt, options.store, options.path);
    Scan scanned = scan(ctx.dir);
    warnSkipped(scanned.Skipped, io.err);
    if (options.isNew) return pushNew(ctx, scanned, options, io, rt.progress);

    std::string id = ctx.themeID(options.theme);
    ThemeAnswer theme = ctx.client->Theme(id);
    requireEditable(theme.Theme, ReadOnlyHint::BuyOrDevelop);

    pushPlan plan = diff(scanned, theme.Files, options.only.values,
                         options.noDelete ? Deletions::Kept : Deletions::Allowed);
    if (!plan.empty()) {
        if (options.dryRun) {
            plan.print(io.out);
            return;
        }
        apply(*ctx.client, id, plan, options.jobs.count(), Report::EachChange, io, rt.progress);
    } else {
        io.out << quote(theme.Theme.Name) << " is up to date.\n";
    }
    ctx.remember(id);
    if (options.publish) {
        ctx.client->Publish(id);
        io.out << "Published " << quote(theme.Theme.Name) << ".\n";
    }
    io.out << "Preview: " << printable(theme.Theme.PreviewURL) << "\n";
}

}  // namespace mw
