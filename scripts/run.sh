#!/usr/bin/env bash
# Installs what is missing, builds kbconfig and starts it with the simulated keyboards plugged in.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKBC_TESTS=OFF >/dev/null
cmake --build build --target kbconfig
export KBCONFIG_SIMULATE="${KBCONFIG_SIMULATE:-all}"
exec ./build/app/kbconfig "$@"
