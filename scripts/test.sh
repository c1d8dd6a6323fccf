#!/usr/bin/env bash
# Builds the library and runs the whole test suite.
#   scripts/test.sh            normal build in build/
#   scripts/test.sh --sanitize AddressSanitizer + UndefinedBehaviorSanitizer in build-asan/
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
build=build
flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DKIV_BUILD_BENCH=ON)  # benchmarks are built, not run
if [ "${1:-}" = "--sanitize" ]; then
  build=build-asan
  flags=(-DCMAKE_BUILD_TYPE=Debug -DKIV_SANITIZE=ON)
  export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
  export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
fi
jobs=$(nproc)
cmake -S . -B "$build" "${flags[@]}" >/dev/null
cmake --build "$build" -j "$jobs"
ctest --test-dir "$build" -j "$jobs" --output-on-failure

# CTest runs every case in a process of its own. Each test binary also runs
# whole, once in its own order and shuffled with three fixed seeds, so that
# state one case leaves for the next (as one run can leave it for the next
# in a host's process) shows at once. Every run has a fresh working
# directory; the runs go in parallel.
run_whole() {
  local binary=$1 seed=$2 work status=0
  local -a order=()
  [ "$seed" = none ] || order=(--gtest_shuffle "--gtest_random_seed=$seed")
  work=$(mktemp -d)
  (cd "$work" && "$binary" "${order[@]}" >"$work.log" 2>&1) || status=$?
  rm -rf "$work"
  if [ "$status" -ne 0 ]; then
    echo "FAILED: $(basename "$binary") ${order[*]:-run whole} (exit status $status)"
    # The failed cases as googletest lists them at the end, or the end of
    # the output of a run that did not get there.
    sed -n '/FAILED  \] .* listed below:/,$p' "$work.log" | grep -E '^\[  FAILED  \]' || tail -n 30 "$work.log"
  fi
  rm -f "$work.log"
  [ "$status" -eq 0 ]
}
export -f run_whole
mapfile -d '' binaries < <(find "$build/tests" -maxdepth 1 -type f -name 'test_*' -perm -u+x -print0 | sort -z)
if [ "${#binaries[@]}" -eq 0 ]; then
  echo "no test binaries in $build/tests" >&2
  exit 1
fi
for binary in "${binaries[@]}"; do
  for seed in none 1 2 3; do printf '%s\0%s\0' "$(realpath "$binary")" "$seed"; done
done | xargs -0 -n 2 -P "$jobs" bash -c 'run_whole "$@"' _
echo "All ${#binaries[@]} test binaries passed whole and shuffled."
