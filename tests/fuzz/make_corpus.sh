#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Writes the seed corpus of the fuzz targets: small real pictures of every kind the viewer reads,
# made by netpbm and PIL rather than by our own writers, so that the seeds carry the choices
# another encoder makes. The files are kept in the source tree; run this only to change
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
# The viewer's own decoders: PCX in both of netpbm's forms (planes of 1 bit, and packed), BMP
# under an OS/2 header, and netpbm's formats, plain and raw.
ppmtopcx -packed blocks.ppm > "$out/pcx-packed" 2>/dev/null
ppmtopcx dither.pbm > "$out/pcx-1bit" 2>/dev/null
ppmtobmp -os2 -bpp 4 blocks.ppm > "$out/bmp-os2-4bit" 2>/dev/null
cp dither.pbm "$out/pbm-raw"
pnmtoplainpnm dither.pbm > "$out/pbm-plain"
cp grey.pgm "$out/pgm-plain"
cp grey16.pgm "$out/pgm-16bit"
pnmtopnm gradient.ppm > "$out/ppm-raw"
pamdepth 1000 gradient.ppm | pnmtoplainpnm > "$out/ppm-plain-1000"
pamtopam < dither.pbm > "$out/pam-blackandwhite"
pamstack -tupletype=GRAYSCALE_ALPHA grey8.pgm grey8.pgm > "$out/pam-grey-alpha" 2>/dev/null
pamtopam < gradient.ppm > "$out/pam-rgb"
pamstack -tupletype=RGB_ALPHA gradient.ppm grey8.pgm > "$out/pam-rgb-alpha" 2>/dev/null
# PCX and BMP as PIL writes them, where it is installed (python3-pil); then BMPs that neither
# tool writes: run lengths with every escape, and bit fields under the longer headers.
pil=/usr/bin/python3
if "$pil" -c 'import PIL' 2>/dev/null; then
  "$pil" - "$out" <<'PYTHON'
import struct, sys
from PIL import Image
out = sys.argv[1]
Image.open("blocks.ppm").convert("P").save(out + "/pcx-pil-palette", "PCX")
Image.open("grey8.pgm").save(out + "/pcx-pil-grey", "PCX")
Image.open("gradient.ppm").save(out + "/pcx-pil-rgb", "PCX")
Image.open("gradient.ppm").convert("RGBA").save(out + "/bmp-pil-32bit", "BMP")

def bmp(width, height, bits, compression, palette, pixels, info_bytes=40, masks=b""):
    info = struct.pack("<IiiHHIIiiII", info_bytes, width, height, 1, bits, compression,
                       len(pixels), 2835, 2835, 0, 0)
    info = (info + (masks if info_bytes >= 52 else b"")).ljust(info_bytes, b"\0")
    after = masks if info_bytes < 52 else b""
    offset = 14 + len(info) + len(after) + len(palette)
    return (b"BM" + struct.pack("<IHHI", offset + len(pixels), 0, 0, offset) + info + after +
            palette + pixels)

palette = b"".join(bytes([i * 16, 255 - i * 16, i * 40 % 256, 0]) for i in range(16))
rle8 = bytes([3, 1, 0, 0, 0, 5, 1, 2, 3, 4, 5, 0, 0, 0, 0, 2, 2, 1, 2, 7, 0, 1])
rle4 = bytes([3, 0x11, 0, 0, 0, 5, 0x12, 0x34, 0x50, 0, 0, 0, 0, 2, 2, 1, 2, 0x77, 0, 1])
open(out + "/bmp-rle8", "wb").write(bmp(5, 4, 8, 1, palette, rle8))
open(out + "/bmp-rle4", "wb").write(bmp(5, 4, 4, 2, palette, rle4))
masks565 = struct.pack("<III", 0xF800, 0x07E0, 0x001F)
pixels16 = struct.pack("<8H", 0xF800, 0x07E0, 0x001F, 0x1234, 0, 0xFFFF, 0x8410, 0x0841)
open(out + "/bmp-bitfields16", "wb").write(bmp(4, -2, 16, 3, b"", pixels16, 40, masks565))
masks_bgra = struct.pack("<IIII", 0x0000FF00, 0x00FF0000, 0xFF000000, 0x000000FF)
pixels32 = struct.pack("<4I", 0x0000FF00, 0x00FF00FF, 0xFF000011, 0x12345678)
open(out + "/bmp-v5-alpha", "wb").write(bmp(2, 2, 32, 3, b"", pixels32, 124, masks_bgra))
PYTHON
fi
pamtotga -cmap blocks.ppm > "$out/tga-cmap" 2>/dev/null
pamtotga -mono -norle grey8.pgm > "$out/tga-mono" 2>/dev/null
pamtotga -rgb gradient.ppm > "$out/tga-rgb-rle" 2>/dev/null
ls -l "$out"
