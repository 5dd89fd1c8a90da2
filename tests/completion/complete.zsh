#!/usr/bin/env zsh
# Completes each LINE in an interactive zsh, as a user pressing Tab at its end would, and prints
# the words offered for it, one a line, then "--end--". zsh completes only inside its line
# editor, so the lines are typed into a zsh on a pseudo-terminal (zpty); every word the
# completion functions add is also written to a file, which is what is printed.
# compinit reads the head of every function file on $fpath, which takes seconds: only the
# completion system's own folders are on it, and its dump file (DUMP, made when missing) is
# trusted as it is.
# usage: zsh -f complete.zsh SCRIPT_DIR DUMP LINE...
emulate -L zsh
zmodload zsh/zpty || exit 1
dir=$1 dump=$2
shift 2
out=$(mktemp -d "${TMPDIR:-/tmp}/merrowick-zsh-test.XXXXXX") || exit 1
trap 'zpty -d shell 2>/dev/null; rm -rf $out' EXIT

zpty shell zsh -f -i || exit 1
# Keys are typed only at a prompt, with the line editor reading them: between commands the
# terminal is in line mode, where Ctrl+U (say) would be taken by the terminal, not by zsh. The
# prompt is "READY> ", written so that the command's echo does not match it. No listing, so that
# no "do you wish to see all" question stops the line: the words are taken from compadd as the
# completion functions call it, into the file named by MERROWICK_WORDS.
zpty -w shell "PS1='RE''ADY> ' RPS1= fpath=(${(q)dir} \${(M)fpath:#*/Completion(|/Base|/Zsh|/Unix)})"
zpty -w shell "autoload -Uz compinit && compinit -C -d ${(q)dump}; unsetopt autolist beep"
zpty -w shell 'compadd() {
  if (( ${@[(I)-[OAD]*]} )); then builtin compadd "$@"; return; fi
  local -a words
  builtin compadd -O words "$@"
  (( $#words )) && print -rl -- $words >>$MERROWICK_WORDS
  builtin compadd "$@"
}'
zpty -w shell "MERROWICK_WORDS=${(q)out}/1; print SETUP''DONE"
zpty -r shell reply '*SETUPDONE*READY> *' || { print -u2 'zsh did not start'; exit 1 }
integer n=0
for line in "$@"; do
  (( n++ ))
  touch $out/$n
  # The line, Tab, then Ctrl+A Ctrl+K to clear it; the command after it names the next file.
  zpty -w -n shell "$line"$'\t\C-a\C-k'
  zpty -w shell "MERROWICK_WORDS=${(q)out}/$(( n + 1 )); print CASE$n''DONE"
  zpty -r shell reply "*CASE${n}DONE*READY> *" || { print -u2 "zsh did not finish completing: $line"; exit 1 }
  cat $out/$n
  print -- --end--
done
zpty -w shell exit
