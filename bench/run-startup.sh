#!/usr/bin/env bash
# Start-up: `merrowick version` (a Release build in build-bench/) beside `true`, the cost of
# starting any program, and `curl --version`, a small C program on libcurl, with hyperfine: many
# runs of each, taken in turns, medians. Also lists the libraries the program needs at start
# (ldd). Other builds of the tool given after the number of runs are measured in the same run,
# for a before and after (copy the program aside before changing it).
# Usage: bench/run-startup.sh [RUNS [OTHER_MERROWICK...]]   (default 1000 runs)
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-1000}
shift || true
command -v hyperfine >/dev/null || { echo "hyperfine is not installed (scripts/setup installs it)" >&2; exit 1; }
. bench/common.sh
bench_build merrowick
tool=$out/merrowick

echo "$tool needs: $(ldd "$tool" | awk '$1 !~ /^(linux-vdso|\/)/ { print $1 }' | tr '\n' ' ')"
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg), $(nproc) cores"
commands=(-n true true -n "merrowick version" "$tool version")
for other in "$@"; do commands+=(-n "$other version" "$other version"); done
commands+=(-n "curl --version" "curl --version")
# -N: no shell in between; the warm-up puts every program in the page cache. hyperfine's notes
# on outliers (there are some on any shared machine) stay in its log unless it fails.
hyperfine -N --warmup 50 --runs "$runs" --style none --export-json "$out/startup.json" "${commands[@]}" \
  >"$out/startup.log" 2>&1 || { cat "$out/startup.log" >&2; exit 1; }

python3 - "$out/startup.json" <<'PY'
import json, sys

results = json.load(open(sys.argv[1]))["results"]
true_median = results[0]["median"]
ms = lambda s: f"{s * 1000:.2f} ms"
print("| command | median | min | above `true` (median) | user + system (mean) |")
print("|---|---|---|---|---|")
for r in results:
    cpu = r["user"] + r["system"]  # hyperfine keeps their means
    print(f"| `{r['command']}` | {ms(r['median'])} | {ms(r['min'])} | {ms(r['median'] - true_median)} | {ms(cpu)} |")
PY
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
