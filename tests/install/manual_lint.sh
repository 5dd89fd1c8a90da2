#!/usr/bin/env bash
# The manual page passes mandoc's strictest check: not one message, style hints included.
# usage: manual_lint.sh MANUAL_PAGE
set -uo pipefail
page=$1
command -v mandoc >/dev/null || { echo "mandoc is not installed (scripts/setup installs it)" >&2; exit 1; }
messages=$(mandoc -T lint -W style "$page" 2>&1)
status=$?
if [ "$status" -ne 0 ] || [ -n "$messages" ]; then
  printf '%s\n' "$messages" >&2
  echo "mandoc -T lint -W style $page: exit status $status" >&2
  exit 1
fi
echo "$page: mandoc -T lint reports nothing"
