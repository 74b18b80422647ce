#!/usr/bin/env bash
# ./package --web: the page as a static site in one archive,
# dist/halvor-<version>-web.zip, ready to be unpacked onto any static host:
# the page, its WebAssembly module and scripts under names that carry a hash
# of their content (a cache never pairs a new script with an old module),
# the notices, the example file and HOSTING.txt (packaging/web/).
# Checking the archive as a host would serve it: scripts/check-web-archive.sh.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
dist="$root/dist"

"$root/scripts/install-packages.sh" "$root/scripts/packages-web.txt" \
  "$root/scripts/packages-package-web.txt"
(cd "$root" && cmake --preset web >&2 && cmake --build --preset web >&2)

version=$(sed -n 's/^project(Halvor VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
[[ -n "$version" ]] || { echo "package-web.sh: no version in CMakeLists.txt" >&2; exit 1; }
site="$root/build-web/web/site"
name="halvor-$version-web"
stage="$root/build-web/$name"
rm -rf "$stage"
mkdir -p "$stage/examples"

fail() { echo "package-web.sh: $*" >&2; exit 1; }
# FILE's name with the first 12 hex digits of its SHA-256 before the
# extension: halvor.js -> halvor.1f3a....js.
hashed() {
  local base="${2%.*}" ext="${2##*.}"
  echo "$base.$(sha256sum "$1" | cut -c1-12).$ext"
}
# Replaces the one place TEXT appears in FILE by NEW; fails if it is not
# exactly one (a changed build output would otherwise slip through).
replace_once() {
  local file="$1" text="$2" new="$3" count
  count=$(grep -oF -- "$text" "$file" | wc -l)
  [[ "$count" -eq 1 ]] || fail "$text appears $count times in $(basename "$file"), not once"
  TEXT="$text" NEW="$new" perl -0pi -e 's/\Q$ENV{TEXT}\E/$ENV{NEW}/' "$file"
}

# The module first, then the script that loads it by name, then what the
# page names: each name covers everything it pulls in.
wasm=$(hashed "$site/halvor.wasm" halvor.wasm)
cp "$site/halvor.wasm" "$stage/$wasm"
cp "$site/halvor.js" "$stage/halvor.js"
replace_once "$stage/halvor.js" '"halvor.wasm"' "\"$wasm\""
core=$(hashed "$stage/halvor.js" halvor.js)
mv "$stage/halvor.js" "$stage/$core"
page=$(hashed "$site/page.js" page.js)
cp "$site/page.js" "$stage/$page"
style=$(hashed "$site/style.css" style.css)
cp "$site/style.css" "$stage/$style"

cp "$site/index.html" "$site/notices.html" "$site/halvor.png" "$stage/"
replace_once "$stage/index.html" 'src="halvor.js"' "src=\"$core\""
replace_once "$stage/index.html" 'src="page.js"' "src=\"$page\""
replace_once "$stage/index.html" 'href="style.css"' "href=\"$style\""
replace_once "$stage/notices.html" 'href="style.css"' "href=\"$style\""
cp "$root/examples/demo.hex" "$stage/examples/"
sed "s/@VERSION@/$version/g" "$root/packaging/web/HOSTING.txt" >"$stage/HOSTING.txt"

# The same sources give the same archive: fixed times, a fixed order, no
# extra fields.
stamp=$(git -C "$root" log -1 --format=%ct 2>/dev/null || date +%s)
find "$stage" -exec touch -h -d "@$stamp" {} +
mkdir -p "$dist"
zip="$dist/$name.zip"
rm -f "$zip"
(cd "$root/build-web" && find "$name" | LC_ALL=C sort | zip -q -X -D "$zip" -@)
echo "$zip"
