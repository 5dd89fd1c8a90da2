#!/usr/bin/env bash
# The generated completion script of one shell, in that shell:
#   - it loads without a message and registers itself for merrowick;
#   - completing offers the commands, theme's sub-commands and, for every command in the tool's
#     usage text, exactly the options its own listing (`merrowick <command> -h`) shows;
#   - --store offers the saved stores (read from `merrowick stores`), --path and --out offer
#     files and folders, a boolean option takes no value, other values get nothing offered.
# The lines are completed at their end, as by a Tab there. Needs no network.
# usage: completion_test.sh bash|zsh|fish TOOL SCRIPT_DIR
set -euo pipefail
shell=$1 tool=$(realpath "$2") dir=$(realpath "$3")
here=$(cd "$(dirname "$0")" && pwd)
command -v "$shell" >/dev/null || { echo "$shell is not installed (scripts/setup installs it)" >&2; exit 1; }

tmp=$(mktemp -d "${TMPDIR:-/tmp}/merrowick-completion-test.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
# The scripts run `merrowick stores` as typed: the tool under test is the merrowick on the path,
# with saved stores of its own and nothing of the user's.
mkdir -p "$tmp/bin" "$tmp/home" "$tmp/work/theme"
ln -s "$tool" "$tmp/bin/merrowick"
export PATH="$tmp/bin:$PATH" HOME="$tmp/home" XDG_CONFIG_HOME="$tmp/home/.config" MERROWICK_CONFIG="$tmp/config.json"
unset MERROWICK_TOKEN MERROWICK_API
cat >"$MERROWICK_CONFIG" <<'JSON'
{
  "default": "shop",
  "stores": {
    "dev": {"api": "http://127.0.0.1:9/theme-api/v1", "token": "mwt_dev"},
    "shop": {"api": "https://api.merrowick.com/theme-api/v1", "token": "mwt_shop"},
    "shop-eu": {"api": "https://eu.merrowick.com/theme-api/v1", "token": "mwt_eu"}
  }
}
JSON
: >"$tmp/work/theme.zip"
cd "$tmp/work"

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

case $shell in
  bash) script=$dir/merrowick.bash ;;
  zsh) script=$dir/_merrowick ;;
  fish) script=$dir/merrowick.fish ;;
  *) echo "unknown shell $shell" >&2; exit 2 ;;
esac
[ -s "$script" ] || { echo "no completion script $script" >&2; exit 1; }

echo "== $script loads"
case $shell in
  bash)
    said=$(bash --norc --noprofile -c 'source "$1" && complete -p merrowick' _ "$script" 2>&1) || true
    want="complete -F _merrowick merrowick" ;;
  zsh)
    # Found on $fpath by compinit from its #compdef line, as installed, and sourced. The
    # completion system's own folders only: compinit reads every file on $fpath.
    said=$(zsh -f -c 'fpath=("${1:h}" ${(M)fpath:#*/Completion(|/Base|/Zsh|/Unix)})
                      autoload -Uz compinit && compinit -u -d "$2" && print -r -- $_comps[merrowick]
                      unset "_comps[merrowick]" && source "$1" && print -r -- $_comps[merrowick]' \
             _ "$script" "$tmp/zcompdump" 2>&1) || true
    want=$'_merrowick\n_merrowick' ;;
  fish)
    said=$(fish --no-config -c 'source $argv[1]; and complete -c merrowick | count' "$script" 2>&1) || true
    # Some entries, and nothing else said.
    [[ $said =~ ^[1-9][0-9]*$ ]] && want=$said || want="a count of completion entries" ;;
esac
[ "$said" = "$want" ] || fail "loading $script in $shell said: $said (wanted: $want)"

# Prints, for each line given, the words the shell offers at its end, then "--end--".
complete_lines() {
  case $shell in
    bash)
      bash --norc --noprofile -c '
        source "$1"
        shift
        for line in "$@"; do
          # The words as bash splits them for a completion function: at blanks, and with "="
          # (in COMP_WORDBREAKS) a word of its own.
          COMP_WORDS=()
          for word in $line; do
            if [[ $word == -*=* ]]; then
              COMP_WORDS+=("${word%%=*}" "=")
              [ -n "${word#*=}" ] && COMP_WORDS+=("${word#*=}")
            else
              COMP_WORDS+=("$word")
            fi
          done
          [[ $line == *" " ]] && COMP_WORDS+=("")
          COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
          COMP_LINE=$line COMP_POINT=${#line}
          COMPREPLY=()
          _merrowick merrowick "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD-1]}"
          (( ${#COMPREPLY[@]} )) && printf "%s\n" "${COMPREPLY[@]}"
          echo --end--
        done' _ "$script" "$@" ;;
    zsh) zsh -f "$here/complete.zsh" "$dir" "$tmp/zcompdump" "$@" ;;
    fish)
      fish --no-config -c '
        source $argv[1]
        for line in $argv[2..-1]
          complete -C "$line" | string replace -r "\t.*" ""
          echo -- --end--
        end' "$script" "$@" ;;
  esac
}

# The words each line should offer, as "<line number> <word>" lines.
lines=() wanted=""
expect() {
  local word
  lines+=("$1")
  shift
  for word in "$@"; do wanted+="$((${#lines[@]} - 1)) $word"$'\n'; done
}

expect "merrowick " help login logout stores theme version
expect "merrowick lo" login logout
expect "merrowick theme " check dev init list open package pull push
expect "merrowick theme pu" pull push
# Every command of the usage text offers the options its listing shows, and nothing else.
commands=$(merrowick help | sed -n 's/^  merrowick \(theme [a-z]*\|[a-z]*\).*/\1/p' | sort -u)
[ "$(wc -l <<<"$commands")" -ge 11 ] || fail "the usage text lists too few commands: $commands"
while read -r command; do
  # shellcheck disable=SC2086
  options=$(merrowick $command -h 2>&1 >/dev/null </dev/null | sed -n 's/^  -\([a-z][a-z-]*\).*/--\1/p' || true)
  # shellcheck disable=SC2086
  expect "merrowick $command --" $options
done <<<"$commands"
expect "merrowick theme push --" --dry-run --force --jobs --new --nodelete --only --path --publish --store --theme
expect "merrowick theme list --j" --json
expect "merrowick theme check --" --json --path --store --strict
# Values: saved stores, files and folders, nothing; a boolean option takes none.
expect "merrowick theme push --store " dev shop shop-eu
expect "merrowick theme pull --store sh" shop shop-eu
expect "merrowick login --store=" dev shop shop-eu
expect "merrowick theme package --out " theme theme.zip
expect "merrowick theme check --path=th" theme theme.zip
expect "merrowick theme push --jobs "
expect "merrowick theme push --only "
# The word after an option that takes a value is that value, whatever it looks like; fish
# offers options for any word that starts with "-", as it does for every command.
[ "$shell" = fish ] || expect "merrowick theme push --theme --n"
expect "merrowick theme push --dry-run --n" --new --nodelete
expect "merrowick theme list --json --s" --store

echo "== completing ${#lines[@]} lines in $shell"
answer=$(complete_lines "${lines[@]}") || fail "$shell failed while completing"
# The same for the words offered; a folder's trailing "/" and an "--option=" before a value are
# left out, since shells differ there.
i=0 offered=""
while IFS= read -r word; do
  if [ "$word" = --end-- ]; then
    i=$((i + 1))
    continue
  fi
  word=${word%/}
  [[ $word == --*=* ]] && word=${word#*=}
  [ -n "$word" ] && offered+="$i $word"$'\n'
done <<<"$answer"
[ "$i" -eq "${#lines[@]}" ] || fail "$shell answered $i of ${#lines[@]} lines"
while read -r mark i word; do
  case $mark in
    "<") fail "'${lines[i]}<Tab>' in $shell does not offer $word" ;;
    ">") fail "'${lines[i]}<Tab>' in $shell offers $word" ;;
  esac
done < <(diff <(LC_ALL=C sort -u <<<"$wanted") <(LC_ALL=C sort -u <<<"$offered") || true)

if [ "$failures" -gt 0 ]; then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "$shell completion: all ${#lines[@]} lines complete as expected"
