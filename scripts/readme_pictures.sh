#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Makes the README's pictures in docs/ from the built programs: the sample's stereogram, the
# depth reveal recovers from it, its anaglyph, and a screenshot of the window under a virtual X
# display. Nothing in docs/ is edited by hand; run this again after a change that shows.
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
bin="$top/build/bin"
docs="$top/docs"
mkdir -p "$docs"
export DOTPX_CLOCK=12:34:56.78

DOTPX_VIDEO=headless DOTPX_SNAPSHOT="$docs/stereogram.png" "$bin/dotpx16" "$top/samples/shapes16.png"
"$bin/reveal" --against "$top/samples/shapes16.png" -o "$docs/depth.png" \
  --anaglyph "$docs/anaglyph.png" "$docs/stereogram.png" >/dev/null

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
