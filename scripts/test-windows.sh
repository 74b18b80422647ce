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
cmake --preset windows >&2
cmake --build --preset windows >&2
if [[ ! -f "$WINEPREFIX/system.reg" ]]; then
  echo "making the wine prefix $WINEPREFIX" >&2
  wineboot -i >/dev/null 2>&1
  wineserver -w
fi
# A test program that fails is run once more before the run fails. Wine
# itself now and then fails a program that starts just as its idle server
# quits ("recvmsg: Connection reset by peer"), and under a heavy load its
# console emulation once delivered two Ctrl-C so late that the grace a
# second one leaves ran out. (A server kept up for the whole run avoids the
# first but keeps the helper processes wine starts, which hold ctest's
# output pipe open, so the test that started them never ends.)
ctest --preset windows -j2 --repeat until-pass:2
