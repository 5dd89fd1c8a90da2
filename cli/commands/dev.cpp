#include "commands/dev.h"

#include <ostream>

#include "sync/apply.h"
#include "commands/theme_context.h"
#include "sync/report.h"
#include "sync/watch.h"
#include "files/contract.h"
#include "files/scan.h"
#include "platform/error.h"
#include "platform/text.h"

namespace mw {

void DevOptions::declare(FlagSet& flags, const Environment& env) {
    commonFlags(flags, store, path);
    jobs.declare(flags, env);
    flags.text(theme, "theme", "", "theme id");
    flags.duration(interval, "interval", std::chrono::milliseconds(500), "how often to look for changes");
}

void cmdDev(const Args& args, Runtime& rt) { runDev(parseOptions<DevOptions>("theme dev", args, rt), rt); }

namespace {

// One pass of the loop: rescan, send what changed, one stamped line per change on stdout.
void watchPass(themeCtx& ctx, const std::string& id, Watch& watch, HashCache& cache, size_t jobs, Runtime& rt) {
    Scan next;
    try {
        next = scan(ctx.dir, &cache);
    } catch (const std::exception&) {
        return;  // the folder may be gone for a moment (a checkout); try again next pass
    }
    watch.pass(std::move(next), [&](const pushPlan& plan) {
        std::string stamp = rt.clock.timeOfDay();
        std::vector<LocalFile> refused;
        carryOut(*ctx.client, id, plan, jobs, [&](const ChangeOutcome& c) {
            if (c.error) {
                writeChange(rt.io.out, Change::Refused, describe(c.path, c.error), stamp);
                if (c.upload) refused.push_back(*c.upload);
            } else {
                writeChange(rt.io.out, c.upload ? Change::Uploaded : Change::Deleted, c.path, stamp);
            }
            rt.io.out.flush();
        });
        return refused;
    });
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

    HashCache cache;
    Scan start = scan(ctx.dir, &cache);
    warnSkipped(start.Skipped, rt.io.err);
    Watch watch(start.Files);

    // From here on nothing stops the command: refusals are reported and the loop goes on.
    pushPlan plan = diff(start, theme.Files, {}, Deletions::Kept);
    if (!plan.empty()) {
        rt.io.out << "Syncing " << plan.uploads.size() << " changed files first\xE2\x80\xA6\n" << std::flush;
        try {
            apply(*ctx.client, id, plan, options.jobs.count(), Report::SummaryOnly, rt.io, rt.progress);
        } catch (const std::exception&) {
            // The refusals are on stderr already; the start scan holds those files, so they are
            // sent again only when they change.
        }
    }
    ctx.remember(id);
    rt.io.out << "Watching " << ctx.dir << " \xE2\x86\x92 " << quote(theme.Theme.Name)
              << "\nPreview: " << printable(theme.Theme.PreviewURL) << "\nPress Ctrl+C to stop.\n"
              << std::flush;

    for (;;) {
        rt.clock.sleepFor(options.interval);
        watchPass(ctx, id, watch, cache, options.jobs.count(), rt);
    }
}

}  // namespace mw
