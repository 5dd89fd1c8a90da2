#!/usr/bin/env bash
# Kills the tool with SIGKILL at spread-out moments during pull, package, login, init and
# push --new, as a closed laptop lid or a cancelled CI job would, and checks what each kill leaves
# for the next run: no half-written file, configuration and binding files that parse, nothing in
# the temporary folder, and a next run of the same command (and of theme check) that succeeds
# and leaves nothing over once the killed run's temporaries are stale.
# usage: kill_test.sh TOOL DEVSTORE [KILLS]
set -uo pipefail
tool=$1 devstore=$2 kills=${3:-8}

work=$(mktemp -d "${TMPDIR:-/tmp}/merrowick-kill.XXXXXX")
store_pid=""
cleanup() {
  [ -n "$store_pid" ] && kill "$store_pid" 2>/dev/null && wait "$store_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

# The tool's surroundings: its own configuration, temporary folder and home.
mkdir -p "$work/tmp" "$work/home"
export TMPDIR=$work/tmp HOME=$work/home MERROWICK_CONFIG=$work/config/config.json
unset MERROWICK_TOKEN MERROWICK_API MERROWICK_JOBS XDG_CONFIG_HOME

"$devstore" --port 0 --data "$work/store" >"$work/store.out" 2>&1 &
store_pid=$!
for _ in $(seq 100); do grep -q '^Data:' "$work/store.out" 2>/dev/null && break; sleep 0.1; done
api=$(sed -n 's/^API: //p' "$work/store.out")
token=$(sed -n 's/^Token: //p' "$work/store.out")
[ -n "$api" ] || { cat "$work/store.out" >&2; echo "the local store did not start" >&2; exit 1; }

# A theme big enough that every command takes a moment: 240 files, about 12 MB, mostly images.
python3 - "$work/theme" <<'PY'
import os, sys, random
root = sys.argv[1]
random.seed(7)
files = {"theme.json": '{\n  "name": "Kill",\n  "version": "1.0.0",\n  "handle": "kill"\n}\n',
         "layout/theme.twig": "<html>{{ content }}</html>\n", "config/settings_data.json": "{}\n"}
for i in range(60):
    files[f"sections/s{i}.twig"] = f"<section>{i}</section>\n" * 40
    files[f"snippets/n{i}.twig"] = f"<div>{i}</div>\n" * 30
for i in range(57):
    files[f"assets/img{i}.png"] = os.urandom(random.randint(20000, 180000))
for path, content in files.items():
    full = os.path.join(root, path)
    os.makedirs(os.path.dirname(full), exist_ok=True)
    with open(full, "wb") as f:
        f.write(content if isinstance(content, bytes) else content.encode())
PY

run() { "$tool" "$@" >"$work/run.out" 2>"$work/run.err"; }
must() { run "$@" || { fail "$* exited $?: $(cat "$work/run.err")"; return 1; }; }
login() { must login --store kill --api "$api" --token "$token"; }

# Starts the tool in the background and kills it after `delay` seconds (it may be done by then).
killed() {
  local delay=$1; shift
  "$tool" "$@" >/dev/null 2>&1 &
  local pid=$!
  sleep "$delay"
  kill -9 "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
  return 0
}

# How long an uninterrupted run takes, in seconds, so that the kills spread over it.
timed() {
  local start end
  start=$(date +%s.%N)
  "$@" >/dev/null 2>&1
  end=$(date +%s.%N)
  python3 -c "print(max(float('$end') - float('$start'), 0.02))"
}
moment() { python3 -c "print(round($1 * $2 / $kills, 4))"; }

parses() { [ ! -e "$1" ] || python3 -m json.tool "$1" >/dev/null 2>&1 || fail "$2: $1 does not parse"; }
# Makes the tool's temporaries under a folder stale, as if the next run came an hour later, and
# counts the kills that caught the tool with some open.
caught=0
age_temporaries() {
  [ -z "$(find "$1" -name '*.merrowick-tmp' 2>/dev/null)" ] || caught=$((caught + 1))
  find "$1" -name '*.merrowick-tmp' -prune -exec touch -d '1 hour ago' {} + 2>/dev/null
}
no_temporaries() {
  local left
  left=$(find "$1" -name '*.merrowick-tmp' 2>/dev/null)
  [ -z "$left" ] || fail "$2: temporaries left in $1: $left"
}
empty_tmp() {
  local left
  left=$(ls -A "$TMPDIR")
  [ -z "$left" ] || fail "$1: left in the temporary folder: $left"
}
# Every regular file below $1 (temporaries and the binding file aside) is the same as in $2.
files_whole() {
  python3 - "$1" "$2" "$3" <<'PY' || failures=$((failures + 1))
import os, sys
got, want, what = sys.argv[1:4]
bad = []
for d, dirs, names in os.walk(got):
    dirs[:] = [x for x in dirs if not x.endswith(".merrowick-tmp")]
    for n in names:
        if n.endswith(".merrowick-tmp") or n == ".merrowick.json":
            continue
        rel = os.path.relpath(os.path.join(d, n), got)
        src = os.path.join(want, rel)
        if not os.path.exists(src) or open(src, "rb").read() != open(os.path.join(d, n), "rb").read():
            bad.append(rel)
if bad:
    print(f"FAIL: {what}: half-written or wrong files: {bad[:5]}", file=sys.stderr)
    sys.exit(1)
PY
}

login || exit 1
must theme push --new --path "$work/theme" || exit 1
id=$(python3 -c "import json; print(json.load(open('$work/theme/.merrowick.json'))['theme'])")

echo "== pull"
t=$(timed "$tool" theme pull --theme "$id" --path "$work/probe")
rm -rf "$work/probe"
for i in $(seq 0 $((kills - 1))); do
  rm -rf "$work/pulled" && mkdir "$work/pulled"
  killed "$(moment "$t" "$i")" theme pull --theme "$id" --path "$work/pulled"
  files_whole "$work/pulled" "$work/theme" "pull killed at $i"
  parses "$work/pulled/.merrowick.json" "pull killed at $i"
  age_temporaries "$work/pulled"
  must theme pull --theme "$id" --path "$work/pulled"
  files_whole "$work/pulled" "$work/theme" "pull after a kill"
  no_temporaries "$work/pulled" "pull after a kill"
  must theme check --path "$work/pulled"
  empty_tmp pull
done

echo "== package"
mkdir -p "$work/packages"
must theme package --path "$work/theme" --out "$work/packages/kill.zip"
t=$(timed "$tool" theme package --path "$work/theme" --out "$work/packages/kill.zip")
for i in $(seq 0 $((kills - 1))); do
  killed "$(moment "$t" "$i")" theme package --path "$work/theme" --out "$work/packages/kill.zip"
  python3 -m zipfile -t "$work/packages/kill.zip" >/dev/null 2>&1 || fail "package killed at $i: the package is damaged"
  age_temporaries "$work/packages"
  must theme package --path "$work/theme" --out "$work/packages/kill.zip"
  no_temporaries "$work/packages" "package after a kill"
  empty_tmp package
done

echo "== login"
t=$(timed "$tool" login --store kill --api "$api" --token "$token")
for i in $(seq 0 $((kills - 1))); do
  killed "$(moment "$t" "$i")" login --store "k$i" --api "$api" --token "$token"
  parses "$MERROWICK_CONFIG" "login killed at $i"
  age_temporaries "$work/config"
  login
  no_temporaries "$work/config" "login after a kill"
  must stores
  empty_tmp login
done

echo "== init"
t=$(timed "$tool" theme init "$work/inits/probe")
for i in $(seq 0 $((kills - 1))); do
  rm -rf "$work/inits/shop"
  killed "$(moment "$t" "$i")" theme init "$work/inits/shop"
  # Either no theme or a whole one: never a half folder that the next init refuses.
  if [ -e "$work/inits/shop" ]; then
    [ -z "$(ls -A "$work/inits/shop")" ] || {
      parses "$work/inits/shop/.merrowick.json" "init killed at $i"
      python3 -m json.tool "$work/inits/shop/theme.json" >/dev/null 2>&1 || fail "init killed at $i: a half theme"
      [ -e "$work/inits/shop/.merrowick.json" ] || fail "init killed at $i: a theme without its binding"
      rm -rf "$work/inits/shop"
    }
  fi
  age_temporaries "$work/inits"
  must theme init "$work/inits/shop"
  no_temporaries "$work/inits" "init after a kill"
  must theme check --path "$work/inits/shop"
  empty_tmp init
done

echo "== push --new"
t=$(timed "$tool" theme push --new --path "$work/theme")
for i in $(seq 0 $((kills - 1))); do
  killed "$(moment "$t" "$i")" theme push --new --path "$work/theme"
  parses "$work/theme/.merrowick.json" "push --new killed at $i"
  empty_tmp "push --new killed at $i"
  must theme push --new --path "$work/theme"
  must theme check --path "$work/theme"
  no_temporaries "$work/theme" "push --new after a kill"
done

if [ "$failures" -gt 0 ]; then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "every kill left the next run a clean start ($caught kills caught temporaries open)"
