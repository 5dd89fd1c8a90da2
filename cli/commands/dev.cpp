#include <map>
#include <ostream>

#include "commands/commands.h"
#include "commands/plan.h"
#include "commands/theme_context.h"
#include "files/contract.h"
#include "files/scan.h"
#include "platform/error.h"
#include "platform/fs.h"
#include "platform/system.h"
#include "platform/text.h"

namespace mw {

namespace {

// What the loop keeps from one pass to the next.
struct WatchState {
    // The folder as of the last pass that changed something, refused uploads rolled back.
    std::map<std::string, LocalFile> snapshot;
    // Path -> checksum of content whose upload was refused; not retried until it changes.
    std::map<std::string, std::string> failed;
    // Checksums of unchanged files carried from pass to pass, so an idle pass costs a stat walk.
    HashCache cache;
};

void watchPass(themeCtx& ctx, const std::string& id, WatchState& state, Console& io) {
    Scan next;
    try {
        next = scan(ctx.dir, &state.cache);
    } catch (const std::exception&) {
        return;  // the folder may be gone for a moment (a checkout); try again next pass
    }

    std::vector<LocalFile> changed;
    std::vector<std::string> stillRefused;
    for (const auto& [path, file] : next.Files) {
        if (isDemo(path)) continue;
        auto refused = state.failed.find(path);
        if (refused != state.failed.end() && refused->second == file.Checksum) {
            stillRefused.push_back(path);
            continue;
        }
        auto before = state.snapshot.find(path);
        if (before == state.snapshot.end() || before->second.Checksum != file.Checksum) changed.push_back(file);
    }
    std::vector<std::string> removed;
    for (const auto& [path, file] : state.snapshot)
        if (!next.Files.count(path) && !requiredFiles.count(path) && !isDemo(path)) removed.push_back(path);
    for (auto it = state.failed.begin(); it != state.failed.end();) {
        auto now = next.Files.find(it->first);
        if (now == next.Files.end() || now->second.Checksum != it->second)
            it = state.failed.erase(it);
        else
            ++it;
    }
    if (changed.empty() && removed.empty()) return;

    // A refused file keeps the entry of the content the store is believed to hold (none for a
    // file it never took) for as long as the refused content stays; otherwise a later pass
    // would take the refused content as sent, and deleting a new file that never reached the
    // store would send a deletion.
    auto keepStoreEntry = [&](const std::string& path) {
        auto before = state.snapshot.find(path);
        if (before != state.snapshot.end())
            next.Files[path] = before->second;
        else
            next.Files.erase(path);
    };
    for (const std::string& path : stillRefused) keepStoreEntry(path);

    std::string stamp = localTimeOfDay();
    for (const LocalFile& f : changed) {
        try {
            ctx.client->Upload(id, f.Path, readFile(f.Abs));
            io.out << stamp << "  \xE2\x9C\x93 " << f.Path << "\n" << std::flush;
        } catch (const std::exception&) {
            io.out << stamp << "  ! " << describe(f.Path, std::current_exception()) << "\n" << std::flush;
            state.failed[f.Path] = f.Checksum;
            keepStoreEntry(f.Path);
        }
    }
    for (const std::string& path : removed) {
        try {
            ctx.client->Delete(id, path);
            io.out << stamp << "  \xE2\x9C\x97 " << path << "\n" << std::flush;
        } catch (const std::exception&) {
            io.out << stamp << "  ! " << describe(path, std::current_exception()) << "\n" << std::flush;
        }
    }
    state.snapshot = std::move(next.Files);
}

}  // namespace

void cmdDev(const Args& args, Console& io) {
    FlagSet flags("theme dev", io.err);
    CommonFlags common = commonFlags(flags);
    std::string& themeFlag = flags.text("theme", "", "theme id");
    Duration& interval = flags.duration("interval", std::chrono::milliseconds(500), "how often to look for changes");
    flags.parse(args);

    themeCtx ctx = openTheme(common.store, common.path);
    std::string id = ctx.themeID(themeFlag);
    ThemeAnswer theme = ctx.client->Theme(id);
    if (!theme.Theme.Editable)
        throw Error(quote(theme.Theme.Name) + " is read-only in this store (licence: " + theme.Theme.License + ")");
    if (theme.Theme.Role == "published")
        io.err << "Warning: " << quote(theme.Theme.Name)
               << " is the LIVE theme - every save is visible to customers. Use a draft: merrowick theme push --new\n"
               << std::flush;

    WatchState state;
    Scan start = scan(ctx.dir, &state.cache);
    warnSkipped(start.Skipped, io.err);

    // From here on nothing stops the command: refusals are reported and the loop goes on.
    pushPlan plan = diff(start, theme.Files, {}, false);
    if (!plan.empty()) {
        io.out << "Syncing " << plan.uploads.size() << " changed files first\xE2\x80\xA6\n" << std::flush;
        try {
            apply(*ctx.client, id, plan, false, io);
        } catch (const std::exception&) {
            // The refusals are on stderr already; the start scan holds those files, so they are
            // sent again only when they change.
        }
    }
    ctx.remember(id);
    io.out << "Watching " << ctx.dir << " \xE2\x86\x92 " << quote(theme.Theme.Name) << "\nPreview: " << theme.Theme.PreviewURL
           << "\nPress Ctrl+C to stop.\n"
           << std::flush;

    state.snapshot = std::move(start.Files);
    for (;;) {
        sleepFor(interval);
        watchPass(ctx, id, state, io);
    }
}

}  // namespace mw
