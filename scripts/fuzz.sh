#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each one briefly.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${FUZZ_SECONDS:-20}"
CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKBC_FUZZ=ON -DKBC_TESTS=OFF >/dev/null
targets=$(find tests/fuzz -name 'fuzz_*.cpp' -printf '%f\n' | sed 's/\.cpp$//' | sort)
[ -n "$targets" ] || { echo "no fuzz targets"; exit 0; }
cmake --build build-fuzz --target $targets
for t in $targets; do
  corpus="tests/fuzz/corpus/${t#fuzz_}"
  work=$(mktemp -d)
  [ -d "$corpus" ] && cp -r "$corpus"/. "$work"/
  echo "== $t (${seconds}s)"
  ASAN_OPTIONS=detect_leaks=0 ./build-fuzz/tests/fuzz/$t -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=10 "$work" 2>&1 | tail -n 3
  rm -rf "$work"
done
