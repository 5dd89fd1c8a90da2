#include "commands/check.h"

#include <algorithm>
#include <map>
#include <ostream>
#include <vector>

#include "commands/theme_context.h"
#include "files/contract.h"
#include "files/scan.h"
#include "platform/error.h"
#include "platform/fs.h"
#include "platform/json.h"
#include "platform/text.h"

namespace mw {

void CheckOptions::declare(FlagSet& flags, const Environment&) {
    commonFlags(flags, store, path);
    flags.boolean(strict, "strict", false, "fail on warnings too (for CI)");
    flags.boolean(json, "json", false, "print JSON instead of text");
}

namespace {

// The summary's counts beside the findings, so that a build step need not count levels itself.
std::string findingsJson(size_t files, size_t errors, size_t warnings, const std::vector<Problem>& findings) {
    JsonWriter w(JsonWriter::Layout::Indented);
    w.beginObject().key("files").integer(int64_t(files)).key("errors").integer(int64_t(errors));
    w.key("warnings").integer(int64_t(warnings)).key("findings").beginArray();
    for (const Problem& p : findings) {
        w.beginObject().key("path").string(p.Path).key("level").string(p.Level);
        w.key("message").string(p.Message).endObject();
    }
    w.endArray().endObject();
    return w.take() + "\n";
}

// When the files that go as text add up to more than limit, names the largest three on err
// before the request goes: the store's refusal, after a long upload, names none of them.
void warnLargeRequest(const Scan& scanned, int64_t limit, std::ostream& err) {
    int64_t total = 0;
    std::vector<const LocalFile*> texts;
    for (const auto& [path, file] : scanned.Files) {
        if (isBinary(path)) continue;
        total += file.Size;
        texts.push_back(&file);
    }
    if (total <= limit) return;
    size_t shown = std::min<size_t>(texts.size(), 3);
    std::partial_sort(texts.begin(), texts.begin() + ptrdiff_t(shown), texts.end(),
                      [](const LocalFile* a, const LocalFile* b) {
                          return a->Size != b->Size ? a->Size > b->Size : a->Path < b->Path;
                      });
    err << "Warning: theme check is about to send " << bytesText(double(total)) << " of files as text; the largest:\n";
    for (size_t i = 0; i < shown; ++i)
        err << "  " << printable(texts[i]->Path) << "  " << bytesText(double(texts[i]->Size)) << "\n";
    err << "Add those the theme does not need to .merrowickignore: a store may refuse a request this large.\n"
        << std::flush;
}

}  // namespace

void cmdCheck(const Args& args, Runtime& rt) { runCheck(parseOptions<CheckOptions>("theme check", args, rt), rt); }

void runCheck(const CheckOptions& options, Runtime& rt) {
    Console& io = rt.io;
    std::string dir = options.path.empty() ? "." : options.path;
    Scan scanned = scan(dir);
    warnLargeRequest(scanned, options.largeRequest, io.err);
    std::map<std::string, std::string> texts;
    std::map<std::string, int64_t> binaries;
    for (const auto& [path, file] : scanned.Files) {
        if (isBinary(path))
            binaries[path] = file.Size;
        else
            texts[path] = readFile(file.Abs);
    }
    std::vector<Problem> findings;
    for (const std::string& path : scanned.Skipped)
        findings.push_back({path, "error", "outside the theme file contract - it would not be uploaded"});

    // The store is needed only now, so a folder that does not read cleanly says so first.
    themeCtx ctx = openTheme(rt, options.store, dir);
    std::vector<Problem> found = ctx.client->Check(texts, binaries);
    findings.insert(findings.end(), found.begin(), found.end());

    // Errors first, then every other level; by path within each, in listed order for equal paths.
    std::stable_sort(findings.begin(), findings.end(), [](const Problem& a, const Problem& b) {
        bool ae = a.Level == "error", be = b.Level == "error";
        if (ae != be) return ae;
        return a.Path < b.Path;
    });
    size_t errors = 0, warnings = 0;
    for (const Problem& p : findings) (p.Level == "error" ? errors : warnings)++;
    if (options.json) {
        io.out << findingsJson(scanned.Files.size(), errors, warnings, findings);
    } else {
        for (const Problem& p : findings)
            io.out << (p.Level == "error" ? "error  " : "warning") << "  " << printable(p.Path) << ": "
                   << printableMessage(p.Message) << "\n";
        io.out << "\n" << scanned.Files.size() << " files checked: " << errors << " errors, " << warnings
               << " warnings.\n";
    }
    if (errors > 0 || (options.strict && warnings > 0)) throw ExitRequest{1};
}

}  // namespace mw
