#!/usr/bin/env bash
# Benchmarks the watch loop of `theme dev` against the local store program, on a generated theme:
#   save -> answer   SAVES saves (default 20) one to two seconds apart, each timed from the file
#                    closed to theme dev printing the store's answer   goal: median <= 30 ms, p95 <= 60 ms
#   idle CPU         CPU of theme dev over IDLE_SECS quiet seconds (default 60; with file events
#                    EVENTS_IDLE_SECS, default 180: the one whole rescan a minute falls once or
#                    twice into a single minute), per minute            goal: <= 50 ms a minute
#   burst            50 new files written at once: last one closed -> last one answered, and the
#                    number of passes (stamps) they went in
# Each with file events, and with the polling that a system without them falls back to (file
# events switched off with an LD_PRELOAD library) at the default --interval 500ms and at 100ms.
# With WINE_EXE=build-windows/merrowick.exe, the same with file events for the Windows program
# under Wine (its latency there is Wine's as much as the program's: informative only).
# At the end, a push --dry-run says whether the store holds what the folder holds.
# Usage: bench/run-watch.sh [small|medium|large]   (default large)
set -euo pipefail
cd "$(dirname "$0")/.."

size=${1:-large}
. bench/common.sh
bench_build merrowick merrowick-devstore
tool=$PWD/$out/merrowick
bench_theme "$size"

work=$PWD/$out/watch-work
rm -rf "$work"
mkdir -p "$work"
trap bench_store_stop EXIT
copy=$work/theme
cp -a "$theme" "$copy"
rm -f "$copy/.merrowick.json"
cc -shared -fPIC -O2 -o "$work/no_inotify.so" bench/no_inotify.c

bench_store_start
id=$(bench_empty_theme)
"$tool" theme push --path "$copy" --theme "$id" >/dev/null
files=$(bench_files "$copy" | wc -l)

probe() {  # label, then the probe's options
  local label=$1
  shift
  python3 bench/watch_probe.py "$tool" "$copy" "$id" --saves "${SAVES:-20}" --idle "${IDLE_SECS:-60}" "$@" \
    >"$work/$label.json"
}
probe events --idle "${EVENTS_IDLE_SECS:-180}"
probe polling-500 --interval 500 --preload "$work/no_inotify.so"
probe polling-100 --interval 100 --preload "$work/no_inotify.so"
labels="events polling-500 polling-100"
if [ -n "${WINE_EXE:-}" ]; then
  export PATH="/usr/lib/wine:$PATH" WINEDEBUG=-all WINEPREFIX=${WINEPREFIX:-$PWD/build-windows/wine} \
    WINEDLLOVERRIDES="mscoree,mshtml="
  python3 bench/watch_probe.py "$PWD/$WINE_EXE" "$copy" "$id" --runner wine64 --saves "${SAVES:-20}" \
    --idle "${IDLE_SECS:-60}" >"$work/wine.json"
  labels="$labels wine"
fi
"$tool" theme push --path "$copy" --theme "$id" --dry-run | grep -v "^Preview: " | tail -1 >"$work/dry-run.txt"

python3 - "$work" "$size" "$files" $labels <<'PY'
import json, os, sys
work, size, files, labels = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4:]
print(f"theme dev watch loop, {size} theme ({files} files), store on 127.0.0.1")
print(f"{'how':<22} {'save->answer median':>20} {'p95':>8} {'idle CPU/min':>13} {'50-file burst':>14} {'stamps':>7}")
names = {"events": "file events", "polling-500": "polling, 500 ms", "polling-100": "polling, 100 ms",
         "wine": "file events, Wine"}
for label in labels:
    how = names[label]
    r = json.load(open(os.path.join(work, label + ".json")))
    print(f"{how:<22} {r['median_ms']:17.1f} ms {r['p95_ms']:5.1f} ms {r['idle_cpu_s_per_min'] * 1000:9.0f} ms "
          f"{r['burst_ms']:11.1f} ms {r['burst_stamps']:7d}" + (f"  {r['burst_twice']} sent twice!" if r["burst_twice"] else ""))
    for n in r["notes"]:
        print(f"  ({how}: {n})")
print("the store against the folder afterwards (push --dry-run):", open(os.path.join(work, "dry-run.txt")).read().strip())
print("goals with file events: median <= 30 ms, p95 <= 60 ms, idle CPU <= 50 ms a minute")
PY
