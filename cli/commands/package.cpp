#include "commands/package.h"

#include <ostream>
#include <string_view>

#include "files/contract.h"
#include "files/scan.h"
#include "files/zip.h"
#include "platform/error.h"
#include "platform/fs.h"
#include "platform/json.h"
#include "platform/text.h"

namespace mw {

void PackageOptions::declare(FlagSet& flags, const Environment&) {
    flags.text(path, "path", "", "theme folder");
    flags.text(out, "out", "", "ZIP file to write (default: <handle>-<version>.zip)");
}

void cmdPackage(const Args& args, Runtime& rt) {
    runPackage(parseOptions<PackageOptions>("theme package", args, rt), rt);
}

void runPackage(const PackageOptions& options, Runtime& rt) {
    Console& io = rt.io;
    std::string dir = options.path.empty() ? "." : options.path;
    Scan scanned = scan(dir);
    warnSkipped(scanned.Skipped, io.err);

    std::string manifest;
    try {
        manifest = readFile(joinPath(dir, "theme.json"));
    } catch (const std::exception&) {
        throw Error("no theme.json in this folder");
    }
    std::string handle, version;
    try {
        Json doc = parseJson(manifest);
        JsonRecord r(doc, "manifest");
        r.text("handle", handle);
        r.text("version", version);
    } catch (const JsonError&) {
        throw wrapError("theme.json", std::current_exception());
    }
    std::string name = options.out;
    if (name.empty()) {
        name = handle + "-" + version + ".zip";
        // The default name comes from the theme itself and stays in the current folder, under
        // exactly that name: the file system would cut it short at a NUL byte.
        if (name.find_first_of(std::string_view("/\\:\0", 4)) != std::string::npos)
            throw Error("theme.json: handle and version must not contain \"/\", \"\\\", \":\" or a NUL byte (" +
                        quote(name) + ")");
    }

    // Written beside the target and renamed into place: a failure never leaves a partial package,
    // and one that a stopped run left there goes once it is stale.
    removeStaleTemporaries(dirName(absolutePath(name)));
    int64_t size = 0, input = 0;
    for (const auto& [path, file] : scanned.Files) input += file.Size;
    rt.progress.begin("Packing", input, Progress::Unit::Bytes);
    writeFileAtomicStream(name, WriteOptions{}, [&](const ByteSink& write) {
        buildZip(
            scanned,
            [&](const char* data, size_t n) {
                write(data, n);
                size += int64_t(n);
            },
            [&](const LocalFile& f) { rt.progress.add(f.Size); });
    });
    rt.progress.end();
    io.out << "Wrote " << name << " (" << scanned.Files.size() << " files, " << size / 1024 << " KB).\n";
}

}  // namespace mw
