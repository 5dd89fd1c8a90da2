#!/usr/bin/env bash
# Benchmarks the theme folder unit against its peers on a generated large theme (~5,000 files,
# ~200 MB) and prints the figures as ratios:
#   scan vs openssl dgst -sha256      goal: scan at >= 90% of openssl's throughput
#   buildZip vs zip -q -r -5 -X       goal: no slower
#   idle cached scan vs stat walk     what the watch loop's cache costs over the bare minimum
# Usage: bench/run-files.sh [size]    (small, medium or large; default large)
set -euo pipefail
cd "$(dirname "$0")/.."

size=${1:-large}
. bench/common.sh
bench_build files_bench
bench_theme "$size"

"$out/bench/files_bench" --benchmark_out="$out/files.json" --benchmark_out_format=json "$theme" "$out/work"

python3 - "$out/files.json" <<'PY'
import json, sys
runs = {b["name"].split("/")[0]: b for b in json.load(open(sys.argv[1]))["benchmarks"]}
ms = lambda name: runs[name]["real_time"]  # every benchmark reports milliseconds of real time
mbps = lambda name: runs[name]["bytes_per_second"] / 1e6
print()
print(f"scan              {mbps('BM_Scan'):8.0f} MB/s   openssl dgst {mbps('BM_OpensslDgst'):6.0f} MB/s"
      f"   sha256sum {mbps('BM_Sha256sum'):6.0f} MB/s")
print(f"  scan / openssl throughput:          {mbps('BM_Scan') / mbps('BM_OpensslDgst'):5.2f}   (goal >= 0.90)")
print(f"buildZip          {ms('BM_BuildZip'):8.0f} ms     zip -5 {ms('BM_InfoZip'):8.0f} ms")
print(f"  buildZip / zip time:                {ms('BM_BuildZip') / ms('BM_InfoZip'):5.2f}   (goal <= 1.00)")
print(f"idle cached scan  {ms('BM_CachedScanIdle'):8.1f} ms     stat walk {ms('BM_StatWalk'):5.1f} ms")
print(f"  idle cached scan / stat walk time:  {ms('BM_CachedScanIdle') / ms('BM_StatWalk'):5.2f}")
PY
