#!/usr/bin/env bash
# Makes src/res/icons/marovel.ico, the Windows programs' icon, from the
# checked-in PNGs: 16, 24, 32, 48 and 256 px, each at 32 bits per pixel (the
# PNG with its alpha), 8 bits (256 colours) and 4 bits (16 colours), so that
# every display depth and scale finds its own image. Run it after changing
# the artwork and commit the result.
#
# The .ico is checked in rather than made at build time: ImageMagick's colour
# reduction differs between its versions, and a build that made the icon
# would give a different program on another machine; the Windows build then
# needs neither ImageMagick nor icoutils.
#
# Needs imagemagick and icoutils (scripts/setup.sh windows installs them).
set -euo pipefail
cd "$(dirname "$0")/.."
icons=src/res/icons

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

images=()
for size in 256 48 32 24 16; do
  png=$icons/marovel-$size.png
  for colours in 256 16; do
    # A palette image has no partial transparency: the icon's mask is on or
    # off per pixel. No dithering: it speckles flat artwork.
    out=$scratch/marovel-$size-$colours.png
    convert "$png" -channel A -threshold 50% +channel -dither None -colors "$colours" \
      -define png:exclude-chunks=date,time "png8:$out"
    depth=8
    ((colours == 16)) && depth=4
    images+=(-b "$depth" "$out")
  done
  # 256 px as PNG, as Windows keeps it; smaller sizes as bitmaps, which
  # every version of Windows reads.
  if ((size == 256)); then
    images+=(-r "$png")
  else
    images+=(-b 32 "$png")
  fi
done

icotool -c -o "$scratch/marovel.ico" "${images[@]}"
mv "$scratch/marovel.ico" "$icons/marovel.ico"
icotool -l "$icons/marovel.ico"
