#!/usr/bin/env bash
# The Debian package and `cmake --install` of a built tree, as a user would get them:
#   - cpack builds merrowick_<version>_<arch>.deb with the right control fields and nothing but
#     the tool, its shell completion scripts, its manual page and README in it;
#   - the package installs with dpkg -i into a throw-away root (its own dpkg database, so the
#     machine's is never touched; --force-not-root lets this run without being root, and
#     --force-depends because that root has none of the libraries the package depends on);
#   - `cmake --install --prefix` lays out the same files;
#   - in both, the installed tool runs and carries no debug information.
# Needs no network. Everything it writes is in one temporary folder, removed on every way out.
#
# usage: package_test.sh BUILD_DIR SOURCE_DIR VERSION BUILD_TYPE CMAKE CPACK
set -euo pipefail

build=$1 source=$2 version=$3 build_type=$4 cmake=$5 cpack=$6
# dpkg wants ldconfig and start-stop-daemon on the search path, even with nothing to run.
export PATH="$PATH:/usr/sbin:/sbin"
# The programs it runs, and the Debian package of each (CPack's Debian generator runs file).
for need in dpkg:dpkg dpkg-deb:dpkg readelf:binutils man:man-db file:file; do
  program=${need%%:*} package=${need#*:}
  command -v "$program" >/dev/null ||
    { echo "$program is not installed: install the Debian package $package (scripts/setup does)" >&2; exit 1; }
done

tmp=$(mktemp -d "${TMPDIR:-/tmp}/merrowick-install-test.XXXXXX")
trap 'rm -rf "$tmp"' EXIT

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# Runs a command with its output kept in a file; shows it only when the command fails.
quiet() {
  local log="$tmp/last.log"
  if ! "$@" >"$log" 2>&1; then
    cat "$log" >&2
    echo "command failed: $*" >&2
    return 1
  fi
}

# What an install must hold under its prefix: these files and nothing else.
expected_files="bin/merrowick
share/bash-completion/completions/merrowick
share/doc/merrowick/README.md
share/fish/vendor_completions.d/merrowick.fish
share/man/man1/merrowick.1
share/zsh/vendor-completions/_merrowick"

# check_tree DIR WHAT: DIR is an install prefix (the package's /usr or a --prefix).
check_tree() {
  local dir=$1 what=$2
  local found
  found=$(cd "$dir" && find . \( -type f -o -type l \) | sed 's|^\./||' | LC_ALL=C sort)
  if [ "$found" != "$expected_files" ]; then
    fail "$what: installed files differ from the expected ones"
    diff <(echo "$expected_files") <(echo "$found") >&2 || true
  fi

  local tool="$dir/bin/merrowick"
  if [ ! -x "$tool" ]; then
    fail "$what: $tool is missing or not executable"
    return
  fi
  local said
  said=$("$tool" version 2>&1) || fail "$what: '$tool version' exited with $?"
  [ "$said" = "merrowick $version" ] || fail "$what: '$tool version' printed '$said', not 'merrowick $version'"

  # libcurl and libcrypto are loaded when first used and the C++ runtime is linked in, so that
  # starting the tool loads neither (most of the start-up of `merrowick version` otherwise).
  local needed library
  needed=$(readelf -d "$tool" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | tr '\n' ' ')
  for library in libcurl libcrypto libssl libstdc++ libgcc_s; do
    [[ " $needed" != *" $library."* ]] || fail "$what: $tool needs $library at start: $needed"
  done

  local sections
  if ! sections=$(readelf -S -W "$tool"); then
    fail "$what: readelf cannot read $tool"
  elif ! grep -q ' \.text ' <<<"$sections"; then
    fail "$what: readelf lists no .text section in $tool"
  elif grep -q '\.debug_' <<<"$sections"; then
    fail "$what: $tool still has debug sections:"
    grep '\.debug_' <<<"$sections" >&2
  fi

  cmp -s "$dir/share/man/man1/merrowick.1" "$source/docs/merrowick.1" ||
    fail "$what: share/man/man1/merrowick.1 is not docs/merrowick.1"
  cmp -s "$dir/share/doc/merrowick/README.md" "$source/README.md" ||
    fail "$what: share/doc/merrowick/README.md is not README.md"
  local installed generated
  for installed in bash-completion/completions/merrowick:merrowick.bash zsh/vendor-completions/_merrowick:_merrowick \
                   fish/vendor_completions.d/merrowick.fish:merrowick.fish; do
    generated=${installed#*:} installed=${installed%%:*}
    cmp -s "$dir/share/$installed" "$build/completions/$generated" ||
      fail "$what: share/$installed is not the generated completions/$generated"
  done
  # The manual page renders from where it was installed. (Output is taken whole before it is
  # searched: with pipefail, `man | grep -q` fails whenever grep stops reading early.)
  local rendered
  rendered=$(MANWIDTH=80 man -l "$dir/share/man/man1/merrowick.1" 2>/dev/null) ||
    fail "$what: man -l cannot render the installed manual page"
  grep -q 'merrowick theme push' <<<"$rendered" ||
    fail "$what: the rendered manual page lacks its synopsis"
}

echo "== the Debian package"
quiet "$cpack" -G DEB --config "$build/CPackConfig.cmake" -B "$tmp/package"
arch=$(dpkg --print-architecture)
deb="$tmp/package/merrowick_${version}_${arch}.deb"
if [ ! -f "$deb" ]; then
  fail "cpack wrote no $(basename "$deb"); it wrote: $(cd "$tmp/package" && ls)"
  exit 1
fi

field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = merrowick ] || fail "Package is '$(field Package)'"
[ "$(field Version)" = "$version" ] || fail "Version is '$(field Version)'"
[ "$(field Architecture)" = "$arch" ] || fail "Architecture is '$(field Architecture)'"
[ "$(field Section)" = devel ] || fail "Section is '$(field Section)', not devel"
[[ "$(field Maintainer)" =~ ^[^\<]+\ \<[^@\>]+@[^\>]+\>$ ]] || fail "Maintainer '$(field Maintainer)' is not 'Name <address>'"
[ -n "$(field Description)" ] || fail "the package has no description"
depends=$(field Depends)
# The libraries the tool is linked with or loads, by the Debian package that ships each (the C++
# runtime is linked in).
for library_package in libcurl4 libssl3 zlib1g libc6; do
  case ", $depends," in
    *", $library_package ("* | *", $library_package,"*) ;;
    *) fail "Depends lacks $library_package: $depends" ;;
  esac
done
packaged=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { print $NF }' | sed 's|^\./usr/||' | LC_ALL=C sort)
if [ "$packaged" != "$expected_files" ]; then
  fail "the package holds other files than the expected ones under /usr"
  diff <(echo "$expected_files") <(echo "$packaged") >&2 || true
fi

echo "== dpkg -i into a throw-away root"
root="$tmp/root"
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates"
: >"$root/var/lib/dpkg/status"
quiet dpkg --root="$root" --force-not-root --force-depends --log=/dev/null -i "$deb"
status=$(dpkg --root="$root" -s merrowick | sed -n 's/^Status: //p')
[ "$status" = "install ok installed" ] || fail "dpkg reports merrowick as '$status'"
check_tree "$root/usr" "dpkg -i"
# dpkg knows each file it installed, so that it removes them again.
listed=$(dpkg --root="$root" -L merrowick)
for f in $expected_files; do
  grep -qx "/usr/$f" <<<"$listed" || fail "dpkg -L merrowick does not list /usr/$f"
done
quiet dpkg --root="$root" --force-not-root --log=/dev/null -r merrowick
[ ! -e "$root/usr/bin/merrowick" ] || fail "dpkg -r left /usr/bin/merrowick behind"

echo "== cmake --install"
quiet "$cmake" --install "$build" --prefix "$tmp/prefix"
check_tree "$tmp/prefix" "cmake --install"
# The install step strips its copy only: the build tree keeps its symbols for debugging.
if [ "$build_type" = RelWithDebInfo ]; then
  build_sections=$(readelf -S -W "$build/merrowick")
  grep -q '\.debug_info' <<<"$build_sections" || fail "the build tree's merrowick lost its debug information"
fi
# Installing into a staging folder, as packagers do, lands in the same place below it.
DESTDIR="$tmp/stage" quiet "$cmake" --install "$build" --prefix /usr/local
check_tree "$tmp/stage/usr/local" "DESTDIR install"

echo "== an unoptimised build is refused"
if "$cmake" --install "$build" --config Debug --prefix "$tmp/debug" >"$tmp/debug.log" 2>&1; then
  fail "cmake --install of a Debug configuration succeeded"
elif ! grep -q 'only an optimised build is installed' <<<"$(tr -s ' \n' '  ' <"$tmp/debug.log")"; then
  fail "cmake --install of a Debug configuration failed without saying why:"
  cat "$tmp/debug.log" >&2
fi
[ ! -e "$tmp/debug/bin/merrowick" ] || fail "a Debug configuration was installed all the same"

if [ "$failures" -gt 0 ]; then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "package and install layout: all checks passed"
