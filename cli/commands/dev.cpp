#include "commands/dev.h"

#include <optional>
#include <ostream>
#include <set>

#include "commands/theme_context.h"
#include "files/contract.h"
#include "files/scan.h"
#include "platform/error.h"
#include "platform/text.h"
#include "sync/apply.h"
#include "sync/conflicts.h"
#include "sync/outage.h"
#include "sync/report.h"
#include "sync/state.h"
#include "sync/watch.h"

namespace mw {

void DevOptions::declare(FlagSet& flags, const Environment& env) {
    commonFlags(flags, store, path);
    jobs.declare(flags, env);
    flags.text(theme, "theme", "", "theme id");
    flags.duration(interval, "interval", std::chrono::milliseconds(500), "how often to look for changes");
}

void cmdDev(const Args& args, Runtime& rt) { runDev(parseOptions<DevOptions>("theme dev", args, rt), rt); }

namespace {

// Everything the loop keeps between passes besides the watch unit's memory.
struct Session {
    themeCtx& ctx;
    std::string id;
    size_t jobs;
    Runtime& rt;
    HashCache cache;
    // What the store is believed to hold, and the record of what both sides agree on.
    Checksums store;
    SyncState state;
    Agreed agreed;
    Outage outage;
    // Files outside the contract that were already named on stderr.
    std::set<std::string> warned;

    // Records what both sides hold now for the paths a pass touched.
    void record(const Scan& folder, const pushPlan& plan) {
        std::set<std::string> touched;
        for (const LocalFile& f : plan.uploads) touched.insert(f.Path);
        touched.insert(plan.deletes.begin(), plan.deletes.end());
        agree(agreed, checksumsOf(folder), store, [&](const std::string& path) { return touched.count(path) > 0; });
        state.save(agreed);
    }
};

// One pass of the loop: rescan, send what changed, one stamped line per change on stdout. While
// the store does not answer, the changes wait for the outage's next try.
void watchPass(Watch& watch, Session& s) {
    Runtime& rt = s.rt;
    if (!s.outage.mayTry(rt.clock.now())) return;
    Scan next;
    try {
        next = scan(s.ctx.dir, &s.cache);
    } catch (const std::exception&) {
        return;  // the folder may be gone for a moment (a checkout); try again next pass
    }
    std::vector<std::string> fresh;
    for (const std::string& path : next.Skipped)
        if (s.warned.insert(path).second) fresh.push_back(path);
    warnSkipped(fresh, rt.io.err);

    Scan folder = next;
    std::ostream& out = rt.io.out;
    std::string unreachable;  // why the store did not answer, when it did not
    pushPlan sent = watch.pass(std::move(next), [&](const pushPlan& plan) {
        std::string stamp = rt.clock.timeOfDay();
        Watch::Sent result;
        carryOut(*s.ctx.client, s.id, plan, s.jobs, [&](const ChangeOutcome& c) {
            if (c.error && unanswered(c.error)) {
                if (unreachable.empty()) unreachable = unansweredReason(c.error);
                if (c.upload)
                    result.unsentUploads.push_back(*c.upload);
                else
                    result.unsentDeletes.push_back(c.path);
                return;
            }
            if (c.error) {
                writeChange(out, Change::Refused, describe(c.path, c.error), stamp);
                if (c.upload) result.refused.push_back(*c.upload);
            } else {
                writeChange(out, c.upload ? Change::Uploaded : Change::Deleted, c.path, stamp);
                if (c.upload)
                    s.store[c.path] = c.upload->Checksum;
                else
                    s.store.erase(c.path);
            }
            out.flush();
        });
        if (!unreachable.empty() && s.outage.failed(rt.clock.now()))
            out << stamp << "  ! store unreachable: " << printableMessage(unreachable) << " - will retry\n";
        else if (unreachable.empty() && s.outage.answered())
            out << stamp << "  store reachable again\n";
        out.flush();
        return result;
    });
    if (!sent.empty()) s.record(folder, sent);
}

}  // namespace

void runDev(const DevOptions& options, Runtime& rt) {
    themeCtx ctx = openTheme(rt, options.store, options.path);
    std::string id = ctx.themeID(options.theme);
    ThemeAnswer theme = ctx.client->Theme(id);
    requireEditable(theme.Theme, ReadOnlyHint::None);
    if (theme.Theme.Role == "published")
        rt.io.err << "Warning: " << quote(theme.Theme.Name)
                  << " is the LIVE theme - every save is visible to customers. Use a draft: merrowick theme push --new\n"
                  << std::flush;

    Session s{ctx, id, options.jobs.count(), rt, {}, checksumsOf(theme.Files),
              SyncState(rt.env, ctx.dir, ctx.client->base(), id), {}, {}, {}};
    Scan start = scan(ctx.dir, &s.cache);
    warnSkipped(start.Skipped, rt.io.err);
    s.warned.insert(start.Skipped.begin(), start.Skipped.end());
    Watch watch(start.Files);

    // From here on nothing stops the command: refusals are reported and the loop goes on.
    pushPlan plan = diff(start, theme.Files, {}, Deletions::Kept);
    // A file the store changed since the last sync is not overwritten at the start; the start scan
    // holds it, so it goes when it is saved again (that is the developer's decision).
    std::optional<Agreed> agreed = s.state.load();
    if (agreed) {
        s.agreed = *agreed;
        for (const Conflict& c : holdPushConflicts(plan, theme.Files, *agreed, {}))
            rt.io.err << printable(c.path) << ": " << c.reason() << " - sent when you save it again\n";
    }
    if (!plan.empty()) {
        rt.io.out << "Syncing " << plan.uploads.size() << " changed files first\xE2\x80\xA6\n" << std::flush;
        try {
            apply(*ctx.client, id, plan, s.jobs, Report::SummaryOnly, rt.io, rt.progress,
                  [&](const ChangeOutcome& c) { s.store[c.path] = c.upload->Checksum; });
        } catch (const std::exception&) {
            // The refusals are on stderr already; the start scan holds those files, so they are
            // sent again only when they change.
        }
    }
    agree(s.agreed, checksumsOf(start), s.store, [](const std::string&) { return true; });
    s.state.save(s.agreed);
    ctx.remember(id);
    rt.io.out << "Watching " << ctx.dir << " \xE2\x86\x92 " << quote(theme.Theme.Name)
              << "\nPreview: " << printable(theme.Theme.PreviewURL) << "\nPress Ctrl+C to stop.\n"
              << std::flush;

    for (;;) {
        rt.clock.sleepFor(options.interval);
        watchPass(watch, s);
    }
}

}  // namespace mw
