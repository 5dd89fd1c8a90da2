#!/usr/bin/env bash
# Push and pull across a link with latency: the local store behind the delay line (every chunk
# held D ms in each direction, so a round trip costs 2D), for D = 0, 10 and 25 ms, and once
# straight to the store as the baseline. For each, the wall time of
#   push of the whole theme to an empty theme, and pull of the whole theme into an empty folder,
# by
#   merrowick --jobs 1, without --jobs (the default, 8 in flight), --jobs 32
#                                      (a tool without --jobs: the tool as it is, as jobs 1)
#   curl -K, the same requests one after another over one connection          (sequential)
#   curl --parallel --parallel-max 8, and --parallel-max 32
# side by side, with the ratios merrowick / curl. Then, at each of H2_DELAYS, the same store as a
# distant HTTP/2 store: nginx in front of it (TLS, http2) and the delay line in front of nginx,
# for the default and curl --parallel --parallel-max 8 (which multiplexes too). Goals at
# D = 25 ms: --jobs 1 vs sequential curl <= 1.05; the default vs --parallel-max 8 <= 1.2 for
# pull, and for push vs --parallel-max 8 plus one round trip per tier (the tool waits for each
# tier's answers before it starts the next; curl does not), over HTTP/1.1 and HTTP/2;
# --jobs 32 vs --parallel-max 32 <= 1.2.
# A figure that cannot be taken (no --jobs yet, no nginx) is shown as "—".
# Usage: bench/run-latency.sh [small|medium|large]   (default large)
#   DELAYS="0 10 25"  the one-way delays in ms;  H2_DELAYS="25" those of the HTTP/2 rows ("" for
#   none);  REPS=1  runs of each, the best counts (at least 3 straight to the store and at 0 ms:
#   those runs are short, and the noise of a shared machine is large beside them);
#   CLIENTS="mw1 mw8 mw32 seq par8 par32"  the columns to measure (mw8 is the default; the
#   sequential ones take over 4 minutes each at 25 ms on the large theme)
set -euo pipefail
cd "$(dirname "$0")/.."

size=${1:-large}
delays=${DELAYS:-0 10 25}
h2_delays=${H2_DELAYS-25}
reps=${REPS:-1}
. bench/common.sh
bench_build merrowick merrowick-devstore delay_line
tool=$PWD/$out/merrowick
bench_theme "$size"

work=$PWD/$out/latency-work
rm -rf "$work" "$theme/.merrowick.json"
mkdir -p "$work"

delay_pid="" nginx_pid=""
stop_delay_line() {
  [ -n "$delay_pid" ] || return 0
  kill "$delay_pid" 2>/dev/null || true
  wait "$delay_pid" 2>/dev/null || true
  delay_pid=""
}
stop_nginx() {
  [ -n "$nginx_pid" ] || return 0
  kill "$nginx_pid" 2>/dev/null || true
  wait "$nginx_pid" 2>/dev/null || true
  nginx_pid=""
}
cleanup() {
  stop_delay_line
  stop_nginx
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

# Starts the delay line with a one-way delay of $1 ms in front of port $2 (the store's by
# default); sets via, the API address through it (https:// when $3 is https), and via_port.
start_delay_line() {
  "$out/bench/delay_line" --target "${2:-$port}" --delay "$1" >"$work/delay.out" 2>"$work/delay.err" &
  delay_pid=$!
  for _ in $(seq 100); do grep -q '^Port:' "$work/delay.out" 2>/dev/null && break; sleep 0.05; done
  grep -q '^Port:' "$work/delay.out" || { echo "the delay line did not start" >&2; cat "$work/delay.err" >&2; exit 1; }
  via_port=$(sed -n 's/^Port: //p' "$work/delay.out")
  via=${api/127.0.0.1:$port/127.0.0.1:$via_port}
  [ "${3:-http}" = http ] || via=https://${via#http://}
}

# nginx in front of the store as a store's HTTP/2 front end: TLS with a throw-away certificate
# (trusted through SSL_CERT_FILE, by curl too: bench_curl_head), http2, one process; sets
# nginx_port.
# Returns 1 when nginx is not installed.
nginx=$(command -v nginx || { [ -x /usr/sbin/nginx ] && echo /usr/sbin/nginx; } || true)
start_nginx() {
  [ -n "$nginx" ] || return 1
  local n=$work/nginx
  mkdir -p "$n/logs" "$n/temp"
  openssl req -x509 -newkey rsa:2048 -nodes -keyout "$n/key.pem" -out "$n/cert.pem" -days 2 \
    -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 2>/dev/null
  nginx_port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
  cat >"$n/nginx.conf" <<EOF
daemon off;
master_process off;
pid $n/nginx.pid;
events { worker_connections 1024; }
http {
  access_log off;
  client_body_temp_path $n/temp/body;
  proxy_temp_path $n/temp/proxy;
  fastcgi_temp_path $n/temp/fastcgi;
  uwsgi_temp_path $n/temp/uwsgi;
  scgi_temp_path $n/temp/scgi;
  client_max_body_size 0;
  # nginx closes a connection after 1,000 requests by default (a GOAWAY on HTTP/2): the tool then
  # reports the uploads in flight as failed rather than send them twice, and a push of the large
  # theme would not finish. This measures the transfer, not that limit.
  keepalive_requests 100000;
  upstream store { server 127.0.0.1:$port; keepalive 64; }
  server {
    listen 127.0.0.1:$nginx_port ssl http2;
    ssl_certificate $n/cert.pem;
    ssl_certificate_key $n/key.pem;
    location / {
      proxy_pass http://store;
      proxy_http_version 1.1;
      proxy_set_header Connection "";
      proxy_set_header Host 127.0.0.1:$port;
    }
  }
}
EOF
  "$nginx" -p "$n" -c "$n/nginx.conf" -e "$n/logs/error.log" >"$n/out" 2>&1 &
  nginx_pid=$!
  for _ in $(seq 100); do
    curl -sS --cacert "$n/cert.pem" -o /dev/null "https://127.0.0.1:$nginx_port/" 2>/dev/null && break
    sleep 0.05
  done
  export SSL_CERT_FILE=$n/cert.pem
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

clients=${CLIENTS:-mw1 mw8 mw32 seq par8 par32}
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
      # The default is 8 in flight: mw8 runs the tool without --jobs.
      opt=""
      if jobs_for "$op" && [ "$client" != mw8 ]; then opt="--jobs ${client#mw}"; fi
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

# The push's tiers: the uploads of one first folder go together, the next only once they are
# answered (assets, locales, config, snippets, blocks, sections, layout, templates, the rest).
tiers=$(python3 - "$work/files.lst" <<'PY'
import sys
ranked = {"assets", "locales", "config", "snippets", "blocks", "sections", "layout", "templates"}
first = {p.split("/")[0] for p in open(sys.argv[1]).read().split()}
print(len(first & ranked) + (1 if first - ranked else 0))
PY
)

echo "theme: $files files, $((bytes / 1000000)) MB ($size); $requests requests per push or pull; $tiers tiers"
echo "merrowick --jobs: push $push_jobs, pull $pull_jobs"

# One line per figure in results: DELAY OP CLIENT SECONDS CONNECTIONS ("-" for not taken).
: >"$work/results"
h2_rows=""
if [ -n "$h2_delays" ]; then
  if start_nginx; then
    for d in $h2_delays; do h2_rows+=" ${d}h2"; done
  else
    echo "nginx is not installed (scripts/setup installs it): no HTTP/2 rows"
  fi
fi
for d in direct $delays $h2_rows; do
  row_clients=$clients
  if [ "$d" = direct ]; then
    via=$api via_port=$port
  elif [ "${d%h2}" != "$d" ]; then
    start_delay_line "${d%h2}" "$nginx_port" https
    row_clients="mw8 par8"
  else
    start_delay_line "$d"
  fi
  export MERROWICK_API=$via
  runs=$reps
  if { [ "$d" = direct ] || [ "$d" = 0 ]; } && [ "$runs" -lt 3 ]; then runs=3; fi
  for op in push pull; do
    for client in $clients; do
      case " $row_clients " in *" $client "*) ;; *) continue ;; esac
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

python3 - "$work/results" "$requests" "$push_jobs" "$pull_jobs" "$tiers" <<'PY'
import sys
rows = [l.split() for l in open(sys.argv[1])]
requests = int(sys.argv[2])
jobs = {"push": sys.argv[3] == "yes", "pull": sys.argv[4] == "yes"}
tiers = int(sys.argv[5])
t = {(d, op, c): (None if s == "-" else float(s)) for d, op, c, s, _ in rows}
conns = {(d, op, c): n for d, op, c, _, n in rows}
delays = list(dict.fromkeys(r[0] for r in rows))
DASH = "—"
def secs(v): return DASH if v is None else f"{v:.2f}"
def ratio(a, b): return None if a is None or b is None else a / b
def delay(d): return 0.0 if d == "direct" else float(d.removesuffix("h2")) / 1000
def label(d): return "direct" if d == "direct" else (f"{d[:-2]} ms, HTTP/2" if d.endswith("h2") else f"{d} ms")
goals = [("mw1", "seq", 1.05), ("mw8", "par8", 1.2), ("mw32", "par32", 1.2)]

print()
print("wall time in seconds; ratio = merrowick / curl (under 1: merrowick is faster); the default is 8 in flight;")
print(f"push's default / par 8 in brackets: against par 8 plus one round trip per tier ({tiers} tiers)")
print()
print("| D | | jobs 1 | default (8) | jobs 32 | curl seq | curl par 8 | curl par 32 | jobs 1 / seq | default / par 8 | jobs 32 / par 32 |")
print("|---|---|---|---|---|---|---|---|---|---|---|")
missed = []
for d in delays:
    for op in ("push", "pull"):
        v = {c: t.get((d, op, c)) for c in ("mw1", "mw8", "mw32", "seq", "par8", "par32")}
        cells = [secs(v[c]) for c in ("mw1", "mw8", "mw32", "seq", "par8", "par32")]
        for a, b, goal in goals:
            r = judged = ratio(v[a], v[b])
            extra = ""
            if op == "push" and a == "mw8" and r is not None:
                judged = ratio(v[a], v[b] + tiers * 2 * delay(d))
                extra = f" ({judged:.2f})"
            mark = ""
            if d in ("25", "25h2") and judged is not None:
                mark = " ok" if judged <= goal else " MISSED"
                if judged > goal: missed.append(f"{label(d)} {op} {a} / {b} = {judged:.2f} > {goal}")
            cells.append(DASH if r is None else f"{r:.2f}{extra}{mark}")
        print(f"| {label(d)} | {op} | " + " | ".join(cells) + " |")
print()
print("goals at D = 25 ms: jobs 1 / seq <= 1.05, default / par 8 <= 1.2 (push: par 8 plus a round trip per tier),"
      " jobs 32 / par 32 <= 1.2" + ("" if not missed else "; missed: " + "; ".join(missed)))
if not (jobs["push"] and jobs["pull"]):
    print("merrowick has no --jobs yet" + ("" if not (jobs["push"] or jobs["pull"]) else " on every command")
          + ": its jobs 1 column is the tool as it is (one request at a time)")

# What each round trip added: the sequential runs against the direct ones.
if "direct" in delays:
    print()
    for d in [d for d in delays[1:] if not d.endswith("h2")]:
        parts = []
        for op in ("push", "pull"):
            for c, name in (("seq", "curl"), ("mw1", "merrowick")):
                a, b = t.get((d, op, c)), t.get(("direct", op, c))
                if a is not None and b is not None:
                    parts.append(f"{op} {name} {(a - b) / requests * 1000:.2f}")
        print(f"D = {d} ms: time added per sequential request (ms, 2D = {2 * float(d):g}): " + ", ".join(parts))
print()
for d in delays:
    print(f"connections at {label(d)}: " + "; ".join(
        f"{op} " + " ".join(f"{c}={conns.get((d, op, c), '-')}" for c in ("mw1", "mw8", "mw32", "seq", "par8", "par32"))
        for op in ("push", "pull")))
print(f"load average at the end: {open('/proc/loadavg').read().split()[0]}")
PY
