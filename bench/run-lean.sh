#!/usr/bin/env bash
# Before and after, in one run: an idle watch pass that re-hashes every file (the literal design)
# beside one that trusts the hash cache, and the archive held in memory and copied into the
# request body beside the archive streamed to disk (peak memory from /usr/bin/time).
# Usage: bench/run-lean.sh [small|medium|large]   (default large)
set -euo pipefail
cd "$(dirname "$0")/.."
size=${1:-large}
. bench/common.sh
bench_build lean_bench
bench_theme "$size"
bin=$out/bench/lean_bench
rss() { /usr/bin/time -f "%M" "$@" 2>&1 >/dev/null | tail -1; }
echo "theme: $(find "$theme" -type f | wc -l) files, $(du -sm "$theme" | cut -f1) MB ($size)"
"$bin" idle-literal "$theme" 3
"$bin" idle-cached "$theme" 30
echo "archive-memory: peak $(( $(rss "$bin" archive-memory "$theme") / 1024 )) MB"
echo "archive-stream: peak $(( $(rss "$bin" archive-stream "$theme" "$out/lean.zip") / 1024 )) MB"
rm -f "$out/lean.zip"
