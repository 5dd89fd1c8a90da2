#!/usr/bin/env bash
# One big asset: a theme of the three files every theme needs plus one 1 GiB asset (random bytes,
# incompressible), pushed to an empty theme and pulled into an empty folder by merrowick, beside
# curl sending the same files over one connection. Measures wall time and peak memory (max
# RSS from /usr/bin/time) of each. Goal: the tool's peak RSS under 64 MB for push and pull,
# however big the file (so the file must be streamed, never held whole in memory).
# Usage: bench/run-bigfile.sh      BIG_MB=1024  the asset's size in MiB;  REPS=1  runs, best counts
# The theme is made once in build-bench/theme-bigfile; the store's data and the pulled copies
# (several GB) live in build-bench/bigfile-work and are removed at the end.
set -euo pipefail
cd "$(dirname "$0")/.."

big_mb=${BIG_MB:-1024}
reps=${REPS:-1}
. bench/common.sh
bench_build merrowick merrowick-devstore
tool=$PWD/$out/merrowick

# The three required files come from the small generated theme.
bench_theme small
small=$theme
theme=$PWD/$out/theme-bigfile
asset=assets/img/hero-big.webp
if [ "$(stat -c %s "$theme/$asset" 2>/dev/null || echo 0)" -ne $((big_mb << 20)) ]; then
  rm -rf "$theme"
  for f in theme.json layout/theme.twig config/settings_data.json; do
    mkdir -p "$theme/$(dirname "$f")"
    cp "$small/$f" "$theme/$f"
  done
  mkdir -p "$theme/$(dirname "$asset")"
  python3 - "$theme/$asset" "$big_mb" <<'PY'
import random, sys
r = random.Random("bigfile")
with open(sys.argv[1], "wb") as f:
    f.write(b"RIFF\0\0\0\0WEBP" + r.randbytes((1 << 20) - 12))
    for _ in range(int(sys.argv[2]) - 1):
        f.write(r.randbytes(1 << 20))
PY
fi

work=$PWD/$out/bigfile-work
rm -rf "$work" "$theme/.merrowick.json"
mkdir -p "$work"
cleanup() {
  bench_store_stop
  rm -rf "$work/data" "$work/pulled" "$work/"*.cfg "$theme/.merrowick.json"
}
trap cleanup EXIT
bench_store_start

bench_files "$theme" >"$work/files.lst"
files=$(wc -l <"$work/files.lst")

# Runs a command under /usr/bin/time; sets secs (wall) and rss_mb (peak).
measure() {
  local t0 t1 rss_kb
  t0=$(bench_now)
  /usr/bin/time -f '%M' -o "$work/time" "$@" >"$work/cmd.out" 2>"$work/cmd.err" ||
    { echo "failed: $*" >&2; tail -5 "$work/cmd.err" >&2; exit 1; }
  t1=$(bench_now)
  rss_kb=$(tail -1 "$work/time")
  secs=$(python3 -c "print($t1 - $t0)")
  rss_mb=$(python3 -c "print($rss_kb / 1024)")
}
curl_run() {
  measure curl -sS --no-progress-meter -K "$1" -w '%{http_code}\n'
  awk '$1 < 200 || $1 > 299 { bad++ } END { if (bad) { print bad " failed answers" > "/dev/stderr"; exit 1 } }' "$work/cmd.out"
}
check_pushed() {
  local got
  got=$(bench_theme_files "$1")
  [ "$got" -eq "$files" ] || { echo "$2 push left $got of $files files in the theme" >&2; exit 1; }
}
check_pulled() {
  cmp -s "$theme/$asset" "$work/pulled/$asset" || { echo "$1 pull: the asset differs" >&2; exit 1; }
  rm -rf "$work/pulled"
}

sync  # the disk quiet, the asset's pages in the cache
cat "$theme/$asset" >/dev/null
echo "theme: $files files, the asset $big_mb MiB ($asset)"

best() {  # NAME VALUE: keeps the smaller
  local name=$1 v=$2
  if [ -z "${!name:-}" ] || python3 -c "import sys; sys.exit(not $v < ${!name})"; then printf -v "$name" '%s' "$v"; fi
}
push_s="" push_rss="" curl_push_s="" curl_push_rss="" pull_s="" pull_rss="" curl_pull_s="" curl_pull_rss=""
for _ in $(seq "$reps"); do
  id=$(bench_empty_theme)
  measure "$tool" theme push --theme "$id" --path "$theme" --jobs 1
  best push_s "$secs"; best push_rss "$rss_mb"
  check_pushed "$id" merrowick

  id_curl=$(bench_empty_theme)
  bench_curl_push "$api" "$id_curl" "$theme" "$work/files.lst" >"$work/push.cfg"
  curl_run "$work/push.cfg"
  best curl_push_s "$secs"; best curl_push_rss "$rss_mb"
  check_pushed "$id_curl" curl
  rm -f "$theme/.merrowick.json"

  mkdir -p "$work/pulled"
  measure "$tool" theme pull --theme "$id" --path "$work/pulled" --jobs 1
  best pull_s "$secs"; best pull_rss "$rss_mb"
  check_pulled merrowick

  bench_curl_pull "$api" "$id" "$work/pulled" "$work/files.lst" >"$work/pull.cfg"
  curl_run "$work/pull.cfg"
  best curl_pull_s "$secs"; best curl_pull_rss "$rss_mb"
  check_pulled curl
done

python3 - <<PY
mb = $big_mb * 1.048576  # MiB in MB
rows = [("push", $push_s, $curl_push_s, $push_rss, $curl_push_rss),
        ("pull", $pull_s, $curl_pull_s, $pull_rss, $curl_pull_rss)]
print()
print("| | merrowick | curl | ratio | goal |")
print("|---|---|---|---|---|")
missed = []
for op, s, cs, rss, crss in rows:
    print(f"| {op}: wall time | {s:.2f} s ({mb / s:.0f} MB/s) | {cs:.2f} s ({mb / cs:.0f} MB/s) | {s / cs:.2f} | |")
    ok = rss < 64
    if not ok: missed.append(op)
    print(f"| {op}: peak RSS | {rss:.1f} MB | {crss:.1f} MB | | < 64 MB: {'ok' if ok else 'MISSED'} |")
print()
print("goal: peak RSS of push and pull < 64 MB" + (f" - missed by {' and '.join(missed)}" if missed else " - met"))
print(f"best of $reps; load average at the end: {open('/proc/loadavg').read().split()[0]}")
PY
