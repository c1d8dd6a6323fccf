#!/usr/bin/env bash
# Builds the FMU and runs it in the FMI host: stop time 10, communication step 0.5.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
# Only what the run needs: the archive and the host, not the test suite.
cmake --build build -j "$(nproc)" --target vorn_FMU_fmu fmuhost
if [ -x build/tests/fmuhost ] && [ -f build/vorn_FMU_.fmu ]; then
  build/tests/fmuhost build/vorn_FMU_.fmu --stop 10 --step 0.5 "$@"
else
  echo "built build/vorn_FMU_.so (the FMI host is not built yet)"
fi
