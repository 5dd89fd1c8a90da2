#!/usr/bin/env bash
# The live preview of `theme dev --live` on the large theme, against the local store:
#   save → painted  a stylesheet of the theme saved SAVES times, each time with a new colour for
#                   the body's outline, timed from the write to the first frame the browser
#                   begins with the new colour in the page's computed style (headless Chromium
#                   driven by bench/live_driver.py). Median and p95. Goal: median under 150 ms.
#   proxy overhead  time to first byte and total of curl fetching the front page and a 2 MB
#                   asset through the live preview and from the store directly, RUNS times each
#                   in turns, medians. Goal: under 5 ms added.
#   proxy memory    the tool's peak RSS while a 2 MB and while a 200 MB asset stream through the
#                   live preview (the peak is reset before each through /proc/PID/clear_refs).
#                   Goal: the same for both (nothing held whole).
# Usage: bench/run-live.sh [SAVES [RUNS]]   (default 20 saves, 30 runs)
# The theme folder is build-bench/live-work/theme, hard links to the generated theme but for the
# two files written here; the store's data lives in build-bench/live-work, removed at the end.
set -euo pipefail
cd "$(dirname "$0")/.."
saves=${1:-20}
runs=${2:-30}
. bench/common.sh
[ -x /usr/bin/chromium ] && /usr/bin/python3 -c 'import websocket' 2>/dev/null ||
  { echo "chromium and python3-websocket are needed (scripts/setup installs them)" >&2; exit 1; }
bench_build merrowick merrowick-devstore
tool=$PWD/$out/merrowick
bench_theme large

work=$PWD/$out/live-work
dev_pid=""
cleanup() {
  # (A script's background commands ignore SIGINT.)
  if [ -n "$dev_pid" ]; then kill "$dev_pid" 2>/dev/null || true; wait "$dev_pid" 2>/dev/null || true; fi
  bench_store_stop
  rm -rf "$work"
}
trap cleanup EXIT
rm -rf "$work"
mkdir -p "$work/cache"
# The sync state goes with the work folder.
export XDG_CACHE_HOME=$work/cache

# The generated layout shows no page: this one links the theme's stylesheet and nine more of its
# stylesheets around the generated layout's own text (its tags come out empty). The theme's
# stylesheet, the one saved here, is a copy of the largest generated one as assets/theme.css:
# a stylesheet straight under assets/ is swapped in place (one in a folder below reloads the
# page). Both files written here are files of their own, not links to the generated theme.
cp -al "$theme" "$work/theme"
mapfile -t sheets < <(cd "$work/theme" && ls -S assets/css/*.css | head -10)
saved=assets/theme.css
cp "$theme/${sheets[0]}" "$work/theme/$saved"
sheets[0]=$saved
rm "$work/theme/layout/theme.twig"
{
  echo '<!doctype html><html><head><meta charset="utf-8"><title>bench</title>'
  for s in "${sheets[@]}"; do echo "{{ '${s#assets/}' | asset_url | stylesheet_tag }}"; done
  echo '</head><body>'
  cat "$theme/layout/theme.twig"
  echo '{{ content_for_layout }}</body></html>'
} >"$work/theme/layout/theme.twig"

bench_store_start
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg), $(nproc) cores"
"$tool" theme push --new --path "$work/theme" >"$work/push.out" 2>"$work/push.err" ||
  { cat "$work/push.err" >&2; exit 1; }
id=$(sed -n 's/.*(\([0-9]*\)) as a draft.*/\1/p' "$work/push.out")

live_port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
"$tool" theme dev --live --port "$live_port" --path "$work/theme" >"$work/dev.out" 2>"$work/dev.err" &
dev_pid=$!
for _ in $(seq 600); do grep -q 'Press Ctrl+C' "$work/dev.out" && break; sleep 0.1; done
grep -q "^Live preview: http://127.0.0.1:$live_port/$" "$work/dev.out" ||
  { echo "theme dev --live did not start" >&2; cat "$work/dev.out" "$work/dev.err" >&2; exit 1; }
live=http://127.0.0.1:$live_port
store=http://127.0.0.1:$port

echo "== save → painted: $saves saves of $saved ($(stat -c %s "$work/theme/$saved") bytes), one page with ${#sheets[@]} stylesheets"
/usr/bin/python3 bench/live_driver.py "$live/" "$work/theme" "$saved" "$saves" >"$work/painted.json"

# Two assets added to the store's copy of the theme only: 2 MB and 200 MB of random bytes.
for f in mid:2 big:200; do
  head -c $((${f#*:} << 20)) /dev/urandom >"$work/${f%%:*}.bin"
  curl -sS --fail -o /dev/null -H "Authorization: Bearer $token" --upload-file "$work/${f%%:*}.bin" \
    "$api/themes/$id/files/assets/${f%%:*}.bin"
  rm "$work/${f%%:*}.bin"
done

echo "== proxy overhead: $runs runs each, in turns"
# One line per run: what, where, time to first byte, total (seconds).
fetch() {
  curl -sS --fail -o /dev/null -H "Cookie: preview_theme_id=$id" -w "$1 $2 %{time_starttransfer} %{time_total}\n" "$3"
}
for _ in $(seq "$runs"); do
  fetch page store "$store/?preview_theme_id=$id"
  fetch page live "$live/"
  fetch asset store "$store/assets/$id/mid.bin"
  fetch asset live "$live/assets/$id/mid.bin"
done >"$work/fetch.txt"

echo "== proxy memory"
rss() { awk -v f="$2" '$1 == f":" { print $2 }' "/proc/$1/status"; }
echo "the tool's peak RSS so far (start-up sync, saves, fetches): $(( $(rss "$dev_pid" VmHWM) / 1024 )) MB"
# One line per asset: its name, bytes received, RSS after, peak RSS since the reset (kB).
peak_through() {
  echo 5 >"/proc/$dev_pid/clear_refs"  # the peak starts again from what is resident now
  echo "$1 $(curl -sS --fail -o /dev/null -w '%{size_download}' "$live/assets/$id/$1") $(rss "$dev_pid" VmRSS) $(rss "$dev_pid" VmHWM)"
}
for asset in mid.bin big.bin mid.bin big.bin; do peak_through "$asset"; done >"$work/memory.txt"

python3 - "$work/painted.json" "$work/fetch.txt" "$work/memory.txt" <<'PY'
import json, statistics, sys

def median(xs):
    return statistics.median(xs)

def p95(xs):
    s = sorted(xs)
    return s[min(len(s) - 1, int(round(0.95 * (len(s) - 1))))]

painted = json.load(open(sys.argv[1]))
print()
print(f"| save → … ({len(painted['painted'])} saves) | median | p95 | min | max |")
print("|---|---|---|---|---|")
for key, what in (("event", "the page hears of it (upload answered, event sent)"),
                  ("applied", "new style in the page (stylesheet loaded)"),
                  ("painted", "first frame with it (painted)")):
    xs = painted[key]
    print(f"| {what} | {median(xs):.0f} ms | {p95(xs):.0f} ms | {min(xs):.0f} ms | {max(xs):.0f} ms |")
print(f"(clock offset error under {max(painted['clock_error']):.2f} ms)")

rows = {}
for line in open(sys.argv[2]):
    what, where, first, total = line.split()
    rows.setdefault((what, where), []).append((float(first) * 1000, float(total) * 1000))
print()
print(f"| through the proxy (medians of {len(rows[('page', 'store')])}) | store: first byte / total | live preview: first byte / total | added |")
print("|---|---|---|---|")
for what, label in (("page", "front page (HTML, script injected)"), ("asset", "2 MiB asset (streamed)")):
    s, l = rows[(what, "store")], rows[(what, "live")]
    sf, st = median([a for a, _ in s]), median([b for _, b in s])
    lf, lt = median([a for a, _ in l]), median([b for _, b in l])
    print(f"| {label} | {sf:.2f} / {st:.2f} ms | {lf:.2f} / {lt:.2f} ms | {lf - sf:+.2f} / {lt - st:+.2f} ms |")

print()
print("| asset through the proxy | bytes | RSS after | peak RSS while streaming |")
print("|---|---|---|---|")
for line in open(sys.argv[3]):
    name, size, rss, hwm = line.split()
    print(f"| {name} | {int(size):,} | {int(rss) / 1024:.1f} MB | {int(hwm) / 1024:.1f} MB |")
PY
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
