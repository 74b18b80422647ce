#!/usr/bin/env bash
# Installs the package into a fresh Debian 12 (a minbase chroot made with
# debootstrap) and tries it as a user would: apt pulls the dependencies,
# halvor-cli --version, the example programmed into the simulated device,
# halvor --simulate under Xvfb; then apt removes it and nothing of it may be
# left. Needs root and a few minutes, so ./test does not run it.
# Usage: scripts/check-deb.sh [PACKAGE.deb]   (default: the newest in dist/,
#        made by ./package when there is none)
# Work folder: /tmp/halvor-deb-check (the pristine root is kept there as a
# tar and reused; a pristine tar in /tmp/fresh-debian12 is used, never changed).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
[[ $(id -u) -eq 0 ]] || { echo "check-deb.sh: needs root (chroot, mounts)" >&2; exit 2; }

deb="${1:-}"
if [[ -z "$deb" ]]; then
  deb=$(ls -t "$root"/dist/halvor_*_"$(dpkg --print-architecture)".deb 2>/dev/null | head -n 1 || true)
  [[ -n "$deb" ]] || deb=$("$root/package")
fi
[[ -f "$deb" ]] || { echo "check-deb.sh: no package at $deb" >&2; exit 2; }
deb="$(cd "$(dirname "$deb")" && pwd)/$(basename "$deb")"

"$root/scripts/install-packages.sh" "$root/scripts/packages-check-deb.txt"

work=/tmp/halvor-deb-check
mkdir -p "$work"
pristine=/tmp/fresh-debian12/pristine.tar
if [[ ! -f "$pristine" ]]; then
  pristine="$work/pristine.tar"
fi
if [[ ! -f "$pristine" ]]; then
  # The Debian mirror this machine's apt already uses.
  mirror=$({ cat /etc/apt/sources.list.d/*.sources /etc/apt/sources.list 2>/dev/null || true; } |
           awk '/^URIs:/ || /^deb / {print $2}' | grep -v security | head -n 1)
  echo "making a fresh Debian 12 root (about a minute)..."
  rm -rf "$work/pristine-root"
  debootstrap --variant=minbase bookworm "$work/pristine-root" "$mirror" >"$work/debootstrap.log" 2>&1 ||
    { echo "debootstrap failed: see $work/debootstrap.log" >&2; exit 1; }
  tar -C "$work/pristine-root" -cf "$pristine" . && rm -rf "$work/pristine-root"
fi

R="$work/root"
umount_all() { for m in dev/pts dev proc sys; do umount -l "$R/$m" 2>/dev/null || true; done; }
umount_all
rm -rf "$R"
mkdir -p "$R"
tar -C "$R" -xf "$pristine"
cp /etc/resolv.conf "$R/etc/resolv.conf"
cp "$deb" "$R/tmp/"
mount -t proc proc "$R/proc"
mount --rbind /dev "$R/dev"
mount -t sysfs sys "$R/sys"
trap umount_all EXIT

cat >"$R/tmp/check.sh" <<'CHECK'
set -u
export DEBIAN_FRONTEND=noninteractive
failed=0
ok() { echo "ok:   $*"; }
bad() { echo "FAIL: $*"; failed=1; }
# Every file of the system but the ones that change by themselves (logs,
# apt's and dpkg's own records, caches, this check's own files).
snapshot() {
  find / -xdev \( -path /proc -o -path /sys -o -path /dev -o -path /run -o -path /tmp \
    -o -path /root -o -path /var/log -o -path /var/cache -o -path /var/lib/apt \
    -o -path /var/lib/dpkg \) -prune -o -print | sort
}

apt-get update -qq
# The check's own tools first, so that they are part of the "before".
apt-get install -y -qq --no-install-recommends xvfb >/dev/null || { echo "cannot install xvfb"; exit 1; }
snapshot >/tmp/before
deb=$(ls /tmp/halvor_*.deb)

echo "== apt install $deb"
if apt-get install -y --no-install-recommends "$deb" >/tmp/install.log 2>&1; then
  ok "installed: apt set up $(grep -c "^Setting up" /tmp/install.log) packages, halvor and what it needs"
else
  tail -n 20 /tmp/install.log; bad "apt install"
fi

echo "== halvor-cli --version"
out=$(halvor-cli --version); code=$?
echo "$out"
[[ $code -eq 0 && "$out" == "halvor-cli "* ]] && ok "exit $code" || bad "exit $code"

echo "== halvor-cli program /usr/share/doc/halvor/examples/demo.hex --simulate"
halvor-cli program /usr/share/doc/halvor/examples/demo.hex --simulate; code=$?
[[ $code -eq 0 ]] && ok "exit $code" || bad "exit $code"

echo "== halvor-sim-device, the virtual board, and its manual page"
halvor-sim-device --help >/dev/null; code=$?
[[ $code -eq 0 ]] && ok "halvor-sim-device --help: exit $code" || bad "halvor-sim-device --help: exit $code"
for f in /usr/sbin/halvor-sim-device /usr/share/man/man8/halvor-sim-device.8.gz; do
  dpkg -S "$f" >/dev/null 2>&1 && ok "halvor holds $f" || bad "no $f in the package"
done

echo "== the shell completion"
for f in /usr/share/bash-completion/completions/halvor-cli /usr/share/zsh/vendor-completions/_halvor-cli; do
  dpkg -S "$f" >/dev/null 2>&1 && ok "halvor holds $f" || bad "no $f in the package"
done
# What bash-completion would do when TAB is pressed after "halvor-cli pro".
out=$(bash -c 'source /usr/share/bash-completion/completions/halvor-cli &&
  COMP_WORDS=(halvor-cli pro) COMP_CWORD=1 && _halvor_cli && echo "${COMPREPLY[*]}"' 2>&1)
[[ $out == program ]] && ok "bash completes 'halvor-cli pro' to program" ||
  bad "bash completion of 'halvor-cli pro': $out"

echo "== halvor --version"
halvor --version && ok "exit 0" || bad "halvor --version"

echo "== halvor --simulate under Xvfb"
Xvfb :71 -screen 0 1024x768x24 -nolisten tcp >/tmp/xvfb.log 2>&1 &
xvfb=$!
sleep 2
DISPLAY=:71 halvor --simulate >/tmp/halvor.log 2>&1 &
gui=$!
sleep 3
if kill -0 "$gui" 2>/dev/null; then
  ok "halvor --simulate is running after 3 s"
  kill "$gui"; wait "$gui" 2>/dev/null
else
  wait "$gui"; bad "halvor --simulate ended with $? within 3 s"
fi
[[ -s /tmp/halvor.log ]] && { echo "its output:"; sed 's/^/  /' /tmp/halvor.log; }
kill "$xvfb"; wait "$xvfb" 2>/dev/null

echo "== apt remove halvor"
apt-get remove -y halvor >/tmp/remove.log 2>&1 && ok "removed" || { tail -n 20 /tmp/remove.log; bad "apt remove"; }
left=$(find / -xdev \( -path /proc -o -path /sys -o -path /dev -o -path /tmp \) -prune -o \
  -iname '*halvor*' -print | grep -v '^/var/lib/dpkg/info/' || true)
[[ -z "$left" ]] && ok "no file of it left" || { echo "$left"; bad "files left after remove"; }
echo "dpkg now says: $(dpkg-query -W -f='${db:Status-Abbrev} ${Package}' halvor 2>&1)"
echo "== apt purge halvor; apt autoremove"
apt-get purge -y halvor >/dev/null 2>&1
apt-get autoremove --purge -y >/dev/null 2>&1
dpkg-query -W halvor >/dev/null 2>&1 && bad "dpkg still knows halvor" || ok "dpkg knows no halvor"
snapshot >/tmp/after
if diff /tmp/before /tmp/after >/tmp/diff; then
  ok "the system holds the same files as before the install"
else
  sed 's/^/  /' /tmp/diff | head -n 40; bad "files differ from before the install"
fi
exit $failed
CHECK

SECONDS=0
code=0
chroot "$R" /usr/bin/env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
  HOME=/root LANG=C.UTF-8 bash /tmp/check.sh || code=$?
echo "fresh Debian 12: the package check exited $code after ${SECONDS}s ($(basename "$deb"))"
exit $code
