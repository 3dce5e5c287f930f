#!/usr/bin/env bash
# Builds the device test programs, and every other test program that does not depend on Qt's widget
# and network internals, with ThreadSanitizer, and runs them. Any report fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
programs=(
  device_core device_3632 device_t8 device_discovery device_e2e device_snapshot device_screen
  platform_sync platform_hid platform_ini platform_text platform_keys platform_msg platform_pulse_loop
  foundation_cfg foundation_globals foundation_keys foundation_records foundation_xml kbdata
  lighting_audio lighting_music
  # The other services start processes through Qt, which this ThreadSanitizer cannot follow.
  "shell_svc:SysParam*"
  # The screen burn's thread against its dialog (the widgets stay on the test's thread).
  "screen_page:BurnDlgTest*"
  # The burn into the simulated screen keyboard: burn thread, service threads, the keyboard's acknowledgements.
  "screen_burn:BurnE2E*"
)
targets=()
for p in "${programs[@]}"; do targets+=("test_${p%%:*}"); done
CC=clang CXX=clang++ cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKBC_TSAN=ON -DKBC_TESTS=ON >/dev/null
cmake --build build-tsan --target "${targets[@]}"
export QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-offscreen}"
export TSAN_OPTIONS="${TSAN_OPTIONS:-exitcode=66:second_deadlock_stack=1:history_size=4}:suppressions=$PWD/scripts/tsan.supp"
failed=()
for entry in "${programs[@]}"; do
  p="${entry%%:*}"
  filter="*"
  [ "$entry" = "$p" ] || filter="${entry#*:}"
  # The newest, should an older tree still hold a program of the same name in another folder.
  bin="$(find build-tsan/tests -name "test_$p" -type f -perm -u+x -printf '%T@ %p\n' | sort -rn | head -n1 | cut -d' ' -f2-)"
  [ -x "$bin" ] || { failed+=("$p (not built)"); continue; }
  echo "== $p ($filter)"
  # The address space layout is fixed: this ThreadSanitizer cannot map its shadow memory beside the
  # randomised layouts of newer kernels.
  if ! setarch "$(uname -m)" -R "$bin" --gtest_brief=1 --gtest_filter="$filter"; then failed+=("$p"); fi
done
if [ ${#failed[@]} -gt 0 ]; then
  echo "ThreadSanitizer: failed: ${failed[*]}"
  exit 1
fi
