#!/usr/bin/env bash
# ./package --windows [x64|x86]: Halvor for 64-bit (default) or 32-bit
# Windows, built with mingw-w64 and linked statically, in
# build-windows-package[-x86]/ (./test --windows's build folders are left
# alone), and dist/halvor-<version>-windows-<arch>.zip holding halvor.exe
# (the window) beside halvor-cli.exe (the command line), a README for
# Windows, the example firmware, the licence and the notices of the runtime
# code the executables contain.
# Checking the zip as a Windows user would, under wine: scripts/check-windows-zip.sh.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
arch="${1:-x64}"
case "$arch" in
  x64) mingw=x86_64-w64-mingw32 toolchain=mingw-w64.cmake build="$root/build-windows-package"
    bits=64 lists=("$root/scripts/packages-windows.txt") ;;
  x86) mingw=i686-w64-mingw32 toolchain=mingw-w64-i686.cmake build="$root/build-windows-package-x86"
    bits=32 lists=("$root/scripts/packages-windows.txt" "$root/scripts/packages-windows-x86.txt") ;;
  *) echo "package-windows.sh: x64 or x86, not $arch" >&2; exit 2 ;;
esac
dist="$root/dist"

"$root/scripts/install-packages.sh" "${lists[@]}"

version=$(sed -n 's/^project(Halvor VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
[[ -n "$version" ]] || { echo "package-windows.sh: no version in CMakeLists.txt" >&2; exit 1; }
cmake -S "$root" -B "$build" -G Ninja --toolchain "$root/cmake/$toolchain" \
  -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" -DHALVOR_BUILD_TESTS=OFF -DHALVOR_BUILD_BENCH=OFF \
  -DHALVOR_BUILD_GUI=OFF >&2
cmake --build "$build" --target halvor-cli halvor_window >&2

name="halvor-$version-windows-$arch"
stage="$build/$name"
rm -rf "$stage"
mkdir -p "$stage/examples"
"$mingw-strip" -o "$stage/halvor.exe" "$build/win/halvor.exe"
"$mingw-strip" -o "$stage/halvor-cli.exe" "$build/cli/halvor-cli.exe"
# Only Windows' own DLLs: anything else would be missing on the user's machine.
for exe in halvor.exe halvor-cli.exe; do
  extra=$("$mingw-objdump" -p "$stage/$exe" | sed -n 's/.*DLL Name: //p' |
    grep -viE '^(kernel32|user32|gdi32|advapi32|setupapi|bcrypt|shell32|comctl32|comdlg32|msvcrt|ntdll|api-ms-win-.*)\.dll$' || true)
  [[ -z "$extra" ]] || { echo "$exe needs DLLs Windows does not have: $extra" >&2; exit 1; }
done
cp "$root/examples/demo.hex" "$stage/examples/"
cp "$root/LICENSE" "$stage/LICENSE.txt"
sed "s/@BITS@/$bits/g" "$root/packaging/windows/README-windows.txt" >"$stage/README-windows.txt"
{
  echo "halvor.exe and halvor-cli.exe contain, besides Halvor's own code, runtime"
  echo "code that the compiler (GCC with mingw-w64) linked into them: the C++"
  echo "standard library and GCC's support library (GPL with the GCC Runtime"
  echo "Library Exception), and mingw-w64's runtime with its POSIX threads library"
  echo "(winpthreads). Their licences follow as Debian records them for the"
  echo "packages they came from. CLI11 (BSD 3-clause) and nlohmann-json (MIT) are"
  echo "compiled in as well."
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
