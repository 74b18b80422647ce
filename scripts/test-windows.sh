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
# One wine server for the whole run. Left to itself it quits a few seconds
# after its last program ends, and a program that starts at that moment
# loses its connection ("recvmsg: Connection reset by peer") and fails.
wineserver -p
trap 'wineserver -k 2>/dev/null || true' EXIT
# A test program that fails is run once more before the run fails: under
# wine, signals reach the program through wine's own emulation of the
# console, which under load once lost a case that passes on every rerun.
ctest --preset windows -j2 --repeat until-pass:2
