# What the bench/run-*.sh scripts share; sourced from the project's root folder.
#   bench_build TARGET...   a Release build of those targets in build-bench/ (its log shown on failure)
#   bench_theme SIZE        sets $theme to the generated theme of that size in build-bench/, made once
# For the scripts that talk to the local store (the caller sets $work, a folder of its own):
#   bench_store_start       starts merrowick-devstore with its data in $work/data; sets store_pid,
#                           api, token and port, and exports MERROWICK_API and MERROWICK_TOKEN
#   bench_store_stop        stops it (safe to call twice)
#   bench_files DIR         the files of a theme folder (theme paths), one a line
#   bench_empty_theme       a new theme without files, created on the store; its id on stdout
#   bench_theme_files ID    how many files the store holds for that theme
#   bench_closed_connections PORT
#                           the client ports of connections towards PORT that have ended, sorted
#   bench_curl_push API ID DIR LIST   curl config: one PUT per listed file of DIR, to theme ID
#   bench_curl_pull API ID DEST LIST  curl config: one GET per listed file, written below DEST
#   bench_now               the time in seconds, with fractions
out=build-bench
jobs=$(nproc 2>/dev/null || echo 2)

# The programs the benchmarks run besides the tools they build, by Debian package.
for need in curl:curl python3:python3 ss:iproute2 /usr/bin/time:time cc:gcc; do
  command -v "${need%%:*}" >/dev/null ||
    { echo "${need%%:*} is not installed: install the Debian package ${need#*:} (scripts/setup does)" >&2; exit 1; }
done

bench_build() {
  cmake -S . -B "$out" -G Ninja -DCMAKE_BUILD_TYPE=Release -DMERROWICK_BENCH=ON -DMERROWICK_TESTS=OFF >/dev/null
  cmake --build "$out" -j "$jobs" --target "$@" >"$out/build.log" || { cat "$out/build.log" >&2; return 1; }
}

bench_theme() {
  theme=$PWD/$out/theme-$1
  if [ ! -d "$theme" ]; then
    local gen=../shared/tools/gen_theme.py
    [ -f "$gen" ] || gen=/work/shared/tools/gen_theme.py
    python3 "$gen" --size "$1" --out "$theme" >/dev/null
  fi
}

store_pid=""
bench_store_start() {
  mkdir -p "$work/data"
  # The generated themes cut some templates in the middle of a tag.
  "$out/merrowick-devstore" --data "$work/data" --templates lenient >"$work/store.out" 2>"$work/store.err" &
  store_pid=$!
  for _ in $(seq 100); do grep -q '^Data:' "$work/store.out" 2>/dev/null && break; sleep 0.1; done
  grep -q '^Data:' "$work/store.out" || { echo "the local store did not start" >&2; cat "$work/store.err" >&2; return 1; }
  api=$(sed -n 's/^API: //p' "$work/store.out")
  token=$(sed -n 's/^Token: //p' "$work/store.out")
  port=${api##*:}; port=${port%%/*}
  export MERROWICK_API=$api MERROWICK_TOKEN=$token
}

bench_store_stop() {
  [ -n "$store_pid" ] || return 0
  kill "$store_pid" 2>/dev/null || true
  wait "$store_pid" 2>/dev/null || true
  store_pid=""
}

bench_files() {
  python3 - "$1" <<'PY'
import os, sys
root = sys.argv[1]
for d, _, names in os.walk(root):
    for n in names:
        if not n.startswith("."):  # the binding file that the tool writes
            print(os.path.relpath(os.path.join(d, n), root))
PY
}

bench_empty_theme() {
  printf 'PK\005\006\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0' >"$work/empty.zip"
  curl -sS --fail -H "Authorization: Bearer $token" -F "archive=@$work/empty.zip" "$api/themes" |
    python3 -c 'import json,sys; print(json.load(sys.stdin)["theme"]["id"])'
}

bench_theme_files() {
  curl -sS --fail -H "Authorization: Bearer $token" "$api/themes/$1" |
    python3 -c 'import json,sys; print(len(json.load(sys.stdin)["files"]))'
}

# TIME-WAIT sockets are what closed connections leave behind, on whichever side closed first.
bench_closed_connections() {
  { ss -Htan state time-wait "( dport = :$1 )" | awk '{ print $3 }'
    ss -Htan state time-wait "( sport = :$1 )" | awk '{ print $4 }'; } | sed 's/.*://' | sort -u
}

# The headers every curl config starts with; the tool sends the same. With SSL_CERT_FILE set,
# curl trusts it too (the option holds until the config's next "next").
bench_curl_head() {
  printf 'header = "Authorization: Bearer %s"\nheader = "Accept: application/json"\nheader = "Expect:"\n' "$token"
  [ -z "${SSL_CERT_FILE:-}" ] || printf 'cacert = "%s"\n' "$SSL_CERT_FILE"
}

bench_curl_push() {
  local base=$1 id=$2 dir=$3 list=$4 p
  bench_curl_head
  echo 'header = "Content-Type: application/octet-stream"'
  while read -r p; do
    printf 'upload-file = "%s/%s"\nurl = "%s/themes/%s/files/%s"\noutput = "/dev/null"\n' "$dir" "$p" "$base" "$id" "$p"
  done <"$list"
}

bench_curl_pull() {
  local base=$1 id=$2 dest=$3 list=$4 p
  bench_curl_head
  echo 'create-dirs'
  while read -r p; do
    printf 'url = "%s/themes/%s/files/%s"\noutput = "%s/%s"\n' "$base" "$id" "$p" "$dest" "$p"
  done <"$list"
}

bench_now() { date +%s.%N; }
