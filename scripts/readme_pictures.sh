#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Makes the README's pictures in docs/ from the built programs: the sample's stereogram, the
# depth reveal recovers from it, its anaglyph, a stereogram of another maker (netpbm's
# pamstereogram) and the depth reveal finds in it, and a screenshot of the window under a
# virtual X display. Nothing in docs/ is edited by hand; run this again after a change that shows.
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
bin="$top/build/bin"
docs="$top/docs"
mkdir -p "$docs"
export DOTPX_CLOCK=12:34:56.78

DOTPX_VIDEO=headless DOTPX_SNAPSHOT="$docs/stereogram.png" "$bin/dotpx16" "$top/samples/shapes16.png"
"$bin/reveal" --against "$top/samples/shapes16.png" -o "$docs/depth.png" \
  --anaglyph "$docs/anaglyph.png" "$docs/stereogram.png" >/dev/null

# Another maker's stereogram of the sample, its colour numbers as greys 17 apart (white near),
# and what reveal finds in it with nothing told.
work_foreign="$(mktemp -d)"
python3 - "$top/samples/shapes16.png" "$work_foreign/map.pgm" <<'PY'
import struct, sys, zlib
data = open(sys.argv[1], "rb").read()
at, idat = 8, b""
while at < len(data):
    length, kind = struct.unpack(">I4s", data[at:at + 8])
    if kind == b"IHDR":
        width, height = struct.unpack(">II", data[at + 8:at + 16])
    if kind == b"IDAT":
        idat += data[at + 8:at + 8 + length]
    at += 12 + length
raw, stride, grey = zlib.decompress(idat), width // 2 + 1, bytearray()
for y in range(height):
    row = raw[y * stride + 1:(y + 1) * stride]
    grey += bytes(17 * (row[x // 2] >> (4 if x % 2 == 0 else 0) & 15) for x in range(width))
open(sys.argv[2], "wb").write(b"P5 %d %d 255\n" % (width, height) + bytes(grey))
PY
pamstereogram -randomseed 7 "$work_foreign/map.pgm" 2>/dev/null | pamtopnm |
  pnmtopng -compression 9 > "$docs/foreign-stereogram.png"
"$bin/reveal" -o "$docs/foreign-depth.png" "$docs/foreign-stereogram.png" >/dev/null
rm -rf "$work_foreign"

# The window, as a desktop shows it. A 16-bit screen, because netpbm's xwdtopnm misreads the
# spare byte of a 32-bit one.
work="$(mktemp -d)"
trap 'kill "${xvfb:-0}" 2>/dev/null || true; rm -rf "$work"' EXIT
Xvfb -displayfd 3 -screen 0 1280x1024x16 -nolisten tcp 3>"$work/display" 2>/dev/null &
xvfb=$!
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.05; done
export DISPLAY=":$(cat "$work/display")"
DOTPX_VIDEO=window DOTPX_SNAPSHOT="$work/shot.png" "$bin/dotpx16" "$top/samples/shapes16.png" &
program=$!
title='^dotpx16 - 640x350 16 colours$'
xdotool search --sync --name "$title" >/dev/null
# The run is done when the window's picture stops changing.
previous=""
for _ in $(seq 100); do
  sleep 0.1
  window="$(xdotool search --name "$title" | head -n 1)"
  xwd -id "$window" -silent > "$work/window.xwd"
  current="$(md5sum < "$work/window.xwd")"
  [ "$current" = "$previous" ] && break
  previous="$current"
done
xwdtopnm "$work/window.xwd" 2>/dev/null | pnmtopng -compression 9 > "$docs/window.png"
# A key ends the run; should the window have gone already, the program is ended here.
xdotool key --window "$window" space 2>/dev/null || kill "$program" 2>/dev/null || true
wait "$program" || true
echo "readme_pictures: made $(cd "$docs" && echo *.png)"
