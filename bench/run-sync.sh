#!/usr/bin/env bash
# Benchmarks synchronisation end to end against the local store program, on a generated theme,
# beside curl sending the same requests one after another over one kept-alive connection in one
# process. Prints a table:
#   push of a whole theme to an empty theme     requests/s, vs curl PUTs     goal: >= 90% of curl
#   pull of a whole theme into an empty folder  requests/s, vs curl GETs     goal: >= 90% of curl
#   connections per command (ss: TIME-WAIT sockets left towards the store)   goal: 1
#   peak memory (max RSS) of push, pull, package and push --new              goal: push/pull near the
#                                                   largest file; package and push --new under 64 MB
#   idle watch pass: CPU of `theme dev` per pass vs a bare stat walk (find)  goal: <= 2x
# Usage: bench/run-sync.sh [small|medium|large]   (default large; the store's data and the theme
# copies live in build-bench/, on the same disk as the theme)
#   JOBS=1  the tool's --jobs for push and pull: one request at a time, beside curl's one
#   connection (the tool's default is 8)
set -euo pipefail
cd "$(dirname "$0")/.."

size=${1:-large}
. bench/common.sh
bench_build merrowick merrowick-devstore files_bench
tool=$PWD/$out/merrowick
bench_theme "$size"

work=$PWD/$out/sync-work
rm -rf "$work" "$theme/.merrowick.json"
mkdir -p "$work/tmp"

dev_pid=""
cleanup() {
  [ -n "$dev_pid" ] && kill "$dev_pid" 2>/dev/null || true
  bench_store_stop
  rm -f "$work/curl-"*.cfg "$theme/.merrowick.json"
}
trap cleanup EXIT
bench_store_start

# The theme's files (theme paths), the largest one, and the total.
bench_files "$theme" >"$work/files.lst"
files=$(wc -l <"$work/files.lst")
bytes=$(du -sb "$theme" | cut -f1)
largest=$(find "$theme" -type f -printf '%s\n' | sort -n | tail -1)

# Runs a command under /usr/bin/time; sets secs, cpu (its user and system time), rss_kb and
# conns (the connections it opened).
measure() {
  bench_closed_connections "$port" >"$work/conns.before"
  local t0=$(bench_now)
  /usr/bin/time -f '%M %U %S' -o "$work/rss" "$@" >"$work/cmd.out" 2>"$work/cmd.err" ||
    { echo "failed: $*" >&2; cat "$work/cmd.err" >&2; exit 1; }
  local t1=$(bench_now)
  sleep 0.2  # the store closes its side once the client has gone
  secs=$(python3 -c "print($t1 - $t0)")
  read -r rss_kb user_s sys_s < <(tail -1 "$work/rss")
  cpu=$(python3 -c "print($user_s + $sys_s)")
  conns=$(bench_closed_connections "$port" | comm -13 "$work/conns.before" - | wc -l)
}

# curl over one connection: the config file's transfers one after another; checks every answer
# and counts the connections curl made itself.
curl_run() {
  measure curl -sS --config "$1" -w '%{http_code} %{num_connects}\n'
  awk '$1 < 200 || $1 > 299 { bad++ } { c += $2 } END { if (bad) { print bad " failed answers" > "/dev/stderr"; exit 1 } print c }' \
    "$work/cmd.out" >"$work/curl-connects"
  curl_connects=$(cat "$work/curl-connects")
}

sync  # the disk quiet, the theme's pages in the cache
find "$theme" -type f -print0 | xargs -0 cat >/dev/null

echo "theme: $files files, $((bytes / 1000000)) MB, largest file $((largest / 1000)) kB ($size)"

# Push and pull, each beside curl, run in turns REPS times on fresh empty themes and folders;
# the best run of each counts (the store and the machine are shared, so the slower runs carry
# noise that is not the client's), and the client's own CPU time is reported beside it.
reps=${REPS:-3}
best() { python3 -c "import sys; print(min(float(x) for x in sys.argv[1:]))" "$@"; }
push_t=() curl_push_t=() pull_t=() curl_pull_t=()
push_cpu=() curl_push_cpu=() pull_cpu=() curl_pull_cpu=()
for rep in $(seq "$reps"); do
  # ---- push: every file new
  id=$(bench_empty_theme)
  measure "$tool" theme push --theme "$id" --path "$theme" --jobs "${JOBS:-1}"
  push_t+=("$secs") push_cpu+=("$cpu") push_rss=$rss_kb push_conns=$conns

  id_curl=$(bench_empty_theme)
  bench_curl_push "$api" "$id_curl" "$theme" "$work/files.lst" >"$work/curl-push.cfg"
  curl_run "$work/curl-push.cfg"
  curl_push_t+=("$secs") curl_push_cpu+=("$cpu") curl_push_conns=$conns curl_push_connects=$curl_connects

  # ---- pull: every file missing
  rm -rf "$work/pulled" "$work/curl-pulled"
  mkdir -p "$work/pulled"
  measure "$tool" theme pull --theme "$id" --path "$work/pulled" --jobs "${JOBS:-1}"
  pull_t+=("$secs") pull_cpu+=("$cpu") pull_rss=$rss_kb pull_conns=$conns
  cmp_out=$(diff -r "$theme" "$work/pulled" --exclude=.merrowick.json | head -3 || true)
  [ -z "$cmp_out" ] || { echo "pulled folder differs: $cmp_out" >&2; exit 1; }

  bench_curl_pull "$api" "$id" "$work/curl-pulled" "$work/files.lst" >"$work/curl-pull.cfg"
  curl_run "$work/curl-pull.cfg"
  curl_pull_t+=("$secs") curl_pull_cpu+=("$cpu") curl_pull_conns=$conns curl_pull_connects=$curl_connects
done
push_reqs=$((files + 1))  # the theme request, then one PUT per file
pull_reqs=$((files + 1))  # the theme request, then one GET per file
push_secs=$(best "${push_t[@]}") curl_push_secs=$(best "${curl_push_t[@]}")
pull_secs=$(best "${pull_t[@]}") curl_pull_secs=$(best "${curl_pull_t[@]}")
push_cpu=$(best "${push_cpu[@]}") curl_push_cpu=$(best "${curl_push_cpu[@]}")
pull_cpu=$(best "${pull_cpu[@]}") curl_pull_cpu=$(best "${curl_pull_cpu[@]}")

# ---- package and push --new
measure "$tool" theme package --path "$theme" --out "$work/package.zip"
package_secs=$secs package_rss=$rss_kb
TMPDIR=$work/tmp measure "$tool" theme push --new --path "$theme"
new_secs=$secs new_rss=$rss_kb new_conns=$conns
leftover=$(ls "$work/tmp" | wc -l)

# ---- idle watch pass vs a bare stat walk
# The CPU the polling loop spends while idle, per pass: the loop that a folder without file
# events gets (they are switched off here with an LD_PRELOAD library; with events an idle
# theme dev runs no pass at all, see bench/run-watch.sh). Every pass sleeps once, so the
# passes are the process's voluntary context switches (the scan of an unchanged folder in the
# page cache never blocks); a busy machine that delays the process changes neither number.
interval_ms=100
watch_secs=${WATCH_SECS:-20}
cc -shared -fPIC -O2 -o "$work/no_inotify.so" bench/no_inotify.c
LD_PRELOAD=$work/no_inotify.so \
  "$tool" theme dev --theme "$id" --path "$theme" --interval ${interval_ms}ms >"$work/dev.out" 2>"$work/dev.err" &
dev_pid=$!
for _ in $(seq 600); do grep -q 'Press Ctrl+C' "$work/dev.out" 2>/dev/null && break; sleep 0.1; done
grep -q 'Press Ctrl+C' "$work/dev.out" || { echo "theme dev did not start" >&2; cat "$work/dev.err" >&2; exit 1; }
ticks=$(getconf CLK_TCK)
cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$dev_pid/stat"; }
sleeps() { awk '/^voluntary_ctxt_switches/ { print $2 }' "/proc/$dev_pid/status"; }
c0=$(cpu_ticks) s0=$(sleeps) t0=$(bench_now)
sleep "$watch_secs"
c1=$(cpu_ticks) s1=$(sleeps) t1=$(bench_now)
kill "$dev_pid"; wait "$dev_pid" 2>/dev/null || true; dev_pid=""
[ "$(wc -l <"$work/dev.out")" -eq 3 ] || { echo "theme dev saw changes in an unchanged folder:" >&2; cat "$work/dev.out" >&2; exit 1; }

# The peer: one find process that lists every folder and stats every file, many times over.
walks=50
/usr/bin/time -f '%U %S' -o "$work/walk.time" find $(printf "$theme %.0s" $(seq $walks)) -type f -printf '%s\n' >/dev/null
read -r wu ws <"$work/walk.time"

"$out/bench/files_bench" --benchmark_filter='BM_CachedScanIdle|BM_StatWalk' --benchmark_format=json \
  "$theme" "$work/files-bench" >"$work/files.json" 2>/dev/null

python3 - <<PY
import json
files, ticks = $files, $ticks
def rate(reqs, secs): return reqs / secs
push, cpush = rate($push_reqs, $push_secs), rate($files, $curl_push_secs)
pull, cpull = rate($pull_reqs, $pull_secs), rate($files, $curl_pull_secs)
cpu = ($c1 - $c0) / ticks
wall = $t1 - $t0
passes = $s1 - $s0
per_pass = cpu / max(passes, 1) * 1000
walk = ($wu + $ws) / $walks * 1000
runs = {b["name"].split("/")[0]: b for b in json.load(open("$work/files.json"))["benchmarks"]}
idle, statwalk = runs["BM_CachedScanIdle"]["real_time"], runs["BM_StatWalk"]["real_time"]
mb = lambda kb: kb / 1024
largest = $largest / 1e6

rows = [
  ("push, every file new", f"{push:7.0f} req/s", f"curl {cpush:7.0f} req/s", f"{push / cpush:5.2f}", ">= 0.90"),
  ("pull into an empty folder", f"{pull:7.0f} req/s", f"curl {cpull:7.0f} req/s", f"{pull / cpull:5.2f}", ">= 0.90"),
  ("client CPU per request: push", f"{$push_cpu / $push_reqs * 1e6:7.0f} us", f"curl {$curl_push_cpu / files * 1e6:7.0f} us", "", ""),
  ("client CPU per request: pull", f"{$pull_cpu / $pull_reqs * 1e6:7.0f} us", f"curl {$curl_pull_cpu / files * 1e6:7.0f} us", "", ""),
  ("connections: push / pull / push --new", f"{$push_conns} / {$pull_conns} / {$new_conns}",
   f"curl {$curl_push_connects} / {$curl_pull_connects}", "", "1"),
  ("peak memory: push", f"{mb($push_rss):7.1f} MB", f"largest file {largest:.1f} MB", "", "near the largest file"),
  ("peak memory: pull", f"{mb($pull_rss):7.1f} MB", "", "", "near the largest file"),
  ("peak memory: theme package", f"{mb($package_rss):7.1f} MB", f"{$package_secs:.1f} s", "", "< 64 MB"),
  ("peak memory: push --new", f"{mb($new_rss):7.1f} MB", f"{$new_secs:.1f} s, {$leftover} files left in TMPDIR", "", "< 64 MB"),
  ("idle watch pass (theme dev, CPU)", f"{per_pass:7.1f} ms", f"find stat walk {walk:5.1f} ms", f"{per_pass / walk:5.2f}", "<= 2.00"),
  ("idle cached scan (in process)", f"{idle:7.1f} ms", f"stat walk {statwalk:5.1f} ms", f"{idle / statwalk:5.2f}", "<= 2.00"),
]
print()
print(f"| {'measure':40} | {'merrowick':16} | {'peer':38} | ratio | goal |")
print(f"|{'-' * 42}|{'-' * 18}|{'-' * 40}|-------|------|")
for r in rows:
    print(f"| {r[0]:40} | {r[1]:16} | {r[2]:38} | {r[3]:5} | {r[4]} |")
print(f"\nload average at the end: {open('/proc/loadavg').read().split()[0]} on {__import__('os').cpu_count()} cores")
print(f"best of $reps: push {$push_secs:.2f} s for {$push_reqs} requests, curl {$curl_push_secs:.2f} s for {files}; "
      f"pull {$pull_secs:.2f} s, curl {$curl_pull_secs:.2f} s; watch: {passes:.0f} passes in {wall:.1f} s")
PY
