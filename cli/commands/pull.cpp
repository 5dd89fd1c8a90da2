#include "commands/pull.h"

#include <optional>
#include <ostream>

#include "commands/theme_context.h"
#include "files/scan.h"
#include "platform/fs.h"
#include "platform/text.h"
#include "sync/fetch.h"
#include "sync/plan.h"

namespace mw {

void PullOptions::declare(FlagSet& flags, const Environment& env) {
    commonFlags(flags, store, path);
    jobs.declare(flags, env);
    flags.text(theme, "theme", "", "theme id");
    flags.multi(only, "only", "pull only paths matching this glob (repeatable)");
}

void cmdPull(const Args& args, Runtime& rt) { runPull(parseOptions<PullOptions>("theme pull", args, rt), rt); }

void runPull(const PullOptions& options, Runtime& rt) {
    themeCtx ctx = openTheme(rt, options.store, options.path);
    std::string id = ctx.themeID(options.theme);
    ThemeAnswer theme = ctx.client->Theme(id);
    Scan local = scan(ctx.dir);
    // Temporary files of a pull that was stopped before it could tidy up.
    for (const std::string& t : local.Temporaries) removeIfStale(t);

    pullPlan plan = diffPull(local, theme.Files, options.only.values);
    if (plan.downloads.size() > size_t(rt.progress.rows()))
        rt.progress.begin("Pulling", int64_t(plan.downloads.size()), Progress::Unit::Files);
    // The first failure in list order ends the pull.
    size_t written = 0;
    std::optional<size_t> firstFailure;
    std::exception_ptr failure;
    fetch(*ctx.client, id, ctx.dir, plan, options.jobs.count(), [&](const FetchOutcome& o) {
        rt.progress.add(1);
        size_t index = size_t(o.fetch - plan.downloads.data());
        if (o.result == FetchOutcome::Result::Written) ++written;
        if (o.error && (!firstFailure || index < *firstFailure)) {
            firstFailure = index;
            failure = o.error;
        }
    });
    rt.progress.end();
    if (failure) std::rethrow_exception(failure);

    ctx.remember(id);
    rt.io.out << "Pulled " << quote(theme.Theme.Name) << ": " << written << " files changed, "
              << theme.Files.size() - written << " up to date.\n";
}

}  // namespace mw
