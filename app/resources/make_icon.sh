#!/usr/bin/env bash
# Draws the program's icon, halvor.png: 96 x 96 pixels, 24-bit colour, a chip
# with an arrow going into it. Needs ImageMagick; the PNG is committed, so
# this only runs when the icon is to change.
set -euo pipefail
out="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/halvor.png"

pins=""
for i in 0 1 2 3 4; do
  p=$((31 + i * 8))
  pins+="rectangle $p,22 $((p + 3)),28 rectangle $p,68 $((p + 3)),74 "
  pins+="rectangle 22,$p 28,$((p + 3)) rectangle 68,$p 74,$((p + 3)) "
done

convert -size 96x96 gradient:'#1f4e79-#2e86c1' \
  -fill '#d0d3d4' -stroke none -draw "$pins" \
  -fill '#273746' -stroke '#17202a' -strokewidth 2 -draw "roundrectangle 28,28 68,68 4,4" \
  -fill '#f4d03f' -stroke none -draw "circle 34,62 36,62" \
  -fill '#58d68d' -stroke '#1d8348' -strokewidth 2 \
  -draw "polygon 42,6 54,6 54,36 64,36 48,56 32,36 42,36" \
  -alpha off -type TrueColor -depth 8 -define png:color-type=2 "$out"
echo "$out"
