// The two computations the watch loop and the archive commands changed, beside the literal
// design they replaced, so both can be measured side by side in one run (bench/run-lean.sh):
//   lean_bench idle-literal DIR N     N watch passes that re-read and re-hash every file
//   lean_bench idle-cached DIR N      N watch passes with the hash cache (after one warm-up scan)
//   lean_bench archive-memory DIR     the archive built in memory, then copied into a request body
//   lean_bench archive-stream DIR F   the archive streamed into a file
// Prints CPU milliseconds per pass or the archive size; peak memory comes from /usr/bin/time.
#include <cstdio>
#include <ctime>
#include <string>

#include "files/scan.h"
#include "files/zip.h"
#include "platform/fs.h"

namespace {

double cpuMs() { return 1000.0 * double(std::clock()) / CLOCKS_PER_SEC; }

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: lean_bench idle-literal|idle-cached|archive-memory|archive-stream DIR [N|FILE]\n");
        return 2;
    }
    std::string mode = argv[1], dir = argv[2];
    if (mode == "idle-literal" || mode == "idle-cached") {
        int n = argc > 3 ? std::atoi(argv[3]) : 10;
        mw::HashCache cache;
        mw::HashCache* c = mode == "idle-cached" ? &cache : nullptr;
        if (c) mw::scan(dir, c);  // the start scan
        double start = cpuMs();
        size_t files = 0;
        for (int i = 0; i < n; ++i) files = mw::scan(dir, c).Files.size();
        std::printf("%s: %zu files, %.1f ms CPU per pass\n", mode.c_str(), files, (cpuMs() - start) / n);
        return 0;
    }
    mw::Scan s = mw::scan(dir);
    if (mode == "archive-memory") {
        std::string archive;
        mw::buildZip(s, [&](const char* d, size_t n) { archive.append(d, n); });
        std::string body = "--boundary\r\n" + archive + "\r\n--boundary--\r\n";
        std::printf("archive-memory: %zu bytes in memory, body %zu bytes\n", archive.size(), body.size());
        return 0;
    }
    if (mode == "archive-stream" && argc > 3) {
        long long size = 0;
        mw::writeFileAtomicStream(argv[3], mw::WriteOptions{}, [&](const mw::ByteSink& write) {
            mw::buildZip(s, [&](const char* d, size_t n) {
                write(d, n);
                size += (long long)n;
            });
        });
        std::printf("archive-stream: %lld bytes written\n", size);
        return 0;
    }
    std::fprintf(stderr, "unknown mode %s\n", mode.c_str());
    return 2;
}
