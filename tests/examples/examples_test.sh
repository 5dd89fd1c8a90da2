#!/usr/bin/env bash
# The examples users copy, run as printed against the local store, so that they stay true:
#   manual  every "$ " line of the manual page's EXAMPLES section, in order, in one shell, with
#           `merrowick` on the PATH and a local store started here;
#   readme  every command of the README's "Try it" section, in order, from a folder where
#           build/ is this build (the first command starts the store).
# What a reader fills in (a token, a theme id, a port) is replaced through the table below; a
# command that runs until stopped is started, waited for until it says it is ready, given a
# change to upload where it is `theme dev`, and stopped with Ctrl+C's signal.
# usage: examples_test.sh manual|readme TOOL DEVSTORE SOURCE_DIR
set -uo pipefail
mode=$1 tool=$(realpath "$2") devstore=$(realpath "$3") source=$(realpath "$4")

work=$(mktemp -d "${TMPDIR:-/tmp}/merrowick-examples.XXXXXX")
pids=()
cleanup() {
  local pid
  # A command started from the examples leads a process group of its own (see below).
  for pid in "${pids[@]}"; do
    kill -- "-$pid" 2>/dev/null || kill "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
  done
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# The examples' own surroundings: a configuration, a home and a temporary folder of their own.
mkdir -p "$work/home" "$work/tmp" "$work/bin" "$work/run"
export HOME=$work/home TMPDIR=$work/tmp MERROWICK_CONFIG=$work/config/config.json
unset MERROWICK_TOKEN MERROWICK_API MERROWICK_JOBS XDG_CONFIG_HOME XDG_CACHE_HOME
ln -s "$tool" "$work/bin/merrowick"
export PATH="$work/bin:$PATH"

port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
api=http://127.0.0.1:$port/theme-api/v1
token=mwt_examples

# The theme of the binding file in the current folder (the one the first example created).
bound_theme() { python3 -c 'import json; print(json.load(open(".merrowick.json"))["theme"])'; }

# What the examples leave to the reader, and what stands for it here: pairs of text as printed
# and text run, replaced in this order.
case $mode in
  manual) substitutions=(
    'mwt_...'           "$token"                               # the store's theme token
    'merrowick login '  "merrowick login --api $api "          # the local store, not the platform
    'MERROWICK_TOKEN='  "MERROWICK_API=$api MERROWICK_TOKEN="  # the same, for a token from the environment
    '--theme 12'        '--theme $(bound_theme)'               # the theme the first example created
  ) ;;
  readme) substitutions=(
    '8585'                "$port"        # a free port
    '/tmp/merrowick-try'  "$work/store"  # the store's data folder
  ) ;;
  *) echo "usage: examples_test.sh manual|readme TOOL DEVSTORE SOURCE_DIR" >&2; exit 2 ;;
esac

# Commands that run until they are stopped, by a word in them, and the line that says they are ready.
ready_line() {
  case $1 in
    *merrowick-devstore*) echo '^Data: ' ;;
    *"theme dev"*) echo '^Press Ctrl\+C to stop\.$' ;;
  esac
}

# The commands, as printed.
case $mode in
  manual)
    commands=$(awk '/^\.Sh / { inside = ($0 == ".Sh EXAMPLES"); next }
                    inside && /^\$ / { print substr($0, 3) }' "$source/docs/merrowick.1") ;;
  readme)
    commands=$(awk '/^## / { inside = ($0 == "## Try it"); next }
                    inside && /^```/ { fenced = !fenced; next }
                    inside && fenced && NF { print }' "$source/README.md") ;;
esac
[ "$(wc -l <<<"$commands")" -ge 4 ] || fail "too few examples found: $commands"

# The manual's examples need a store; the README's start their own.
if [ "$mode" = manual ]; then
  "$devstore" --port "$port" --data "$work/store" --token "$token" >"$work/store.out" 2>&1 &
  pids+=($!)
  for _ in $(seq 100); do grep -q '^Data:' "$work/store.out" && break; sleep 0.1; done
  grep -q '^Data:' "$work/store.out" || fail "the local store did not start: $(cat "$work/store.out")"
else
  ln -s "$(dirname "$tool")" "$work/run/build"
fi
cd "$work/run"

# Waits up to 30 s for a line matching pattern in file.
await() {
  local pattern=$1 file=$2
  for _ in $(seq 300); do grep -qE "$pattern" "$file" 2>/dev/null && return 0; sleep 0.1; done
  return 1
}

n=0
while IFS= read -r printed; do
  n=$((n + 1))
  line=$printed
  for ((i = 0; i < ${#substitutions[@]}; i += 2)); do
    line=${line//"${substitutions[i]}"/"${substitutions[i + 1]}"}
  done
  echo "\$ $printed"
  ready=$(ready_line "$line")
  if [ -z "$ready" ]; then
    eval "$line" </dev/null || fail "example $n exited with status $?: $printed"
    continue
  fi
  out="$work/background-$n.out"
  # In a process group of its own, as a terminal would start it: a script's background commands
  # otherwise ignore Ctrl+C's signal.
  set -m
  eval "$line" </dev/null >"$out" 2>&1 &
  pid=$!
  set +m
  pids+=("$pid")
  await "$ready" "$out" || { cat "$out"; fail "example $n never said it was ready: $printed"; }
  if [[ $line == *"theme dev"* ]]; then
    # A save in the theme folder goes to the store.
    folder=.
    [[ $line =~ --path\ ([^ ]+) ]] && folder=${BASH_REMATCH[1]}
    printf '\n.example { color: #c0392b; }\n' >>"$folder/assets/theme.css"
    await $'\xE2\x9C\x93 assets/theme.css$' "$out" || { cat "$out"; fail "example $n did not upload a saved file: $printed"; }
    kill -INT -- "-$pid"
    wait "$pid"
    status=$?
    cat "$out"
    [ "$status" -eq 130 ] || [ "$status" -eq 0 ] || fail "example $n ended with status $status after Ctrl+C: $printed"
  else
    cat "$out"
  fi
done <<<"$commands"

# What the examples say they do.
if [ "$mode" = manual ]; then
  others=$(cd shop-theme && find . -type f ! -path './sections/*' ! -name .merrowick.json)
  [ -z "$others" ] || fail "the pull of --only sections wrote other files: $others"
  [ -n "$(ls shop-theme/sections)" ] || fail "the pull of --only sections wrote no sections"
  python3 -m json.tool findings.json >/dev/null || fail "findings.json is not JSON"
  unzip -tq dist/my-shop.zip >/dev/null || fail "dist/my-shop.zip does not test as a ZIP archive"
fi
echo "all $n commands of the $mode examples ran"
