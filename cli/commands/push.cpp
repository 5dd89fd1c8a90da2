#include "commands/push.h"

#include <optional>
#include <ostream>

#include "commands/theme_context.h"
#include "files/contract.h"
#include "files/ignore.h"
#include "files/scan.h"
#include "files/zip.h"
#include "platform/error.h"
#include "platform/fs.h"
#include "platform/interrupt.h"
#include "platform/text.h"
#include "sync/apply.h"
#include "sync/conflicts.h"
#include "sync/plan.h"
#include "sync/report.h"
#include "sync/state.h"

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
    flags.boolean(force, "force", false, "overwrite files changed in the store since the last sync");
}

void cmdPush(const Args& args, Runtime& rt) { runPush(parseOptions<PushOptions>("theme push", args, rt), rt); }

namespace {

void pushNew(themeCtx& ctx, const Scan& scanned, const PushOptions& options, Console& io, Progress& progress,
             const Environment& env) {
    if (!scanned.Files.count("theme.json"))
        throw Error("no theme.json in this folder - run `merrowick theme init` first");
    if (options.dryRun) {
        io.out << "Would upload " << scanned.Files.size() << " files as a new theme.\n";
        return;
    }
    // The archive goes to a file that disappears with the process, however it ends: an
    // interrupted push leaves no copy of the theme behind.
    auto archive = std::make_shared<ScratchFile>();
    int64_t input = 0;
    for (const auto& [path, file] : scanned.Files) input += file.Size;
    progress.begin("Packing", input, Progress::Unit::Bytes);
    buildZip(
        scanned, [&](const char* data, size_t n) { archive->write(data, n); },
        [&progress](const LocalFile& f) { progress.add(f.Size); });
    progress.end();
    progress.begin("Uploading", archive->size(), Progress::Unit::Bytes);
    CreateAnswer created =
        ctx.client->CreateFromArchive(archive, [&progress](int64_t sent) { progress.reach(sent); });
    progress.end();
    for (const std::string& path : created.Skipped) io.out << "  skipped by the store: " << printable(path) << "\n";
    // The new theme holds the folder's files, but for those the store skipped.
    Checksums sent = checksumsOf(scanned);
    for (const std::string& path : created.Skipped) sent.erase(path);
    SyncState(env, ctx.dir, ctx.client->base(), created.Theme.ID).save(sent);
    ctx.remember(created.Theme.ID);
    io.out << "Created " << quote(created.Theme.Name) << " (" << printable(created.Theme.ID)
           << ") as a draft. This folder now pushes to it.\n";
    if (options.publish) {
        ctx.client->Publish(created.Theme.ID);
        io.out << "Published " << quote(created.Theme.Name) << ".\n";
    }
    io.out << "Preview: " << printable(created.Theme.PreviewURL) << "\n";
}

// The dry run's listing: the plan, the changes held back, the counts.
void printPlan(const pushPlan& plan, const std::vector<Conflict>& conflicts, std::ostream& out) {
    if (conflicts.empty()) return plan.print(out);
    for (const LocalFile& f : plan.uploads) writeChange(out, Change::Upload, f.Path);
    for (const std::string& p : plan.deletes) writeChange(out, Change::Delete, p);
    for (const Conflict& c : conflicts) writeChange(out, Change::Conflict, c.path + " (" + c.reason() + ")");
    out << plan.uploads.size() << " to upload, " << plan.deletes.size() << " to delete, " << conflicts.size()
        << " held back.\n";
}

}  // namespace

void runPush(const PushOptions& options, Runtime& rt) {
    Console& io = rt.io;
    themeCtx ctx = openTheme(rt, options.store, options.path);
    Scan scanned = scanKept(rt.env, ctx.dir);
    warnSkipped(scanned.Skipped, io.err);
    if (options.isNew) return pushNew(ctx, scanned, options, io, rt.progress, rt.env);
    // Every store file would be deleted: a mistyped --path or the wrong folder. A partial
    // folder pushed with --only has no manifest to show.
    if (options.only.values.empty() && !scanned.Files.count("theme.json"))
        throw Error("no theme.json in this folder - is --path the theme folder?");

    std::string id = ctx.themeID(options.theme);
    ThemeAnswer theme = ctx.client->Theme(id);
    requireEditable(theme.Theme, ReadOnlyHint::BuyOrDevelop);

    pushPlan plan = diff(scanned, theme.Files, options.only.values,
                         options.noDelete ? Deletions::Kept : Deletions::Allowed);
    SyncState state(rt.env, ctx.dir, ctx.client->base(), id);
    std::optional<Agreed> agreed = state.load();
    std::vector<Conflict> conflicts;
    if (agreed && !options.force) conflicts = holdPushConflicts(plan, theme.Files, *agreed, options.only.values);
    if (options.dryRun && !(plan.empty() && conflicts.empty())) return printPlan(plan, conflicts, io.out);
    if (!conflicts.empty()) {
        for (const Conflict& c : conflicts) io.err << printable(c.path) << ": " << c.reason() << "\n";
        throw Error("nothing pushed - take the store's changes with `merrowick theme pull`, or overwrite them with --force");
    }

    // What the store holds as the changes go through, for the record of what both sides agree on.
    Checksums store = checksumsOf(theme.Files);
    // A first record comes only from a whole push that went through; an existing one learns
    // every change that went through, also when others were refused.
    enum class Outcome { Whole, Partial };
    auto record = [&](Outcome outcome) {
        if (options.dryRun || (!agreed && (outcome == Outcome::Partial || !options.only.values.empty()))) return;
        Agreed next = agreed.value_or(Agreed{});
        agree(next, checksumsOf(scanned), store,
              [&](const std::string& path) { return matchesOnly(path, options.only.values); });
        state.save(next);
    };
    if (!plan.empty()) {
        CatchInterrupts stoppable;
        try {
            apply(*ctx.client, id, plan, options.jobs.count(), Report::EachChange, io, rt.progress,
                  [&](const ChangeOutcome& c) {
                      if (c.upload)
                          store[c.path] = c.upload->Checksum;
                      else
                          store.erase(c.path);
                  });
        } catch (...) {
            record(Outcome::Partial);  // refused or stopped: what went through is agreed
            throw;
        }
    } else {
        io.out << quote(theme.Theme.Name) << " is up to date.\n";
    }
    record(Outcome::Whole);
    ctx.remember(id);
    if (options.publish) {
        ctx.client->Publish(id);
        io.out << "Published " << quote(theme.Theme.Name) << ".\n";
    }
    io.out << "Preview: " << printable(theme.Theme.PreviewURL) << "\n";
}

}  // namespace mw
