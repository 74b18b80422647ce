#!/usr/bin/env bash
# A file rewritten in place while halvor-cli reads it, as an editor saving
# over it or `rsync --inplace` does: 4 KiB writes every 2 ms, the same size,
# alternating between two versions. Each `check` must print the SHA-256 of
# one of the two versions or refuse with "changed while it was read" (exit
# 2); a digest of neither is a mixture and fails the run.
#   scripts/inplace-stress.sh [RUNS]      default 200
# Environment: BUILD_DIR (default build).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
runs="${1:-200}"
cli="${BUILD_DIR:-$root/build}/cli/halvor-cli"
work="$(mktemp -d)"
trap 'kill "$writer" 2>/dev/null || true; rm -rf "$work"' EXIT

# Two versions of one 64 KiB hex file: the same records, other data bytes.
python3 - "$work" <<'PY'
import sys
def version(fill):
    lines = [":020000041D00DD"]
    for address in range(0, 0x5800, 16):
        data = bytes([fill ^ (address >> 4 & 0xFF)] * 16)
        body = bytes([16, address >> 8, address & 0xFF, 0]) + data
        lines.append(":" + body.hex().upper() + "%02X" % (-sum(body) & 0xFF))
    return ("\n".join(lines) + "\n:00000001FF\n").encode()
a, b = version(0x11), version(0x22)
assert len(a) == len(b)
open(sys.argv[1] + "/a.hex", "wb").write(a)
open(sys.argv[1] + "/b.hex", "wb").write(b)
open(sys.argv[1] + "/fw.hex", "wb").write(a)
PY
sum_a="$(sha256sum "$work/a.hex" | cut -d' ' -f1)"
sum_b="$(sha256sum "$work/b.hex" | cut -d' ' -f1)"

python3 - "$work" <<'PY' &
import os, sys, time
work = sys.argv[1]
versions = [open(work + "/a.hex", "rb").read(), open(work + "/b.hex", "rb").read()]
fd = os.open(work + "/fw.hex", os.O_WRONLY)
turn = 1
while True:
    data = versions[turn]
    for at in range(0, len(data), 4096):
        os.pwrite(fd, data[at:at + 4096], at)
        time.sleep(0.002)
    turn ^= 1
    time.sleep(0.3)  # quiet for a moment between two saves
PY
writer=$!

whole=0 refused=0 mixed=0
for ((run = 0; run < runs; ++run)); do
  set +e
  out="$("$cli" check "$work/fw.hex" 2>"$work/err")"
  code=$?
  set -e
  digest="${out##*sha256=}"
  if [[ $code -eq 0 && ( "$digest" == "$sum_a" || "$digest" == "$sum_b" ) ]]; then
    whole=$((whole + 1))
  elif [[ $code -eq 2 ]] && grep -q "changed while it was read" "$work/err"; then
    refused=$((refused + 1))
  else
    mixed=$((mixed + 1))
    echo "run $run: exit $code, $(head -c 300 "$work/err") ${out:0:200}" >&2
  fi
done
echo "runs=$runs one-version=$whole refused=$refused mixed=$mixed"
[[ $mixed -eq 0 ]]
