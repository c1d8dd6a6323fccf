#!/usr/bin/env bash
# Runs each libFuzzer target of tests/fuzz for a given time under
# AddressSanitizer and UndefinedBehaviorSanitizer.
#   bench/fuzz.sh [seconds per target, default 60] [target ...]
# Builds with clang in build-fuzz/. Each target's corpus grows in
# build-fuzz/fuzz/corpus/<target>, starting from the seeds the normal tests
# replay; a crash, leak or time-out is kept in build-fuzz/fuzz/findings/<target>
# (copy it to tests/fuzz/reproducers/<target> once it is mended).
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
shift || true
build=$(pwd)/build-fuzz
CC=clang CXX=clang++ cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKIV_BUILD_FUZZ=ON >/dev/null
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for seeds in "$build"/fuzz/seeds_*.txt; do
    name=${seeds##*/seeds_}
    targets+=("${name%.txt}")
  done
fi
cmake --build "$build" -j "${KIV_FUZZ_JOBS:-6}" --target "${targets[@]/#/fuzz_}"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
failed=()
for name in "${targets[@]}"; do
  corpus=$build/fuzz/corpus/$name
  findings=$build/fuzz/findings/$name
  mkdir -p "$corpus" "$findings"
  while IFS= read -r seed; do
    [ -n "$seed" ] || continue
    if [ -d "$seed" ]; then cp -n "$seed"/* "$corpus"/ 2>/dev/null || true; else cp -n "$seed" "$corpus"/; fi
  done <"$build/fuzz/seeds_$name.txt"
  # Whatever a target's runs leave in their working directory stays there.
  work=$build/fuzz/work/$name
  mkdir -p "$work"
  echo "== $name: $seconds s"
  if ! (cd "$work" && "$build/tests/fuzz_$name" -max_total_time="$seconds" -timeout=30 -max_len=4096 \
      -print_final_stats=1 -artifact_prefix="$findings/" "$corpus"); then
    failed+=("$name")
  fi
done
if [ ${#failed[@]} -gt 0 ]; then
  echo "findings in: ${failed[*]} (see $build/fuzz/findings)"
  exit 1
fi
echo "no findings in ${targets[*]}"
