#include <ostream>

#include "commands/commands.h"
#include "commands/plan.h"
#include "commands/theme_context.h"
#include "files/contract.h"
#include "files/scan.h"
#include "files/zip.h"
#include "platform/error.h"
#include "platform/fs.h"
#include "platform/text.h"

namespace mw {

namespace {

void pushNew(themeCtx& ctx, const Scan& scanned, bool publish, bool dryRun, Console& io) {
    if (!scanned.Files.count("theme.json"))
        throw Error("no theme.json in this folder - run `merrowick theme init` first");
    if (dryRun) {
        io.out << "Would upload " << scanned.Files.size() << " files as a new theme.\n";
        return;
    }
    // The archive goes to a file of its own, created exclusively and removed on every way out.
    TempFile archive(tempDir(), "merrowick-*.zip");
    buildZip(scanned, [&](const char* data, size_t n) { archive.write(data, n); });
    archive.close();
    CreateAnswer created = ctx.client->CreateFromArchive(archive.path());
    for (const std::string& path : created.Skipped) io.out << "  skipped by the store: " << path << "\n";
    ctx.remember(created.Theme.ID);
    io.out << "Created " << quote(created.Theme.Name) << " (" << created.Theme.ID
           << ") as a draft. This folder now pushes to it.\n";
    if (publish) {
        ctx.client->Publish(created.Theme.ID);
        io.out << "Published " << quote(created.Theme.Name) << ".\n";
    }
    io.out << "Preview: " << created.Theme.PreviewURL << "\n";
}

}  // namespace

void cmdPush(const Args& args, Console& io) {
    FlagSet flags("theme push", io.err);
    CommonFlags common = commonFlags(flags);
    std::string& themeFlag = flags.text("theme", "", "theme id");
    bool& isNew = flags.boolean("new", false, "upload the folder as a new draft theme");
    bool& publish = flags.boolean("publish", false, "publish the theme after pushing");
    bool& noDelete = flags.boolean("nodelete", false, "keep files in the store that are not in the folder");
    bool& dryRun = flags.boolean("dry-run", false, "show what would change, change nothing");
    Multi only;
    flags.multi("only", only, "push only paths matching this glob (repeatable)");
    flags.parse(args);

    themeCtx ctx = openTheme(common.store, common.path);
    Scan scanned = scan(ctx.dir);
    warnSkipped(scanned.Skipped, io.err);
    if (isNew) return pushNew(ctx, scanned, publish, dryRun, io);

    std::string id = ctx.themeID(themeFlag);
    ThemeAnswer theme = ctx.client->Theme(id);
    if (!theme.Theme.Editable)
        throw Error(quote(theme.Theme.Name) + " is read-only in this store (licence: " + theme.Theme.License +
                    ") - buy it, or work in a development store");

    pushPlan plan = diff(scanned, theme.Files, only.values, !noDelete);
    if (!plan.empty()) {
        if (dryRun) {
            plan.print(io.out);
            return;
        }
        apply(*ctx.client, id, plan, true, io);
    } else {
        io.out << quote(theme.Theme.Name) << " is up to date.\n";
    }
    ctx.remember(id);
    if (publish) {
        ctx.client->Publish(id);
        io.out << "Published " << quote(theme.Theme.Name) << ".\n";
    }
    io.out << "Preview: " << theme.Theme.PreviewURL << "\n";
}

}  // namespace mw
