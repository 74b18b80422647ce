#!/usr/bin/env bash
# Sets halvor-cli.exe under wine against the native Linux build, in one run,
# on the 5 MiB file of bench/compare.sh (16-byte records, an 04 record every
# 64 KiB, random data): `image`, and `program --simulate --no-start` (the
# simulated device without the bus model, so the host's own work is timed),
# each as the median wall time of ROUNDS whole processes. The flash both
# leave is compared byte for byte. wine's own start-up is in every figure: a
# `--version` of each shows it alone.
#
# Usage: bench/compare-windows.sh [HALVOR_CLI] [HALVOR_CLI_EXE]
#   (default: build/cli/halvor-cli and build-windows/cli/halvor-cli.exe)
# Environment: ROUNDS (default 5), SIZE_KIB (default 5120).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cli="${1:-$root/build/cli/halvor-cli}"
exe="${2:-$root/build-windows/cli/halvor-cli.exe}"
rounds="${ROUNDS:-5}"
kib="${SIZE_KIB:-5120}"
for tool in "$cli" "$exe" wine python3; do
  command -v "$tool" >/dev/null || { echo "compare-windows.sh: $tool not found" >&2; exit 2; }
done
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
export WINEDEBUG=-all WINEPREFIX="${WINEPREFIX:-$root/build-windows/wine}"

python3 "$root/bench/make_test_hex.py" "$work" "$kib"
mv "$work/fw_$kib.hex" "$work/fw.hex"

# median ROUNDS CMD...: the median wall time of CMD in ms.
median() {
  python3 - "$@" <<'PY'
import statistics, subprocess, sys, time
rounds, cmd = int(sys.argv[1]), sys.argv[2:]
walls = []
for _ in range(rounds):
    start = time.perf_counter()
    r = subprocess.run(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    walls.append((time.perf_counter() - start) * 1e3)
    if r.returncode != 0:
        sys.exit(f"compare-windows.sh: failed ({r.returncode}): {' '.join(cmd)}")
print(f"{statistics.median(walls):.0f}")
PY
}

cd "$work"
wine "$exe" --version >/dev/null  # the prefix made before anything is timed
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
printf '%-44s %10s %10s %8s\n' "command ($kib KiB file, median of $rounds)" "native ms" "wine ms" "ratio"
row() {
  local what="$1"; shift
  local n w
  n="$(median "$rounds" "$cli" "$@")"
  w="$(median "$rounds" wine "$exe" "$@")"
  printf '%-44s %10s %10s %7.2fx\n' "$what" "$n" "$w" "$(python3 -c "print($w / max($n, 1))")"
}
row "--version (start-up alone)" --version
row "image" image fw.hex
row "program --simulate --no-start" program fw.hex --simulate --no-start -q
"$cli" program fw.hex --simulate --no-start -q --sim-flash-out native.bin
wine "$exe" program fw.hex --simulate --no-start -q --sim-flash-out wine.bin
cmp native.bin wine.bin && echo "the simulated flash after both runs: the same, byte for byte"
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
