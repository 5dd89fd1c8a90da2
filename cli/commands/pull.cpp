/*
 * Brings a theme folder in step with the store's copy. The store's file list and the local scan
 * give a plan, the record of the last sync takes files changed on both sides out of it, and fetch
 * downloads the rest while its callbacks gather progress, checksums and the first failure. The
 * record is saved before a failure or an interruption is reported, so files already written are
 * not forgotten. The theme id is remembered only once all planned downloads went through.
 */
#include "commands/pull.h"

#include <optional>
#include <ostream>

#include "commands/theme_context.h"
#include "files/scan.h"
#include "platform/fs.h"
#include "platform/interrupt.h"
#include "platform/text.h"
#include "files/ignore.h"
#include "sync/conflicts.h"
#include "sync/apply.h"
#include "sync/fetch.h"
#include "sync/plan.h"
#include "sync/report.h"
#include "sync/state.h"

namespace mw {

void PullOptions::declare(FlagSet& flags, const Environment& env) {
    commonFlags(flags, store, path);
    jobs.declare(flags, env);
    flags.text(theme, "theme", "", "theme id");
    flags.multi(only, "only", "pull only paths matching this glob (repeatable)");
    flags.boolean(dryRun, "dry-run", false, "show what would change, change nothing");
    flags.boolean(force, "force", false, "overwrite files changed in the folder since the last sync");
}

void cmdPull(const Args& args, Runtime& rt) { runPull(parseOptions<PullOptions>("theme pull", args, rt), rt); }

namespace {

// The dry run's listing: each file a pull would write, the files it would hold back, the count.
void printPlan(const pullPlan& plan, const PullHold& hold, std::ostream& out) {
    for (const Fetch& f : plan.downloads) writeChange(out, Change::Download, f.remote.Path);
    for (const Conflict& c : hold.conflicts) writeChange(out, Change::Conflict, c.path + " (" + c.reason() + ")");
    out << plan.downloads.size() << " to download";
    if (!hold.conflicts.empty()) out << ", " << hold.conflicts.size() << " held back";
    out << ".\n";
}

}  // namespace

void runPull(const PullOptions& options, Runtime& rt) {
    themeCtx ctx = openTheme(rt, options.store, options.path);
    std::string id = ctx.themeID(options.theme);
    ThemeAnswer theme = ctx.client->Theme(id);
    Scan local = scanKept(rt.env, ctx.dir);

    pullPlan plan = diffPull(local, theme.Files, options.only.values);
    SyncState state(rt.env, ctx.dir, ctx.client->base(), id);
    std::optional<Agreed> agreed = state.load();
    PullHold hold;
    // Without a record nothing tells which side changed a file, so nothing is held back and files
    // that differ are overwritten, as they are with --force.
    if (agreed && !options.force) hold = holdPullConflicts(plan, local, *agreed);
    // Must return before the clean-up below, so that a dry run deletes, downloads and records
    // nothing.
    if (options.dryRun) return printPlan(plan, hold, rt.io.out);
    for (const Conflict& c : hold.conflicts) rt.io.err << printable(c.path) << ": " << c.reason() << "\n";

    // Temporary files of a pull that was stopped before it could tidy up.
    for (const std::string& t : local.Temporaries) removeIfStale(t);
    int64_t bytes = 0;
    for (const Fetch& f : plan.downloads) bytes += f.remote.Size;
    // At most one kind of progress is shown. If rows() is 20, a pull of 30 files counts files
    // whatever their size, and one of 5 files counts bytes, provided they exceed kLongTransfer.
    const bool inFiles = plan.downloads.size() > size_t(rt.progress.rows());
    const bool inBytes = !inFiles && bytes > kLongTransfer;
    if (inFiles) rt.progress.begin("Pulling", int64_t(plan.downloads.size()), Progress::Unit::Files);
    if (inBytes) rt.progress.begin("Pulling", bytes, Progress::Unit::Bytes);
    // The first failure in list order ends the pull.
    size_t written = 0, answered = 0;
    std::optional<size_t> firstFailure;
    std::exception_ptr failure;
    // Starts as the scan and takes over the checksum of each file written, so it matches the
    // folder even after a partial pull.
    Checksums folder = checksumsOf(local);
    CatchInterrupts stoppable;
    fetch(*ctx.client, id, ctx.dir, plan, options.jobs.count(), [&](const FetchOutcome& o) {
        if (inFiles) rt.progress.add(1);
        ++answered;
        // o.fetch points into plan.downloads, so the difference is its place in the list; the
        // vector must not change while fetch runs.
        size_t index = size_t(o.fetch - plan.downloads.data());
        if (o.result == FetchOutcome::Result::Written) {
            ++written;
            folder[o.fetch->remote.Path] = o.fetch->remote.Checksum;
        }
        // Outcomes can arrive out of order: if item 7 fails first and item 2 later, item 2's error
        // replaces the other.
        if (o.error && (!firstFailure || index < *firstFailure)) {
            firstFailure = index;
            failure = o.error;
        }
    }, [&](int64_t n) {
        if (inBytes) rt.progress.add(n);
    });
    rt.progress.end();
    // What both sides hold now. A first record comes only from a whole pull that went through;
    // an existing one learns every file written, also when a download failed or the user
    // stopped the pull.
    if (agreed || (options.only.values.empty() && !failure && answered == plan.downloads.size())) {
        Agreed next = agreed.value_or(Agreed{});
        agree(next, folder, checksumsOf(theme.Files),
              [&](const std::string& path) { return matchesOnly(path, options.only.values); });
        state.save(next);
    }
    // Comes before the count check: after a failure no new downloads start, so answers may be
    // short then too, and that is not an interruption.
    if (failure) std::rethrow_exception(failure);
    if (answered < plan.downloads.size()) {  // stopped by the user
        writeInterrupted(rt.io.err, Work::Pull, written, plan.downloads.size());
        throw ExitRequest{kInterruptedStatus};
    }

    ctx.remember(id);
    // Whatever was not written counts as up to date: 6 files in the store and 2 written give 4.
    rt.io.out << "Pulled " << quote(theme.Theme.Name) << ": " << written << " files changed, "
              << theme.Files.size() - written << " up to date.\n";
    if (!hold.conflicts.empty())
        throw Error(std::to_string(hold.conflicts.size()) +
                    " files changed both here and in the store were left as they are - "
                    "`merrowick theme pull --force` takes the store's");
}

}  // namespace mw
