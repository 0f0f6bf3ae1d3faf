#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Writes the seed corpus of the decode-and-paint fuzz target: small real pictures of every kind
# the viewer reads, made by netpbm rather than by our own writers, so that the seeds carry the
# choices another encoder makes. The files are kept in the source tree; run this only to change
# them. They have no extensions: the fuzz target names every input itself.
set -euo pipefail
out="$(cd "$(dirname "$0")" && pwd)/corpus"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$out"
cd "$work"

# Three 16 x 10 pictures: six colours in blocks, a 16-level grey ramp, and a colour gradient
# (too many colours for a 16-colour palette, so a decoder must map it).
{
  echo "P3 16 10 255"
  for y in $(seq 0 9); do
    for x in $(seq 0 15); do
      case $(((x / 4 + y / 5) % 6)) in
        0) echo "0 0 0" ;; 1) echo "0 0 170" ;; 2) echo "0 170 0" ;;
        3) echo "170 0 0" ;; 4) echo "255 255 85" ;; 5) echo "255 255 255" ;;
      esac
    done
  done
} > blocks.ppm
{
  echo "P2 16 10 15"
  for y in $(seq 0 9); do for x in $(seq 0 15); do echo $(((x + y) % 16)); done; done
} > grey.pgm
{
  echo "P3 16 10 255"
  for y in $(seq 0 9); do for x in $(seq 0 15); do echo $((x * 16)) $((y * 25)) $(((x * y * 7) % 256)); done; done
} > gradient.ppm
pnmdepth 255 grey.pgm > grey8.pgm
pnmdepth 65535 grey.pgm > grey16.pgm
pbmmake -gray 16 10 > dither.pbm

pnmtopng blocks.ppm > "$out/png-indexed"
pnmtopng -interlace blocks.ppm > "$out/png-indexed-interlaced"
pnmtopng grey.pgm > "$out/png-grey4"
pnmtopng -force grey8.pgm > "$out/png-grey8"
pnmtopng -force grey16.pgm > "$out/png-grey16"
pnmtopng dither.pbm > "$out/png-grey1"
pnmtopng -force gradient.ppm > "$out/png-rgb"
pnmtopng -force -alpha=grey8.pgm gradient.ppm > "$out/png-rgb-alpha"
pamtogif blocks.ppm > "$out/gif" 2>/dev/null
pamtogif -interlace grey8.pgm > "$out/gif-interlaced" 2>/dev/null
ppmtopcx blocks.ppm > "$out/pcx-planes" 2>/dev/null
ppmtopcx -8bit blocks.ppm > "$out/pcx-8bit" 2>/dev/null
ppmtopcx -24bit gradient.ppm > "$out/pcx-24bit" 2>/dev/null
ppmtobmp -bpp 1 dither.pbm > "$out/bmp-1bit" 2>/dev/null
ppmtobmp -bpp 4 blocks.ppm > "$out/bmp-4bit" 2>/dev/null
ppmtobmp -bpp 8 grey8.pgm > "$out/bmp-8bit" 2>/dev/null
ppmtobmp -bpp 24 gradient.ppm > "$out/bmp-24bit" 2>/dev/null
pamtotga -cmap blocks.ppm > "$out/tga-cmap" 2>/dev/null
pamtotga -mono -norle grey8.pgm > "$out/tga-mono" 2>/dev/null
pamtotga -rgb gradient.ppm > "$out/tga-rgb-rle" 2>/dev/null
ls -l "$out"
