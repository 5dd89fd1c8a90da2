// The theme folder unit against its peers, on one generated theme and a warm page cache:
//   scan                  vs  openssl dgst -sha256 (and sha256sum) over the same files
//   buildZip to a file    vs  Info-ZIP zip -q -r -5 -X over the same folder
//   idle cached scan      vs  a bare walk that only lists folders and stats files
// Usage: files_bench [benchmark flags] THEME_DIR WORK_DIR (a folder for the archives and the
// file list). bench/run-files.sh builds the theme and prints the ratios.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <iostream>

#include "files/scan.h"
#include "files/zip.h"
#include "platform/error.h"
#include "platform/fs.h"

namespace {

std::string themeDir;
std::string workDir;
int64_t themeBytes = 0;

void shell(benchmark::State& state, const std::string& command) {
    if (std::system(command.c_str()) != 0) state.SkipWithError(("failed: " + command).c_str());
}

void setBytes(benchmark::State& state) { state.SetBytesProcessed(state.iterations() * themeBytes); }

void BM_Scan(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(mw::scan(themeDir));
    setBytes(state);
}

// Every file of the scan, NUL-separated, for xargs: the peers hash exactly what scan hashes.
void hashWith(benchmark::State& state, const std::string& tool) {
    for (auto _ : state) shell(state, "cd " + themeDir + " && xargs -0 " + tool + " < " + workDir + "/files.lst > /dev/null");
    setBytes(state);
}
void BM_OpensslDgst(benchmark::State& state) { hashWith(state, "openssl dgst -sha256"); }
void BM_Sha256sum(benchmark::State& state) { hashWith(state, "sha256sum"); }

void BM_BuildZip(benchmark::State& state) {
    mw::Scan scan = mw::scan(themeDir);
    for (auto _ : state) {
        mw::TempFile out(workDir, "ours-*.zip");
        mw::buildZip(scan, [&](const char* p, size_t n) { out.write(p, n); });
        out.close();
    }
    setBytes(state);
}

void BM_InfoZip(benchmark::State& state) {
    std::string archive = workDir + "/infozip.zip";
    for (auto _ : state) {
        mw::removeFileQuiet(archive);  // zip would otherwise update the old archive
        shell(state, "cd " + themeDir + " && zip -q -r -5 -X " + archive + " .");
    }
    mw::removeFileQuiet(archive);
    setBytes(state);
}

void BM_CachedScanIdle(benchmark::State& state) {
    mw::HashCache cache;
    mw::scan(themeDir, &cache);
    for (auto _ : state) benchmark::DoNotOptimize(mw::scan(themeDir, &cache));
}

// The least a poll can do: list every folder and stat every file.
void statWalk(const std::string& dir, int64_t& files) {
    for (const mw::DirEntry& e : mw::listDir(dir)) {
        std::string path = mw::joinPath(dir, e.name);
        if (e.isDir) {
            statWalk(path, files);
        } else {
            benchmark::DoNotOptimize(mw::statPath(path));
            ++files;
        }
    }
}
void BM_StatWalk(benchmark::State& state) {
    for (auto _ : state) {
        int64_t files = 0;
        statWalk(themeDir, files);
        benchmark::DoNotOptimize(files);
    }
}

}  // namespace

BENCHMARK(BM_Scan)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);
BENCHMARK(BM_OpensslDgst)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);
BENCHMARK(BM_Sha256sum)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);
BENCHMARK(BM_BuildZip)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_InfoZip)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_CachedScanIdle)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK(BM_StatWalk)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (argc != 3) {
        std::cerr << "usage: files_bench [benchmark flags] THEME_DIR WORK_DIR\n";
        return 2;
    }
    themeDir = mw::absolutePath(argv[1]);
    workDir = mw::absolutePath(argv[2]);
    try {
        mw::makeDirs(workDir, 0755);
        mw::Scan scan = mw::scan(themeDir);  // also warms the page cache
        std::ofstream list(workDir + "/files.lst", std::ios::binary);
        for (const auto& [path, file] : scan.Files) {
            list << path << '\0';
            themeBytes += file.Size;
        }
        std::cerr << "theme: " << scan.Files.size() << " files, " << themeBytes / 1e6 << " MB\n";
    } catch (const mw::Error& e) {
        std::cerr << "files_bench: " << e.what() << "\n";
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    mw::removeFileQuiet(workDir + "/files.lst");
    return 0;
}
