#!/usr/bin/env bash
# Peak memory of `halvor-cli check` and `halvor-cli program --simulate` on the
# file shapes that cost the most per byte of file: lines of end records,
# empty data records, blank lines, one-byte records, address records, lines
# that are no record, and 16-byte records. Each is held to 1.5 x the file's
# size + 32 MB (the maximum resident size /usr/bin/time reports).
#   bench/memory.sh [MB...]        file sizes in MB, default 100
# Environment: BUILD_DIR (default build). Needs python3 and /usr/bin/time.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cli="${BUILD_DIR:-$root/build}/cli/halvor-cli"
sizes=("$@")
((${#sizes[@]})) || sizes=(100)
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
[[ -x "$cli" ]] || { echo "memory.sh: $cli not built" >&2; exit 2; }

echo "machine: $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg)"
printf "%-18s %8s %9s %10s %10s %9s %8s %8s\n" shape file_MB check_s check_MB program_MB \
  limit_MB x_file verdict
status=0
for mb in "${sizes[@]}"; do
  for shape in end empty-data blank one-byte address not-a-record data16; do
    f="$work/$shape.hex"
    python3 - "$f" "$shape" "$mb" <<'PY'
import random, sys
path, shape, mb = sys.argv[1], sys.argv[2], int(sys.argv[3])
size = mb * 1000 * 1000
def line(count, addr, typ, data):
    b = bytes([count, addr >> 8, addr & 0xFF, typ]) + bytes(data)
    return ':' + b.hex().upper() + '%02X' % ((-sum(b)) & 0xFF) + '\n'
rng = random.Random(1)
with open(path, 'w') as out:
    out.write(line(2, 0, 4, [0x1D, 0x00]))
    written = 0
    if shape == 'one-byte':
        # Random places in the first 4 MiB, every 64 KiB base reached.
        chunk = []
        while written < size:
            upper = rng.randrange(0x40)
            chunk.append(line(2, 0, 4, [0x1D, upper]))
            for _ in range(64):
                chunk.append(line(1, rng.randrange(0x10000), 0, [rng.randrange(256)]))
            text = ''.join(chunk); chunk = []
            out.write(text); written += len(text)
    elif shape == 'data16':
        address = 0
        while written < size:
            if address % 0x10000 == 0:
                text = line(2, 0, 4, [0x1D, (address >> 16) % 0x50])
                out.write(text); written += len(text)
            text = line(16, address & 0xFFFF, 0, rng.randbytes(16))
            out.write(text); written += len(text)
            address = (address + 16) % 0x500000
    else:
        one = {'end': ':00000001FF\n', 'empty-data': ':0000000000\n', 'blank': '\n',
               'address': ':020000041D00DD\n', 'not-a-record': 'x\n'}[shape]
        block = one * (1 << 16)
        while written < size:
            out.write(block); written += len(block)
        out.write(line(1, 0, 0, [0x42]))
    out.write(':00000001FF\n')
PY
    bytes=$(stat -c %s "$f")
    sleep 0.3  # left alone: the run reads it once
    start=$(date +%s.%N)
    /usr/bin/time -f "%M" -o "$work/check.rss" "$cli" check "$f" >/dev/null 2>&1 || true
    end=$(date +%s.%N)
    /usr/bin/time -f "%M" -o "$work/program.rss" "$cli" program "$f" --simulate --no-start \
      >/dev/null 2>&1 || true
    python3 - "$shape" "$bytes" "$start" "$end" "$(tail -1 "$work/check.rss")" \
      "$(tail -1 "$work/program.rss")" <<'PY' || status=1
import sys
shape, size, start, end, check, program = sys.argv[1], int(sys.argv[2]), *map(float, sys.argv[3:5]), *map(int, sys.argv[5:7])
mb = size / 1e6
check_mb, program_mb = check * 1024 / 1e6, program * 1024 / 1e6
limit = 1.5 * mb + 32
peak = max(check_mb, program_mb)
ok = peak <= limit
print(f"{shape:<18} {mb:8.1f} {end - start:9.2f} {check_mb:10.1f} {program_mb:10.1f} {limit:9.1f}"
      f" {peak / mb:8.2f} {'ok' if ok else 'OVER'}")
sys.exit(0 if ok else 1)
PY
    rm -f "$f"
  done
done
echo "check_MB, program_MB: maximum resident size in MB (10^6 bytes); limit: 1.5 x file + 32 MB;"
echo "x_file: the larger peak over the file's size."
exit "$status"
