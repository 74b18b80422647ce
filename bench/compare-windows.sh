#!/usr/bin/env bash
# Sets halvor-cli.exe under wine against the native Linux build, in one run,
# on the 5 MiB file of bench/compare.sh (16-byte records, an 04 record every
# 64 KiB, random data): `image`, and `program --simulate --no-start` (the
# simulated device without the bus model, so the host's own work is timed),
# each as the median wall time of ROUNDS whole processes. The flash both
# leave is compared byte for byte. wine's own start-up is in every figure: a
# `--version` of each shows it alone. Then the CPU time of a run with the
# bus model (--sim-usb-timing) on a smaller file, TIMED_KIB (default 512),
# and of a --version of each, the process's start alone.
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
for tool in "$cli" "$exe" wine python3 perf; do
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
# The CPU a programming run at the bus's pace takes: waits for the next
# 1 ms bus frame that really sleep, or spin. CPU time (user + system, of
# every process it starts) and, under wine, what this prefix's wine server
# spent meanwhile, which serves every wait of the program.
python3 "$root/bench/make_test_hex.py" "$work" "${TIMED_KIB:-512}"
python3 - "$rounds" "$cli" "$exe" "$work/fw_${TIMED_KIB:-512}.hex" "$WINEPREFIX" <<'PY'
import os, statistics, subprocess, sys, time
rounds, cli, exe, hexfile, prefix = int(sys.argv[1]), *sys.argv[2:]
def server_ticks():
    ticks = 0
    for pid in filter(str.isdigit, os.listdir('/proc')):
        try:
            if not open(f'/proc/{pid}/comm').read().startswith('wineserver'):
                continue
            if f'WINEPREFIX={prefix}'.encode() not in open(f'/proc/{pid}/environ', 'rb').read().split(b'\0'):
                continue
            fields = open(f'/proc/{pid}/stat').read().rsplit(')', 1)[1].split()
            ticks += int(fields[11]) + int(fields[12])
        except OSError:
            pass
    return ticks / os.sysconf('SC_CLK_TCK')
# perf stat's task clock counts every thread and process the command starts:
# wine runs the program in a process its launcher does not wait for, which
# the launcher's own resource use would leave out.
counts = os.path.join(os.path.dirname(hexfile), 'task-clock.csv')
def run(cmd):
    walls, cpus, servers = [], [], []
    for _ in range(rounds):
        s0 = server_ticks()
        t0 = time.perf_counter()
        r = subprocess.run(['perf', 'stat', '-x,', '-e', 'task-clock', '-o', counts] + cmd,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        walls.append(time.perf_counter() - t0)
        if r.returncode != 0:
            sys.exit(f"compare-windows.sh: failed: {' '.join(cmd)}")
        ms = [float(line.split(',')[0]) for line in open(counts) if ',task-clock,' in line]
        cpus.append(ms[0] / 1e3)
        servers.append(server_ticks() - s0)
    return statistics.median(walls), statistics.median(cpus), statistics.median(servers)
args = ['program', hexfile, '--simulate', '--sim-usb-timing', '--no-start', '-q']
_, nv, _ = run([cli, '--version'])
_, wv, _ = run(['wine', exe, '--version'])
nw, nc, _ = run([cli] + args)
ww, wc, ws = run(['wine', exe] + args)
print(f"--version (the start alone): native {nv * 1e3:.0f} ms CPU, wine {wv * 1e3:.0f} ms CPU")
print(f"program --sim-usb-timing of {os.path.basename(hexfile)} (median of {rounds}):")
print(f"  native: {nw * 1e3:.0f} ms wall, {nc * 1e3:.0f} ms CPU")
print(f"  wine:   {ww * 1e3:.0f} ms wall, {wc * 1e3:.0f} ms CPU, + {ws * 1e3:.0f} ms of its wine server")
print(f"  CPU wine / native: {wc / max(nc, 1e-9):.2f}x, {(wc + ws) / max(nc, 1e-9):.2f}x with the server")
PY
"$cli" program fw.hex --simulate --no-start -q --sim-flash-out native.bin
wine "$exe" program fw.hex --simulate --no-start -q --sim-flash-out wine.bin
cmp native.bin wine.bin && echo "the simulated flash after both runs: the same, byte for byte"
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
