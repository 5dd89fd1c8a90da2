#!/usr/bin/env bash
# The manual page documents every option the tool accepts: for each command in the tool's own
# usage text, every option that `merrowick <command> -h` lists must have an entry under that
# command in the manual's OPTIONS section (`.Ss <command>`, then `.It Fl -<option>`), and a
# default the listing shows must appear in that entry. An option added to the tool without a
# word in the manual fails here.
# usage: manual_options_test.sh TOOL MANUAL_PAGE
set -euo pipefail
tool=$1 page=$2

tmp=$(mktemp -d "${TMPDIR:-/tmp}/merrowick-manual-test.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
# The listings need no store; a command that reads the configuration reads an empty one.
export HOME="$tmp" XDG_CONFIG_HOME="$tmp/config" MERROWICK_CONFIG="$tmp/config.json"
unset MERROWICK_TOKEN MERROWICK_API

# The manual's OPTIONS entries as "<command>|<option>|<entry text>", one a line.
awk '
  /^\.Sh / { in_options = ($0 == ".Sh OPTIONS"); command = ""; next }
  !in_options { next }
  /^\.Ss / { command = substr($0, 5); option = ""; next }
  /^\.It Fl -/ && command != "" {
    if (option != "") print command "|" option "|" text
    option = $3; sub(/^-/, "", option); text = ""; next
  }
  /^\.El/ { if (option != "") print command "|" option "|" text; option = ""; next }
  option != "" { text = text " " $0 }
' "$page" >"$tmp/documented"

# The commands, from the tool's usage text: "  merrowick theme push [...]  ..." -> "theme push".
commands=$("$tool" help | sed -n 's/^  merrowick \(theme [a-z]*\|[a-z]*\).*/\1/p' | sort -u)
[ -n "$commands" ] || { echo "no commands found in '$tool help'" >&2; exit 1; }

failures=0 checked=0
for command in $(printf '%s\n' "$commands" | tr ' ' '+'); do
  command=${command//+/ }
  # The listing goes to standard error; "-h" asks for it.
  # shellcheck disable=SC2086
  listing=$("$tool" $command -h 2>&1 >/dev/null </dev/null || true)
  options=$(sed -n 's/^  -\([a-z][a-z-]*\).*/\1/p' <<<"$listing")
  for option in $options; do
    checked=$((checked + 1))
    entry=$(awk -F'|' -v c="$command" -v o="$option" '$1 == c && $2 == o { print $3; found = 1 } END { exit !found }' "$tmp/documented") || {
      echo "FAIL: 'merrowick $command' takes --$option, but the manual has no '.It Fl -$option' under '.Ss $command'" >&2
      failures=$((failures + 1))
      continue
    }
    # The line after the option's own holds its help text, with "(default X)" or '(default "X")'.
    default=$(grep -A1 "^  -$option\( \|$\)" <<<"$listing" | sed -n '2s/.*(default "\{0,1\}\([^":)][^")]*\)"\{0,1\})$/\1/p')
    if [ -n "$default" ] && [[ "$entry" != *"$default"* ]]; then
      echo "FAIL: the manual's entry for 'merrowick $command --$option' does not give its default $default" >&2
      failures=$((failures + 1))
    fi
  done
done

if [ "$checked" -eq 0 ]; then
  echo "FAIL: no option listing could be read from $tool" >&2
  exit 1
fi
if [ "$failures" -gt 0 ]; then exit 1; fi
echo "every option the tool lists is documented in $page"
