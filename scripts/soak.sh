#!/usr/bin/env bash
# The full soak: many randomized program runs against the simulated
# bootloader (tests/soak). Builds halvor-soak first, with a preset of
# CMakePresets.json, so that it is the same build as ./test's.
#   scripts/soak.sh [RUNS] [SEED]      defaults: 1000 runs, seed from the date
# Environment: SOAK_PRESET (default; or asan-ubsan, tsan), SOAK_SPEED (200),
# SOAK_JOBS (1).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
runs="${1:-1000}"
seed="${2:-$(date +%Y%m%d)}"
preset="${SOAK_PRESET:-default}"
# Where each preset builds (its binaryDir).
case "$preset" in
  default) build="$root/build" ;;
  asan-ubsan) build="$root/build-asan" ;;
  tsan) build="$root/build-tsan" ;;
  *)
    echo "scripts/soak.sh: SOAK_PRESET is default, asan-ubsan or tsan, not $preset" >&2
    exit 2
    ;;
esac
cd "$root"
[[ -f "$build/CMakeCache.txt" ]] || cmake --preset "$preset"
cmake --build --preset "$preset" --target halvor-soak
exec "$build/tests/halvor-soak" --runs "$runs" --seed "$seed" \
  --speed "${SOAK_SPEED:-200}" --jobs "${SOAK_JOBS:-1}" --keep-dir "$build/soak-kept"
