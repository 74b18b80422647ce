#!/usr/bin/env bash
# Unpacks the site archive into a fresh folder and tries it as someone who
# deploys it would: the files it must hold, the hashed names and that the
# page refers to them; then the folder served by a plain static server
# (Python's, not web/serve.js: no header of ours) and the page in headless
# Chromium (web/check_site.js): its module served as application/wasm,
# the example programmed into the simulated bootloader, the notice from
# file://.
# Usage: scripts/check-web-archive.sh [ZIP]   (default: the newest web zip in
#        dist/, made by ./package --web when there is none)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

zip="${1:-}"
if [[ -z "$zip" ]]; then
  zip=$(ls -t "$root"/dist/halvor-*-web.zip 2>/dev/null | head -n 1 || true)
  [[ -n "$zip" ]] || zip=$("$root/package" --web)
fi
[[ -f "$zip" ]] || { echo "check-web-archive.sh: no zip at $zip" >&2; exit 2; }
zip=$(realpath "$zip")
lists=("$root/scripts/packages-web.txt" "$root/scripts/packages-package-web.txt")
command -v npm >/dev/null || lists+=("$root/scripts/packages-web-npm.txt")
"$root/scripts/install-packages.sh" "${lists[@]}"
# puppeteer-core, to drive the system's Chromium.
(cd "$root/web" && [[ -d node_modules/puppeteer-core ]] || npm ci --no-audit --no-fund >&2)

work=$(mktemp -d /tmp/halvor-web-check.XXXXXX)
server=
trap '[[ -n "$server" ]] && kill "$server" 2>/dev/null; rm -rf "$work"' EXIT
failed=0
ok() { echo "ok:   $*"; }
bad() { echo "FAIL: $*"; failed=1; }

unzip -q "$zip" -d "$work"
dirs=("$work"/halvor-*-web)
[[ ${#dirs[@]} -eq 1 && -d "${dirs[0]}" ]] || { echo "FAIL: no one halvor-*-web folder in $zip"; exit 1; }
site="${dirs[0]}"
cd "$site"
echo "== unpacked: $(find . -type f | sort | sed 's|^\./||' | tr '\n' ' ')"

echo "== the files"
for f in index.html notices.html HOSTING.txt halvor.png examples/demo.hex; do
  [[ -f "$f" ]] && ok "$f" || bad "$f is missing"
done
for pattern in 'halvor.*.wasm' 'halvor.*.js' 'page.*.js' 'style.*.css'; do
  # shellcheck disable=SC2206
  found=($pattern)
  if [[ ${#found[@]} -ne 1 || ! -f "${found[0]}" ]]; then
    bad "not one $pattern: ${found[*]}"
    continue
  fi
  f="${found[0]}"
  hash=$(sha256sum "$f" | cut -c1-12)
  [[ "$f" == *".$hash."* ]] && ok "$f: its name carries its content's hash" ||
    bad "$f: its content's hash is $hash"
done
for f in halvor.js halvor.wasm page.js style.css; do
  [[ ! -e "$f" ]] || bad "$f is there under its unhashed name"
done
wasm=$(ls halvor.*.wasm)
grep -qF "\"$wasm\"" halvor.*.js && ok "the script loads $wasm" || bad "the script does not name $wasm"
for f in halvor.*.js page.*.js style.*.css; do
  grep -qF "\"$f\"" index.html && ok "index.html refers to $f" || bad "index.html does not refer to $f"
done
grep -qF "\"$(ls style.*.css)\"" notices.html && ok "notices.html refers to the style sheet" ||
  bad "notices.html does not refer to the style sheet"
[[ $(head -n 1 HOSTING.txt) == "Halvor "*": the page as a static site" ]] && ok "HOSTING.txt" ||
  bad "HOSTING.txt starts: $(head -n 1 HOSTING.txt)"

echo "== served by a plain static server, in Chromium"
python3 -u -m http.server --bind 127.0.0.1 0 >"$work/server.log" 2>&1 &
server=$!
port=
for _ in $(seq 100); do
  port=$(sed -n 's/.*port \([0-9]*\).*/\1/p' "$work/server.log" | head -n 1)
  [[ -n "$port" ]] && break
  sleep 0.1
done
[[ -n "$port" ]] || { cat "$work/server.log"; echo "FAIL: the static server did not start"; exit 1; }
(cd "$root/web" && node check_site.js "http://127.0.0.1:$port/" "$site" "${HALVOR_SITE_SHOT:-}") ||
  failed=1

((failed == 0)) && echo "the site archive $(basename "$zip") works as shipped" ||
  echo "the site archive $(basename "$zip") has failures"
exit $failed
