# What the bench/run-*.sh scripts share; sourced from the project's root folder.
#   bench_build TARGET...   a Release build of those targets in build-bench/ (its log shown on failure)
#   bench_theme SIZE        sets $theme to the generated theme of that size in build-bench/, made once
out=build-bench
jobs=$(nproc 2>/dev/null || echo 2)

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
