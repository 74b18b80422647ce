#!/usr/bin/env bash
# The full soak: many randomized program runs against the simulated
# bootloader (tests/soak). Builds halvor-soak first.
#   scripts/soak.sh [RUNS] [SEED]      defaults: 1000 runs, seed from the date
# Environment: BUILD_DIR (default build), SOAK_SPEED (200), SOAK_JOBS (1).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
runs="${1:-1000}"
seed="${2:-$(date +%Y%m%d)}"
build="${BUILD_DIR:-$root/build}"
if [[ ! -f "$build/CMakeCache.txt" ]]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
fi
cmake --build "$build" --target halvor-soak
exec "$build/tests/halvor-soak" --runs "$runs" --seed "$seed" \
  --speed "${SOAK_SPEED:-200}" --jobs "${SOAK_JOBS:-1}" --keep-dir "$build/soak-kept"
