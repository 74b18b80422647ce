#!/usr/bin/env bash
# Sets halvor-cli against other tools and against the simulated bus, on files
# it makes itself (16-byte records, an 04 record every 64 KiB, random data):
#   - `image` against `objcopy -I ihex -O binary` and against srec_cat working
#     out the same range and CRC-16/XMODEM, as ratios of medians;
#   - `program --simulate --sim-usb-timing --no-start` against the bus model's
#     own time for the same run (the simulator reports it: a millisecond per
#     report each way plus the modelled erase and write times), with and
#     without --pack, the flash of both compared byte for byte;
#   - the CPU time of the whole process as a share of its wall time while
#     programming, and its peak memory (/usr/bin/time -v);
#   - the cost per MiB at each size, so that anything worse than linear shows.
# Wall-clock figures are only as good as the machine is quiet: the script
# prints the load average before and after.
#
# Usage: bench/compare.sh [HALVOR_CLI]      (default: build/cli/halvor-cli)
# Environment: ROUNDS (image rounds, default 7), PROGRAM_ROUNDS (default 3),
#   SIZES (KiB, default "64 512 2048 5120"), PROGRAM_SIZES (default SIZES),
#   KEEP=1 keeps the work folder.
# Needs objcopy (binutils), srec_cat (srecord), python3 and /usr/bin/time.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cli="${1:-$root/build/cli/halvor-cli}"
rounds="${ROUNDS:-7}"
program_rounds="${PROGRAM_ROUNDS:-3}"
sizes="${SIZES:-64 512 2048 5120}"
program_sizes="${PROGRAM_SIZES:-$sizes}"

for tool in "$cli" objcopy srec_cat python3 /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "compare.sh: $tool not found" >&2; exit 2; }
done

work="$(mktemp -d)"
if [[ "${KEEP:-0}" == 1 ]]; then echo "work folder: $work"; else trap 'rm -rf "$work"' EXIT; fi

# The test files: data from 0x1D000000, which the device's rule (bit 31 set)
# places at 0x9D000000, the start of the program flash.
python3 "$root/bench/make_test_hex.py" "$work" $sizes

# measure ROUNDS CMD...: runs CMD ROUNDS times; prints the medians of wall
# and CPU time (user + system) in ms and the largest peak memory in KiB.
measure() {
  python3 - "$@" <<'PY'
import os, statistics, subprocess, sys, time
rounds, cmd = int(sys.argv[1]), sys.argv[2:]
walls, cpus, rss = [], [], 0
for _ in range(rounds):
    start = time.perf_counter_ns()
    p = subprocess.Popen(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    _, status, use = os.wait4(p.pid, 0)
    walls.append((time.perf_counter_ns() - start) / 1e6)
    if status != 0:
        sys.exit(f"compare.sh: failed: {' '.join(cmd)}")
    cpus.append((use.ru_utime + use.ru_stime) * 1e3)
    rss = max(rss, use.ru_maxrss)
print(f"{statistics.median(walls):.3f} {statistics.median(cpus):.3f} {rss}")
PY
}

echo "halvor-cli: $cli ($("$cli" --version 2>/dev/null || git -C "$root" describe --always --dirty 2>/dev/null || echo "?"))"
echo "machine: $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg)"
echo

echo "== image: the 5 MiB-window image, its range and CRC, against objcopy and srec_cat (median of $rounds) =="
read -r base_wall base_cpu _ <<<"$(measure "$rounds" "$cli" image "$work/empty.hex")"
printf "start-up (a file of one data byte): %.1f ms wall, %.1f ms CPU\n" "$base_wall" "$base_cpu"
printf "%8s %10s %10s %10s %9s %9s %9s %9s %9s %10s\n" size halvor_ms objcopy_ms srec_ms \
  x_objcopy x_srec cpu_ms x_cpu_obj "ms/MiB" "cpu/MiB"
for kib in $sizes; do
  f="$work/fw_$kib.hex"
  size=$((kib * 1024))
  end=$(printf '0x%X' $((0x1D000000 + size)))
  # The same results first: halvor's checksum, srec_cat's CRC over the same
  # range, and the CRC of objcopy's binary.
  ours=$("$cli" image "$f")
  srec=$(srec_cat "$f" -intel -fill 0xFF 0x1D000000 "$end" -crc16-b-e "$end" -xmodem \
    -crop "$end" $(printf '0x%X' $((0x1D000000 + size + 2))) -o - -hex-dump | awk '{print $2 $3}')
  objcopy -I ihex -O binary "$f" "$work/o.bin"
  obj=$(python3 -c "import binascii,sys; print('%04X' % binascii.crc_hqx(open(sys.argv[1],'rb').read(), 0))" "$work/o.bin")
  want="start=0x9D000000 length=$size checksum=0x$srec"
  if [[ "$ours" != "$want" || "$obj" != "$srec" ]]; then
    echo "compare.sh: results differ for $kib KiB: halvor '$ours', srec_cat $srec, objcopy's binary $obj" >&2
    exit 1
  fi
  read -r h_wall h_cpu _ <<<"$(measure "$rounds" "$cli" image "$f")"
  read -r o_wall o_cpu _ <<<"$(measure "$rounds" objcopy -I ihex -O binary "$f" "$work/o.bin")"
  read -r s_wall _ _ <<<"$(measure "$rounds" srec_cat "$f" -intel -fill 0xFF 0x1D000000 "$end" \
    -crc16-b-e "$end" -xmodem -crop "$end" $(printf '0x%X' $((0x1D000000 + size + 2))) -o "$work/s.hex" -intel)"
  python3 - "$kib" "$h_wall" "$o_wall" "$s_wall" "$h_cpu" "$o_cpu" "$base_cpu" <<'PY'
import sys
kib, h, o, s, hc, oc, base = int(sys.argv[1]), *map(float, sys.argv[2:])
mib = kib / 1024
print(f"{kib:>6}Ki {h:10.1f} {o:10.1f} {s:10.1f} {h/o:9.2f} {h/s:9.2f} {hc:9.1f} {hc/oc:9.2f}"
      f" {h/mib:9.1f} {(hc-base)/mib:10.1f}")
PY
done
echo "x_objcopy, x_srec: halvor's median wall time over theirs; x_cpu_obj: the same for CPU time"
echo "against objcopy; ms/MiB: halvor's wall time per MiB; cpu/MiB: its CPU time less that of the"
echo "start-up, per MiB of image (flat when the cost grows linearly with the file)."
echo

echo "== program: --simulate --sim-usb-timing --no-start against the bus model (median of $program_rounds) =="
printf "%8s %6s %10s %10s %7s %7s %9s %8s %9s\n" size mode wall_ms model_ms ratio "cpu_%" peak_MiB frames "ms/MiB"
for kib in $program_sizes; do
  f="$work/fw_$kib.hex"
  declare -A model=()
  for mode in plain pack; do
    flags=()
    [[ $mode == pack ]] && flags=(--pack)
    results=()
    for ((r = 0; r < program_rounds; r++)); do
      start=$(date +%s%N)
      /usr/bin/time -v -o "$work/time.txt" "$cli" program "$f" --simulate --sim-usb-timing --no-start \
        "${flags[@]}" --sim-bus-time "$work/bus.txt" --sim-flash-out "$work/flash_$mode.bin" \
        >"$work/out.txt" 2>"$work/err.txt" || { cat "$work/err.txt" >&2; exit 1; }
      stop=$(date +%s%N)
      grep -qx "Verification successfull" "$work/out.txt" ||
        { echo "compare.sh: not verified ($kib KiB, $mode)" >&2; exit 1; }
      user=$(sed -n 's/^\tUser time (seconds): //p' "$work/time.txt")
      sys=$(sed -n 's/^\tSystem time (seconds): //p' "$work/time.txt")
      rss=$(sed -n 's/^\tMaximum resident set size (kbytes): //p' "$work/time.txt")
      m=$(sed -n 's/.*model_ms=\([0-9]*\).*/\1/p' "$work/bus.txt")
      fr=$(sed -n 's/.*frames=\([0-9]*\).*/\1/p' "$work/bus.txt")
      results+=("$(((stop - start) / 1000)) $m $user $sys $rss $fr")
    done
    line=$(printf '%s\n' "${results[@]}" | python3 -c "
import statistics, sys
rows = [list(map(float, l.split())) for l in sys.stdin if l.strip()]
wall = statistics.median(r[0] / 1000 for r in rows)
model = rows[0][1]
cpu = statistics.median((r[2] + r[3]) * 1000 / (r[0] / 1000) * 100 for r in rows)
rss = max(r[4] for r in rows) / 1024
print(f'{wall:.0f} {model:.0f} {wall/model:.3f} {cpu:.2f} {rss:.1f} {rows[0][5]:.0f} {wall/($kib/1024):.0f}')")
    read -r w mo ra cp pk fr pm <<<"$line"
    model[$mode]=$mo
    printf "%6sKi %6s %10s %10s %7s %7s %9s %8s %9s\n" "$kib" "$mode" "$w" "$mo" "$ra" "$cp" "$pk" "$fr" "$pm"
  done
  cmp -s "$work/flash_plain.bin" "$work/flash_pack.bin" ||
    { echo "compare.sh: the flash differs with --pack ($kib KiB)" >&2; exit 1; }
  python3 -c "print(f'{\"\":>8} --pack: same flash, both verified; on the bus model {${model[plain]}/${model[pack]}:.2f}x faster')"
done
echo "ratio: wall time over the bus model's time for the same run (1.000 is a host that loses no time);"
echo "cpu_%: user + system time of the whole process over its wall time; peak_MiB: maximum resident set."
echo
# What a wake-up costs here: programming blocks once for every report on
# the bus (a report write returns once its report has gone over the bus, as
# a hidraw write does, and a read waits for each reply), so cpu_% cannot go
# below about 0.8 wake-ups per millisecond times this.
python3 - <<'PY'
import resource, time
n = 2000
r0, t0 = resource.getrusage(resource.RUSAGE_SELF), time.perf_counter()
for _ in range(n):
    time.sleep(0.001)
wall = time.perf_counter() - t0
r1 = resource.getrusage(resource.RUSAGE_SELF)
cpu = r1.ru_utime - r0.ru_utime + r1.ru_stime - r0.ru_stime
print(f"calibration: a process that only sleeps 1 ms at a time uses {cpu / wall * 100:.2f} % of a core"
      f" here ({cpu / n * 1e6:.0f} us of CPU per wake-up)")
PY
echo
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
