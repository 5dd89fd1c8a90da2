#include "commands/dev.h"

#include <optional>
#include <ostream>
#include <set>

#include "api/client.h"
#include "commands/theme_context.h"
#include "files/contract.h"
#include "files/scan.h"
#include "live/live_preview.h"
#include "platform/duration.h"
#include "platform/error.h"
#include "platform/text.h"
#include "sync/apply.h"
#include "sync/conflicts.h"
#include "sync/outage.h"
#include "sync/report.h"
#include "sync/state.h"
#include "sync/watch_loop.h"

namespace mw {

void DevOptions::declare(FlagSet& flags, const Environment& env) {
    commonFlags(flags, store, path);
    jobs.declare(flags, env);
    flags.text(theme, "theme", "", "theme id");
    flags.duration(interval, "interval", std::chrono::milliseconds(500), "how often to look for changes");
    flags.boolean(live, "live", false, "serve a preview on 127.0.0.1 that reloads as you save");
    flags.integer(port, "port", kDefaultLivePort, "port of the live preview");
    flags.boolean(open, "open", false, "open the preview in the browser");
}

void DevOptions::validate() const {
    jobs.validate();
    if (port.value < 1 || port.value > 65535)
        throw Error("--port must be a whole number from 1 to 65535, not " + std::to_string(port.value));
}

void cmdDev(const Args& args, Runtime& rt) { runDev(parseOptions<DevOptions>("theme dev", args, rt), rt); }

namespace {

bool notFound(const std::exception_ptr& error) {
    std::optional<APIError> api = findError<APIError>(error);
    return api && api->Status == 404;
}

// What the passes share besides the loop: the store as the tool believes it, and the record of
// what both sides agree on.
struct Session {
    themeCtx& ctx;
    std::string id;
    size_t jobs;
    Runtime& rt;
    Checksums store;
    SyncState state;
    Agreed agreed;
    LivePreview* live = nullptr;
    // Deletions that got no answer: the store may have carried them out all the same, and then
    // says, when one is sent again, that the file is not there.
    std::set<std::string> unansweredDeletes;

    // Carries out one pass's plan: one stamped line per change on stdout; what got no answer
    // is handed back to be sent again, without a line of its own.
    WatchLoop::Result send(const pushPlan& plan) {
        std::ostream& out = rt.io.out;
        std::string stamp = rt.clock.timeOfDay();
        WatchLoop::Result result;
        PassOutcome pass;
        carryOut(*ctx.client, id, plan, jobs, [&](const ChangeOutcome& c) {
            if (c.error && unanswered(c.error)) {
                if (result.unreachable.empty()) result.unreachable = unansweredReason(c.error);
                if (c.upload)
                    result.sent.unsentUploads.push_back(*c.upload);
                else {
                    result.sent.unsentDeletes.push_back(c.path);
                    unansweredDeletes.insert(c.path);
                }
                return;
            }
            bool goneAlready = !c.upload && c.error && unansweredDeletes.count(c.path) && notFound(c.error);
            if (!c.upload) unansweredDeletes.erase(c.path);
            if (c.error && !goneAlready) {
                std::string refusal = describe(c.path, c.error);
                writeChange(out, Change::Refused, refusal, stamp);
                if (c.upload) result.sent.refused.push_back(*c.upload);
                pass.refused.emplace_back(c.path, refusal.substr(c.path.size() + 2));
            } else {
                writeChange(out, c.upload ? Change::Uploaded : Change::Deleted, c.path, stamp);
                pass.accepted.push_back(c.path);
                if (c.upload)
                    store[c.path] = c.upload->Checksum;
                else
                    store.erase(c.path);
            }
            out.flush();
        });
        record(plan);
        if (live) live->afterPass(pass);
        return result;
    }

    // Records what both sides hold now for the paths a pass touched.
    void record(const pushPlan& plan) {
        Checksums folder;
        std::set<std::string> touched(plan.deletes.begin(), plan.deletes.end());
        for (const LocalFile& f : plan.uploads) {
            folder[f.Path] = f.Checksum;
            touched.insert(f.Path);
        }
        agree(agreed, folder, store, [&](const std::string& path) { return touched.count(path) > 0; });
        state.save(agreed);
    }
};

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

    // The live preview takes its port before anything is sent: a port in use ends the command
    // while the store is as it was.
    std::unique_ptr<LivePreview> live;
    if (options.live)
        live = std::make_unique<LivePreview>(theme.Theme.PreviewURL, options.port.value,
                                             options.port.source == Source::Words, rt.transport);

    // The watcher comes before the start scan, so that nothing saved from then on is missed.
    std::unique_ptr<FolderWatcher> watcher;
    std::string why;
    if (rt.watchFolder) watcher = rt.watchFolder(ctx.dir, why);
    HashCache cache;
    Scan start = scanKept(rt.env, ctx.dir, &cache);
    if (rt.watchFolder && !watcher)
        rt.io.err << "Note: no file events here (" << why << ") - looking for changes every "
                  << formatDuration(options.interval) << "\n"
                  << std::flush;
    warnSkipped(start.Skipped, rt.io.err);

    Session s{ctx, id, options.jobs.count(), rt, checksumsOf(theme.Files),
              SyncState(rt.env, ctx.dir, ctx.client->base(), id), {}, live.get(), {}};
    // From here on nothing stops the command: refusals are reported and the loop goes on.
    pushPlan plan = diff(start, theme.Files, {}, Deletions::Kept);
    // A file the store changed since the last sync is not overwritten at the start; the start scan
    // holds it, so it goes when it is saved again (that is the developer's decision).
    if (std::optional<Agreed> agreed = s.state.load()) {
        s.agreed = *agreed;
        for (const Conflict& c : holdPushConflicts(plan, theme.Files, *agreed, {}))
            rt.io.err << printable(c.path) << ": " << c.reason() << " - sent when you save it again\n";
    }
    // What the store refused at the start, for the live preview's pages to show until it takes them.
    PassOutcome startRefusals;
    if (!plan.empty()) {
        rt.io.out << "Syncing " << plan.uploads.size() << " changed files first\xE2\x80\xA6\n" << std::flush;
        try {
            apply(
                *ctx.client, id, plan, s.jobs, Report::SummaryOnly, rt.io, rt.progress,
                [&](const ChangeOutcome& c) { s.store[c.path] = c.upload->Checksum; },
                [&](const ChangeOutcome& c, const std::string& text) {
                    if (c.upload && !unanswered(c.error))
                        startRefusals.refused.emplace_back(c.path, text.substr(c.path.size() + 2));
                });
        } catch (const std::exception&) {
            // The refusals are on stderr already; the start scan holds those files, so they are
            // sent again only when they change.
        }
    }
    if (live) live->afterPass(startRefusals);
    agree(s.agreed, checksumsOf(start), s.store, [](const std::string&) { return true; });
    s.state.save(s.agreed);
    ctx.remember(id);
    rt.io.out << "Watching " << ctx.dir << " \xE2\x86\x92 " << quote(theme.Theme.Name)
              << "\nPreview: " << printable(theme.Theme.PreviewURL) << "\n";
    if (live) rt.io.out << "Live preview: " << live->address() << "\n";
    rt.io.out << "Press Ctrl+C to stop.\n" << std::flush;
    if (options.open) rt.startBrowser(live ? live->address() : theme.Theme.PreviewURL);

    std::ostream& out = rt.io.out;
    WatchLoop::Hooks hooks;
    hooks.send = [&s](const pushPlan& p) { return s.send(p); };
    hooks.skipped = [&rt](const std::vector<std::string>& paths) { warnSkipped(paths, rt.io.err); };
    hooks.unreachable = [&](const std::string& reason) {
        out << rt.clock.timeOfDay() << "  ! store unreachable: " << printableMessage(reason) << " - will retry\n"
            << std::flush;
    };
    hooks.reachable = [&] { out << rt.clock.timeOfDay() << "  store reachable again\n" << std::flush; };
    WatchLoop(ctx.dir, std::move(start), std::move(cache), rt.clock, std::move(watcher), options.interval,
              std::move(hooks))
        .run();
}

}  // namespace mw
