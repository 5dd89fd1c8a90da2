#!/usr/bin/env bash
# Push and pull across a link with latency: the local store behind the delay line (every chunk
# held D ms in each direction, so a round trip costs 2D), for D = 0, 10 and 25 ms, and once
# straight to the store as the baseline. For each, the wall time of
#   push of the whole theme to an empty theme, and pull of the whole theme into an empty folder,
# by
#   merrowick --jobs 1, --jobs 8, --jobs 32      (without --jobs: the tool as it is, as jobs 1)
#   curl -K, the same requests one after another over one connection          (sequential)
#   curl --parallel --parallel-max 8, and --parallel-max 32
# side by side, with the ratios merrowick / curl. Goals at D = 25 ms:
#   --jobs 1 vs sequential curl <= 1.05, --jobs 8 vs --parallel-max 8 <= 1.2,
#   --jobs 32 vs --parallel-max 32 <= 1.2.
# A figure that cannot be taken (no --jobs yet) is shown as "—".
# Usage: bench/run-latency.sh [small|medium|large]   (default large)
#   DELAYS="0 10 25"  the one-way delays in ms;  REPS=1  runs of each, the best counts (at least
#   3 straight to the store and at 0 ms: those runs are short, and the noise of a shared machine
#   is large beside them)
set -euo pipefail
cd "$(dirname "$0")/.."

size=${1:-large}
delays=${DELAYS:-0 10 25}
reps=${REPS:-1}
. bench/common.sh
bench_build merrowick merrowick-devstore delay_line
tool=$PWD/$out/merrowick
bench_theme "$size"

work=$PWD/$out/latency-work
rm -rf "$work" "$theme/.merrowick.json"
mkdir -p "$work"

delay_pid=""
stop_delay_line() {
  [ -n "$delay_pid" ] || return 0
  kill "$delay_pid" 2>/dev/null || true
  wait "$delay_pid" 2>/dev/null || true
  delay_pid=""
}
cleanup() {
  stop_delay_line
  bench_store_stop
  # Every push leaves a copy of the theme in the store's data.
  rm -rf "$work/data" "$work/pulled" "$work/"*.cfg "$theme/.merrowick.json"
}
trap cleanup EXIT
bench_store_start

bench_files "$theme" >"$work/files.lst"
files=$(wc -l <"$work/files.lst")
bytes=$(du -sb "$theme" | cut -f1)
requests=$((files + 1))  # the theme (its file list), then one request per file

# --jobs, once the commands have it.
# (The listing ends with status 2, "help requested": the pipeline's status is grep's alone.)
has_jobs() { { "$tool" theme "$1" -h 2>&1 || true; } | grep -qE '^ *--?jobs\b'; }
push_jobs=no pull_jobs=no
has_jobs push && push_jobs=yes
has_jobs pull && pull_jobs=yes

# Starts the delay line in front of the store with a one-way delay of $1 ms; sets via, the API
# address through it, and via_port.
start_delay_line() {
  "$out/bench/delay_line" --target "$port" --delay "$1" >"$work/delay.out" 2>"$work/delay.err" &
  delay_pid=$!
  for _ in $(seq 100); do grep -q '^Port:' "$work/delay.out" 2>/dev/null && break; sleep 0.05; done
  grep -q '^Port:' "$work/delay.out" || { echo "the delay line did not start" >&2; cat "$work/delay.err" >&2; exit 1; }
  via_port=$(sed -n 's/^Port: //p' "$work/delay.out")
  via=${api/127.0.0.1:$port/127.0.0.1:$via_port}
}

# Runs a command; sets secs (wall time) and conns (connections it made towards $via_port).
measure() {
  bench_closed_connections "$via_port" >"$work/conns.before"
  local t0 t1
  t0=$(bench_now)
  "$@" >"$work/cmd.out" 2>"$work/cmd.err" || { echo "failed: $*" >&2; tail -5 "$work/cmd.err" >&2; exit 1; }
  t1=$(bench_now)
  secs=$(python3 -c "print($t1 - $t0)")
  # Connections end once both ends have passed on their close, a round trip or two later.
  sleep 0.3
  conns=$(bench_closed_connections "$via_port" | comm -13 "$work/conns.before" - | wc -l)
}

# curl: the config's transfers (one after another, or with --parallel); every answer checked.
curl_run() {
  local cfg=$1
  shift
  measure curl -sS --no-progress-meter "$@" -K "$cfg" -w '%{http_code}\n'
  awk '$1 < 200 || $1 > 299 { bad++ } END { if (bad) { print bad " failed answers" > "/dev/stderr"; exit 1 } }' "$work/cmd.out"
}

# Whether merrowick's push or pull has --jobs.
jobs_for() { if [ "$1" = push ]; then [ "$push_jobs" = yes ]; else [ "$pull_jobs" = yes ]; fi; }
# Whether a client can run a command: merrowick with more than one request in flight needs --jobs.
available() {  # push|pull CLIENT
  case $2 in
    mw1 | seq | par*) return 0 ;;
    *) jobs_for "$1" ;;
  esac
}

# curl sends what the tool sends: the theme's record first, then the files.
curl_push_cfg() {  # ID
  { bench_curl_head
    printf 'url = "%s/themes/%s"\noutput = "/dev/null"\nnext\n' "$via" "$1"
    bench_curl_push "$via" "$1" "$theme" "$work/files.lst"; } >"$work/push.cfg"
}
curl_pull_cfg() {  # ID DEST
  { bench_curl_head
    printf 'url = "%s/themes/%s"\noutput = "/dev/null"\nnext\n' "$via" "$1"
    bench_curl_pull "$via" "$1" "$2" "$work/files.lst"; } >"$work/pull.cfg"
}

clients="mw1 mw8 mw32 seq par8 par32"
run_client() {  # push|pull CLIENT [SOURCE-THEME]
  local op=$1 client=$2 id opt dest
  if [ "$op" = push ]; then
    id=$(bench_empty_theme)
  else
    id=$3 dest=$work/pulled
    rm -rf "$dest"
    mkdir -p "$dest"
  fi
  case $client in
    mw*)
      opt=""
      if jobs_for "$op"; then opt="--jobs ${client#mw}"; fi
      if [ "$op" = push ]; then
        # shellcheck disable=SC2086  # the option and its number, or nothing
        measure "$tool" theme push --theme "$id" --path "$theme" $opt
      else
        # shellcheck disable=SC2086
        measure "$tool" theme pull --theme "$id" --path "$dest" $opt
      fi ;;
    *)
      local par=()
      [ "$client" = seq ] || par=(--parallel --parallel-max "${client#par}")
      if [ "$op" = push ]; then curl_push_cfg "$id"; else curl_pull_cfg "$id" "$dest"; fi
      curl_run "$work/$op.cfg" "${par[@]}" ;;
  esac
  if [ "$op" = push ]; then
    local got
    got=$(bench_theme_files "$id")
    [ "$got" -eq "$files" ] || { echo "$client push left $got of $files files in the theme" >&2; exit 1; }
    pushed=$id
  else
    diff -rq --exclude=.merrowick.json "$theme" "$dest" >"$work/diff.out" ||
      { echo "$client pull: the folder differs from the theme" >&2; head -3 "$work/diff.out" >&2; exit 1; }
  fi
}

sync  # the disk quiet, the theme's pages in the cache
find "$theme" -type f -print0 | xargs -0 cat >/dev/null

echo "theme: $files files, $((bytes / 1000000)) MB ($size); $requests requests per push or pull"
echo "merrowick --jobs: push $push_jobs, pull $pull_jobs"

# One line per figure in results: DELAY OP CLIENT SECONDS CONNECTIONS ("-" for not taken).
: >"$work/results"
for d in direct $delays; do
  if [ "$d" = direct ]; then
    via=$api via_port=$port
  else
    start_delay_line "$d"
  fi
  export MERROWICK_API=$via
  runs=$reps
  if { [ "$d" = direct ] || [ "$d" = 0 ]; } && [ "$runs" -lt 3 ]; then runs=3; fi
  for op in push pull; do
    for client in $clients; do
      best="" best_conns=""
      if available "$op" "$client"; then
        for _ in $(seq "$runs"); do
          run_client "$op" "$client" "${pushed:-}"
          if [ -z "$best" ] || python3 -c "import sys; sys.exit(not $secs < $best)"; then best=$secs best_conns=$conns; fi
        done
      fi
      echo "$d $op $client ${best:--} ${best_conns:--}" >>"$work/results"
      [ -z "$best" ] || printf '  %-6s %-4s %-6s %8.2f s  %3d connections\n' "$d" "$op" "$client" "$best" "$best_conns"
    done
  done
  if [ -n "$delay_pid" ]; then
    stop_delay_line
    # How many connections it carried, and how late held chunks went out: the precision of D.
    sed -n 's/^delay_line: /  delay line: /p' "$work/delay.err"
  fi
done

python3 - "$work/results" "$requests" "$push_jobs" "$pull_jobs" <<'PY'
import sys
rows = [l.split() for l in open(sys.argv[1])]
requests = int(sys.argv[2])
jobs = {"push": sys.argv[3] == "yes", "pull": sys.argv[4] == "yes"}
t = {(d, op, c): (None if s == "-" else float(s)) for d, op, c, s, _ in rows}
conns = {(d, op, c): n for d, op, c, _, n in rows}
delays = list(dict.fromkeys(r[0] for r in rows))
DASH = "—"
def secs(v): return DASH if v is None else f"{v:.2f}"
def ratio(a, b): return None if a is None or b is None else a / b
goals = [("mw1", "seq", 1.05), ("mw8", "par8", 1.2), ("mw32", "par32", 1.2)]

print()
print("wall time in seconds; ratio = merrowick / curl (under 1: merrowick is faster)")
print()
print("| D | | jobs 1 | jobs 8 | jobs 32 | curl seq | curl par 8 | curl par 32 | jobs 1 / seq | jobs 8 / par 8 | jobs 32 / par 32 |")
print("|---|---|---|---|---|---|---|---|---|---|---|")
missed = []
for d in delays:
    for op in ("push", "pull"):
        v = {c: t.get((d, op, c)) for c in ("mw1", "mw8", "mw32", "seq", "par8", "par32")}
        cells = [secs(v[c]) for c in ("mw1", "mw8", "mw32", "seq", "par8", "par32")]
        for a, b, goal in goals:
            r = ratio(v[a], v[b])
            mark = ""
            if d == "25" and r is not None:
                mark = " ok" if r <= goal else " MISSED"
                if r > goal: missed.append(f"{op} {a} / {b} = {r:.2f} > {goal}")
            cells.append(DASH if r is None else f"{r:.2f}{mark}")
        label = "direct" if d == "direct" else f"{d} ms"
        print(f"| {label} | {op} | " + " | ".join(cells) + " |")
print()
print("goals at D = 25 ms: jobs 1 / seq <= 1.05, jobs 8 / par 8 <= 1.2, jobs 32 / par 32 <= 1.2"
      + ("" if not missed else "; missed: " + "; ".join(missed)))
if not (jobs["push"] and jobs["pull"]):
    print("merrowick has no --jobs yet" + ("" if not (jobs["push"] or jobs["pull"]) else " on every command")
          + ": its jobs 1 column is the tool as it is (one request at a time)")

# What each round trip added: the sequential runs against the direct ones.
if "direct" in delays:
    print()
    for d in delays[1:]:
        parts = []
        for op in ("push", "pull"):
            for c, name in (("seq", "curl"), ("mw1", "merrowick")):
                a, b = t.get((d, op, c)), t.get(("direct", op, c))
                if a is not None and b is not None:
                    parts.append(f"{op} {name} {(a - b) / requests * 1000:.2f}")
        print(f"D = {d} ms: time added per sequential request (ms, 2D = {2 * float(d):g}): " + ", ".join(parts))
print()
for d in delays:
    label = "direct" if d == "direct" else f"{d} ms"
    print(f"connections at {label}: " + "; ".join(
        f"{op} " + " ".join(f"{c}={conns.get((d, op, c), '-')}" for c in ("mw1", "mw8", "mw32", "seq", "par8", "par32"))
        for op in ("push", "pull")))
print(f"load average at the end: {open('/proc/loadavg').read().split()[0]}")
PY
