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
# The lot report's page (halvor-cli report --html) in the same Chromium: the
# native halvor-cli makes it, and the test may not skip here.
cd "$root"
"$root/scripts/install-packages.sh" "$root/scripts/packages.txt"
cmake --preset default >&2
cmake --build --preset default --target halvor-cli >&2
HALVOR_REPORT_PAGE_REQUIRED=1 ctest --preset default -R '^report_page$' --output-on-failure
