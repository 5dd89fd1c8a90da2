#include "commands/pull.h"

#include <memory>
#include <optional>
#include <ostream>
#include <vector>

#include "commands/theme_context.h"
#include "files/ignore.h"
#include "files/safe_path.h"
#include "files/scan.h"
#include "platform/error.h"
#include "platform/fs.h"
#include "platform/sha256.h"
#include "platform/text.h"

namespace mw {

void PullOptions::declare(FlagSet& flags, const Environment& env) {
    commonFlags(flags, store, path);
    jobs.declare(flags, env);
    flags.text(theme, "theme", "", "theme id");
    flags.multi(only, "only", "pull only paths matching this glob (repeatable)");
}

void cmdPull(const Args& args, Runtime& rt) { runPull(parseOptions<PullOptions>("theme pull", args, rt), rt); }

namespace {

// One file on its way from the store: written to a temporary file beside its target as it
// arrives and checksummed on the way; put in place only when it is whole and matches.
struct Download {
    const RemoteFile& remote;
    std::string target;
    std::unique_ptr<AtomicFile> file;  // made with the first bytes
    bool checked;                      // the store gives a checksum in the form the tool writes
    Sha256 hash;

    Download(const RemoteFile& r, std::string t)
        : remote(r), target(std::move(t)), checked(isChecksum(r.Checksum)) {}

    void write(const char* data, size_t n) {
        if (!file) {
            makeDirs(dirName(target), 0755);
            file = std::make_unique<AtomicFile>(target);
        }
        file->write(data, n);
        if (checked) hash.update(data, n);
    }

    // Puts the file in place, unless the store's checksum (when it gives one in the form the
    // tool writes) says the bytes are not the file's.
    void finish() {
        if (checked && hash.hex() != remote.Checksum)
            throw Error(remote.Path + ": the downloaded bytes do not match the store's checksum");
        write(nullptr, 0);
        file->commit();
    }

    static bool isChecksum(const std::string& s) {
        if (s.size() != 64) return false;
        for (char c : s)
            if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
        return true;
    }
};

}  // namespace

void runPull(const PullOptions& options, Runtime& rt) {
    themeCtx ctx = openTheme(rt, options.store, options.path);
    std::string id = ctx.themeID(options.theme);
    ThemeAnswer theme = ctx.client->Theme(id);
    Scan local = scan(ctx.dir);
    // Temporary files of a pull that was stopped before it could tidy up.
    for (const std::string& t : local.Temporaries) removeIfStale(t);

    std::vector<std::unique_ptr<Download>> downloads;
    OutsideGuard guard(ctx.dir);
    for (const RemoteFile& r : theme.Files) {
        if (!matchesOnly(r.Path, options.only.values)) continue;
        // A theme path from the store that could climb out of the folder is never written.
        std::optional<std::string> rel = safeRelativePath(r.Path);
        if (!rel) continue;
        auto have = local.Files.find(r.Path);
        if (have != local.Files.end() && have->second.Checksum == r.Checksum) continue;
        std::string target = joinPath(ctx.dir, *rel);
        // A folder of the theme may be a link to elsewhere; the store's files stay in the theme.
        if (guard.leadsOutside(target)) continue;
        downloads.push_back(std::make_unique<Download>(r, target));
    }

    // The first failure in list order ends the pull; none starts after a failure, and the
    // downloads under way by then are still put in place when they arrive whole.
    size_t written = 0;
    std::optional<size_t> firstFailure;
    std::exception_ptr failure;
    if (downloads.size() > size_t(rt.progress.rows()))
        rt.progress.begin("Pulling", int64_t(downloads.size()), Progress::Unit::Files);
    Calls calls(*ctx.client, options.jobs.count());
    for (size_t i = 0; i < downloads.size(); ++i) {
        Download& d = *downloads[i];
        calls.add(i, Client::downloadCall(id, d.remote.Path, [&d](const char* data, size_t n) { d.write(data, n); }));
    }
    while (std::optional<APIResult> r = calls.next()) {
        Download& d = *downloads[r->tag];
        rt.progress.add(1);
        std::exception_ptr error = r->error;
        if (!error) {
            try {
                d.finish();
                ++written;
            } catch (const std::exception&) {
                error = std::current_exception();
            }
        } else {
            error = std::make_exception_ptr(wrapError(d.remote.Path, error));
        }
        d.file.reset();  // a file not put in place leaves nothing behind
        if (error && (!firstFailure || r->tag < *firstFailure)) {
            firstFailure = r->tag;
            failure = error;
            calls.dropWaiting();
        }
    }
    rt.progress.end();
    if (failure) std::rethrow_exception(failure);

    ctx.remember(id);
    rt.io.out << "Pulled " << quote(theme.Theme.Name) << ": " << written << " files changed, "
              << theme.Files.size() - written << " up to date.\n";
}

}  // namespace mw
