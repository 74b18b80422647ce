#!/usr/bin/env bash
# ./test --windows: the programs, the window and their tests built for 64-bit
# Windows with mingw-w64 (the windows preset), the tests run by ctest under
# wine, the window clicked through on an X display of its own.
# ./test --windows32 (scripts/test-windows.sh x86): the same sources and
# tests built for 32-bit Windows (the windows-x86 preset, i686) and run under
# wine's 32-bit half, which it installs (dpkg learns the i386 architecture).
# Each build's wine prefix lives in its build folder, made once. halvor-cli.exe
# is run by the native test_cli, built first in the default build folder
# (already built where ./test ran before).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
arch="${1:-x64}"
case "$arch" in
  x64) preset=windows build=build-windows lists=("$root/scripts/packages-windows.txt") ;;
  x86) preset=windows-x86 build=build-windows-x86
    lists=("$root/scripts/packages-windows.txt" "$root/scripts/packages-windows-x86.txt") ;;
  *) echo "test-windows.sh: x64 or x86, not $arch" >&2; exit 2 ;;
esac
"$root/scripts/install-packages.sh" "${lists[@]}" "$root/scripts/packages.txt"
source "$root/scripts/wine-prefix.sh"
cd "$root"
cmake --preset default >&2
cmake --build --preset default --target test_cli >&2
# Wine spells a Windows name in Linux's file system in the locale's
# encoding: without UTF-8 there (a bare environment's C locale), a name in
# Greek or Japanese cannot be made, which the tests of such names make.
export LC_ALL=C.UTF-8 WINEDEBUG=-all

export WINEPREFIX="$root/$build/wine"
cmake --preset "$preset" >&2
cmake --build --preset "$preset" >&2
halvor_wine_prefix
# One wine server for the whole run, and wine's own background programs
# (services, device and plug-and-play hosts) started before the tests with
# no terminal or pipe of theirs: a program that starts just as an idle
# server quits is now and then failed by wine ("recvmsg: Connection reset by
# peer"), and background programs that a test's program started would hold
# that test's output pipe open, so that ctest waits for them for ever.
wineserver -k 2>/dev/null || true
wineserver -p
trap 'wineserver -k 2>/dev/null || true' EXIT
wine cmd /c exit </dev/null >/dev/null 2>&1 || true
# A test program that fails is run once more before the run fails: under a
# heavy load wine's console emulation once delivered two Ctrl-C so late that
# the grace a second one leaves ran out. The failed try's output is still
# printed.
ctest --preset "$preset" -j2 --repeat until-pass:2
