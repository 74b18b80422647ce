#!/usr/bin/env bash
# ./test --web: the core's tests built with emscripten and run under node,
# then the page built and tested in headless Chromium (web/tests/).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
lists=("$root/scripts/packages-web.txt")
# A node from another package source brings its own npm, with which
# Debian's npm package would conflict.
command -v npm >/dev/null || lists+=("$root/scripts/packages-web-npm.txt")
"$root/scripts/install-packages.sh" "${lists[@]}"
cd "$root"
cmake --preset web-tests >&2
cmake --build --preset web-tests >&2
ctest --preset web-tests -j2
cmake --preset web >&2
cmake --build --preset web >&2
cd web
npm ci --no-audit --no-fund >&2
node --test tests/
