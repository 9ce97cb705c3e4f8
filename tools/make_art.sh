#!/usr/bin/env bash
# Remakes the window's pictures and the application icon (our own art) with ImageMagick.
# Usage: tools/make_art.sh [FOLDER]   (writes left.png, header.png, app.ico; default folder: res)
# The same ImageMagick makes the same bytes: no date or time chunks are written.
set -euo pipefail
out="$(realpath -m "${1:-$(dirname "$0")/../res}")"
mkdir -p "$out"
cd "$out"
command -v convert >/dev/null || { apt-get update -qq && apt-get install -y -qq imagemagick >/dev/null; }

# ImageMagick stamps PNGs with the time of writing unless told not to.
stampless=(-define png:exclude-chunks=date,time)

blue='#254A83'; light='#3061A9'; pale='#F0F3F9'; green='#2E9E4F'

# Left: a document with a check mark, on transparency.
convert -size 144x144 xc:none \
  -fill "$pale" -stroke "$blue" -strokewidth 4 -draw "roundrectangle 26,10 106,126 8,8" \
  -stroke "$light" -strokewidth 5 -draw "line 42,38 90,38" -draw "line 42,56 90,56" -draw "line 42,74 74,74" \
  -fill "$green" -stroke white -strokewidth 4 -draw "circle 100,102 100,136" \
  -fill none -stroke white -strokewidth 7 -draw "polyline 84,102 96,114 118,90" \
  "${stampless[@]}" -define png:color-type=6 PNG32:left.png

# Header: a wrench-like mark in a ring.
convert -size 70x70 xc:none \
  -fill none -stroke "$blue" -strokewidth 5 -draw "circle 35,35 35,8" \
  -fill "$light" -stroke none -draw "roundrectangle 31,16 39,54 3,3" \
  -fill "$green" -draw "circle 35,35 35,27" \
  "${stampless[@]}" -define png:color-type=6 PNG32:header.png

convert header.png -background none \
  \( -clone 0 -resize 16x16 \) \( -clone 0 -resize 32x32 \) \( -clone 0 -resize 48x48 \) \
  \( -clone 0 -resize 256x256 \) -delete 0 "${stampless[@]}" app.ico
echo "$out: left.png header.png app.ico written"
