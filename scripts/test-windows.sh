#!/usr/bin/env bash
# ./test --windows: the Qt-free programs and their tests built for 64-bit
# Windows with mingw-w64 (the windows preset), the tests run by ctest under
# wine. The wine prefix lives in the build folder, made once. halvor-cli.exe
# is run by the native test_cli, built first in the default build folder
# (already built where ./test ran before).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/install-packages.sh" "$root/scripts/packages-windows.txt" "$root/scripts/packages.txt"
cd "$root"
cmake --preset default >&2
cmake --build --preset default --target test_cli >&2
export WINEPREFIX="$root/build-windows/wine" WINEDEBUG=-all
# Wine spells a Windows name in Linux's file system in the locale's
# encoding: without UTF-8 there (a bare environment's C locale), a name in
# Greek or Japanese cannot be made, which the tests of such names make.
export LC_ALL=C.UTF-8
cmake --preset windows >&2
cmake --build --preset windows >&2
if [[ ! -f "$WINEPREFIX/system.reg" ]]; then
  echo "making the wine prefix $WINEPREFIX" >&2
  wineboot -i >/dev/null 2>&1
  wineserver -w
fi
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
ctest --preset windows -j2 --repeat until-pass:2
