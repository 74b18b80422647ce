#!/usr/bin/env bash
# ./test --devices: the real device stacks, in a virtual machine. Builds
# halvor-cli, the window and halvor-sim-device (build/) and halvor-cli.exe
# (build-windows/), then boots this machine's own kernel under QEMU's
# software emulation with this machine's root as the guest's, read-only (so
# the builds are there at the same paths), and runs tests/devices/cases.sh
# in it: the programs as an ordinary user against halvor-sim-device behind
# uhid and behind a USB gadget on the dummy_hcd loopback controller, with
# udevd, and halvor-cli.exe under wine. The verdict is the guest's results
# file, never QEMU's exit code. Ends with one line "N passed, N failed".
# Its files (initramfs, wine prefix, logs, figures) are in build-devices/.
# HALVOR_DEVICE_CASES=program,wine runs only those groups (see guest.sh).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
work="$root/build-devices"
"$root/scripts/install-packages.sh" "$root/scripts/packages.txt" \
  "$root/scripts/packages-windows.txt" "$root/scripts/packages-devices.txt"
cd "$root"
cmake --preset default >&2
cmake --build --preset default --target halvor-cli halvor halvor-sim-device >&2
cmake --preset windows >&2
cmake --build --preset windows --target halvor-cli halvor-removal-probe >&2
mkdir -p "$work"
# One run at a time in a tree: they would share the guest's files.
exec 9>"$work/.lock"
flock -n 9 || { echo "test-devices: another ./test --devices runs in this tree" >&2; exit 1; }

# The newest kernel installed with its modules: the guest's.
kver=""
for vmlinuz in $(ls /boot/vmlinuz-* 2>/dev/null | sort -V); do
  k=${vmlinuz#/boot/vmlinuz-}
  [[ -d /lib/modules/$k/kernel ]] && kver=$k
done
[[ -n "$kver" ]] || { echo "test-devices: no kernel with its modules in /boot and /lib/modules" >&2; exit 1; }
initramfs="$work/initramfs-$kver.cpio.gz"
if [[ ! -f "$initramfs" || "$root/tests/devices/make-initramfs.sh" -nt "$initramfs" ]]; then
  "$root/tests/devices/make-initramfs.sh" "$kver" "$initramfs"
fi

# The guest's ordinary user: whoever runs this, or 1000 for root. Wine
# takes a prefix only from its owner.
uid=$(id -u) gid=$(id -g)
if [[ $uid == 0 ]]; then uid=1000 gid=1000; fi
export WINEPREFIX="$work/wine" WINEDEBUG=-all
if [[ ! -f "$WINEPREFIX/system.reg" ]]; then
  echo "making the wine prefix $WINEPREFIX" >&2
  rm -rf "$WINEPREFIX"
  wineboot -i >/dev/null 2>&1
  # Debian's wine without libSDL2 never starts winebus's hidraw support
  # while SDL is asked for.
  wine reg add 'HKLM\System\CurrentControlSet\Services\winebus' /v 'Enable SDL' \
    /t REG_DWORD /d 0 /f >/dev/null 2>&1
  wineserver -w
fi
[[ $(stat -c %u "$WINEPREFIX") == "$uid" ]] || chown -R "$uid:$gid" "$WINEPREFIX"
unset WINEPREFIX WINEDEBUG

[[ -f "$work/fw_256.hex" ]] || python3 "$root/bench/make_test_hex.py" "$work" 256
chown "$uid:$gid" "$work"
rm -f "$work/results" "$work/figures"
: >"$work/guest.log"

start=$SECONDS
# The serial console is the guest's log; a guest that hangs is ended, and
# so is the guest of a run that is stopped.
timeout 900 "$root/tests/devices/boot-guest.sh" "$kver" "$initramfs" "$work" \
  "$root/tests/devices/guest.sh" "halvor.root=$root" "halvor.build=$root/build" \
  "halvor.windows=$root/build-windows" "halvor.uid=$uid" "halvor.gid=$gid" \
  ${HALVOR_DEVICE_CASES:+halvor.cases=$HALVOR_DEVICE_CASES} >"$work/guest.log" 2>&1 &
guest=$!
trap 'kill $guest 2>/dev/null || true' EXIT
tail -n +1 -f --pid=$guest "$work/guest.log" >&2 &
wait $guest || true
trap - EXIT
sleep 0.2
echo "the guest ran $((SECONDS - start)) s" >&2

passed=0 failed=0
if [[ -f "$work/results" ]]; then
  passed=$(grep -c '^PASS ' "$work/results" || true)
  failed=$(grep -c '^FAIL ' "$work/results" || true)
  grep '^FAIL ' "$work/results" >&2 || true
fi
if ! tail -n 1 "$work/results" 2>/dev/null | grep -qx end; then
  echo "FAIL the guest did not finish its cases (build-devices/guest.log)" >&2
  failed=$((failed + 1))
fi
[[ -s "$work/figures" ]] && sed 's/^/figure: /' "$work/figures" >&2
echo "$passed passed, $failed failed"
[[ $failed == 0 ]]
