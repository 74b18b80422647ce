#!/usr/bin/env bash
# ./package --windows: halvor-cli.exe for 64-bit Windows (mingw-w64, linked
# statically), made in build-windows-package/ (./test --windows's
# build-windows/ is left alone), and dist/halvor-cli-<version>-windows-x64.zip
# holding it, a README for Windows, the example firmware, the licence and the
# notices of the runtime code the executable contains.
# Checking the zip as a Windows user would, under wine: scripts/check-windows-zip.sh.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$root/build-windows-package"
dist="$root/dist"

"$root/scripts/install-packages.sh" "$root/scripts/packages-windows.txt"

version=$(sed -n 's/^project(Halvor VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
[[ -n "$version" ]] || { echo "package-windows.sh: no version in CMakeLists.txt" >&2; exit 1; }
cmake -S "$root" -B "$build" -G Ninja --toolchain "$root/cmake/mingw-w64.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" -DHALVOR_BUILD_TESTS=OFF -DHALVOR_BUILD_BENCH=OFF \
  -DHALVOR_BUILD_GUI=OFF >&2
cmake --build "$build" --target halvor-cli >&2

name="halvor-cli-$version-windows-x64"
stage="$build/$name"
rm -rf "$stage"
mkdir -p "$stage/examples"
x86_64-w64-mingw32-strip -o "$stage/halvor-cli.exe" "$build/cli/halvor-cli.exe"
# Only Windows' own DLLs: anything else would be missing on the user's machine.
extra=$(x86_64-w64-mingw32-objdump -p "$stage/halvor-cli.exe" | sed -n 's/.*DLL Name: //p' |
  grep -viE '^(kernel32|user32|advapi32|setupapi|bcrypt|shell32|msvcrt|ntdll|api-ms-win-.*)\.dll$' || true)
[[ -z "$extra" ]] || { echo "halvor-cli.exe needs DLLs Windows does not have: $extra" >&2; exit 1; }
cp "$root/examples/demo.hex" "$stage/examples/"
cp "$root/LICENSE" "$stage/LICENSE.txt"
cp "$root/packaging/windows/README-windows.txt" "$stage/"
{
  echo "halvor-cli.exe contains, besides Halvor's own code, runtime code that the"
  echo "compiler (GCC with mingw-w64) linked into it: the C++ standard library and"
  echo "GCC's support library (GPL with the GCC Runtime Library Exception), and"
  echo "mingw-w64's runtime with its POSIX threads library (winpthreads). Their"
  echo "licences follow as Debian records them for the packages they came from."
  echo "CLI11 (BSD 3-clause) and nlohmann-json (MIT) are compiled in as well."
  for doc in gcc-mingw-w64-base mingw-w64-common libcli11-dev nlohmann-json3-dev; do
    echo
    echo "==== $doc ===================================================="
    cat "/usr/share/doc/$doc/copyright"
  done
} >"$stage/NOTICES.txt"
# Text files with Windows line ends, so Notepad shows them as lines.
for f in README-windows.txt NOTICES.txt LICENSE.txt; do sed -i 's/\r\?$/\r/' "$stage/$f"; done

mkdir -p "$dist"
zip="$dist/$name.zip"
rm -f "$zip"
(cd "$build" && zip -qr -X "$zip" "$name")
echo "$zip"
