#!/usr/bin/env bash
# Unpacks a Windows zip into a fresh folder and tries it under wine as a new
# user would, in a wine prefix of its own made for the check: halvor-cli
# --version, check and image of the example, the example programmed into the
# simulated device (ending "Verification successfull", the simulated flash
# equal to the image), list with no device (exit 3); then halvor.exe, started
# as a double-click starts it and clicked through (win/tests/click_through.sh).
# Usage: scripts/check-windows-zip.sh [ZIP]   (default: the newest 64-bit zip
#        in dist/, made by ./package --windows when there is none; a 32-bit
#        zip, halvor-*-windows-x86.zip, is checked under wine's 32-bit half)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

zip="${1:-}"
if [[ -z "$zip" ]]; then
  zip=$(ls -t "$root"/dist/halvor-*-windows-x64.zip 2>/dev/null | head -n 1 || true)
  [[ -n "$zip" ]] || zip=$("$root/package" --windows)
fi
[[ -f "$zip" ]] || { echo "check-windows-zip.sh: no zip at $zip" >&2; exit 2; }
case "$zip" in
  *-windows-x86.zip) preset=windows-x86 build="$root/build-windows-x86"
    lists=("$root/scripts/packages-windows.txt" "$root/scripts/packages-windows-x86.txt") ;;
  *) preset=windows build="$root/build-windows" lists=("$root/scripts/packages-windows.txt") ;;
esac
"$root/scripts/install-packages.sh" "${lists[@]}"

work=$(mktemp -d /tmp/halvor-zip-check.XXXXXX)
trap 'WINEPREFIX="$work/wine" wineserver -k 2>/dev/null || true; rm -rf "$work"' EXIT
export WINEPREFIX="$work/wine" WINEDEBUG=-all LC_ALL=C.UTF-8
echo "== a fresh wine prefix (a new user)"
wineboot -i >/dev/null 2>&1
unzip -q "$zip" -d "$work"
dir=$(ls -d "$work"/halvor-*-windows-*/)
cd "$dir"
failed=0
ok() { echo "ok:   $*"; }
bad() { echo "FAIL: $*"; failed=1; }
run() { wine ./halvor-cli.exe "$@"; }

echo "== unpacked: $(ls | tr '\n' ' ')"

echo "== halvor-cli --version"
out=$(run --version); code=$?
echo "$out"
[[ $code -eq 0 && "$out" == "halvor-cli "* ]] && ok "exit $code" || bad "exit $code"

echo "== halvor-cli check examples/demo.hex"
code=0; out=$(run check examples/demo.hex) || code=$?
echo "$out"
[[ $code -eq 0 && "$out" == *"sha256="* ]] && ok "exit $code" || bad "exit $code"
[[ "$out" != *$'\r'* ]] && ok "lines end in LF" || bad "CR in the output"

echo "== halvor-cli image examples/demo.hex"
code=0; image=$(run image examples/demo.hex) || code=$?
echo "$image"
[[ $code -eq 0 && "$image" == start=0x* ]] && ok "exit $code" || bad "exit $code"

echo "== halvor-cli program examples/demo.hex --simulate --sim-flash-out flash.bin"
code=0; out=$(run program examples/demo.hex --simulate --sim-flash-out flash.bin) || code=$?
echo "$out"
[[ $code -eq 0 ]] && ok "exit $code" || bad "exit $code"
# Its last line: "Verification successfull", and the start that follows it.
[[ "$(printf '%s\n' "$out" | grep -v '^$' | tail -n 1)" == "Verification successfull"* ]] &&
  ok 'ends "Verification successfull"' || bad 'does not end "Verification successfull"'
# The image's range of the simulated flash (0x9D000000 first) against its CRC.
start=$((16#$(sed -n 's/.*start=0x\([0-9A-F]*\).*/\1/p' <<<"$image")))
length=$(sed -n 's/.* length=\([0-9]*\).*/\1/p' <<<"$image")
checksum=$(sed -n 's/.* checksum=0x\([0-9A-F]*\).*/\1/p' <<<"$image")
if [[ -f flash.bin && -n "$length" ]]; then
  dd if=flash.bin of=range.bin bs=1 skip=$((start - 0x9D000000)) count="$length" status=none
  # The image's bytes as the hex file gives them, gaps erased (0xFF).
  x86_64-w64-mingw32-objcopy -I ihex -O binary --gap-fill 0xFF examples/demo.hex expected.bin
  if cmp -s range.bin expected.bin && [[ $(stat -c %s expected.bin) -eq $length ]]; then
    ok "the simulated flash holds the image's $length bytes at 0x$(printf '%08X' "$start")"
  else
    bad "the simulated flash differs from the image"
  fi
else
  bad "no flash file written"
fi

echo "== halvor-cli list (no device)"
code=0; out=$(run list 2>&1) || code=$?
echo "$out"
[[ $code -eq 3 ]] && ok "exit $code" || bad "exit $code, not 3"

echo "== the README starts with what to do"
[[ "$(head -n 1 README-windows.txt)" == "double-click halvor.exe"* ]] && ok "\"double-click halvor.exe\"" ||
  bad "README-windows.txt starts: $(head -n 1 README-windows.txt)"

echo "== halvor.exe, double-clicked and clicked through"
# What reads the running window is a test program, not in the zip: the one
# built beside the zip's programs by ./test --windows. The screenshots of
# each state are kept in the build folder's win/zip-shots/.
(cd "$root" && { [[ -f "$build/build.ninja" ]] || cmake --preset "$preset" >/dev/null; } &&
  cmake --build --preset "$preset" --target halvor_probe >/dev/null)
wineserver -k 2>/dev/null || true
if bash "$root/win/tests/click_through.sh" ./halvor.exe "$build/win/halvor_probe.exe" \
  ./halvor-cli.exe examples "$build/win/zip-shots" "$work/wine-window" </dev/null; then
  ok "the window works as the template and the workflow say"
else
  bad "the window's click-through"
fi
WINEPREFIX="$work/wine-window" wineserver -k 2>/dev/null || true

echo "Windows zip check ($(basename "$zip")): $([[ $failed -eq 0 ]] && echo passed || echo FAILED)"
exit $failed
