#!/bin/sh
# SPDX-License-Identifier: GPL-2.0-or-later
# Whole dotpx16 runs on the bundled picture, headless and in a window on a virtual X display
# (Xvfb). A "full" run is ended by a key pressed as soon as the stereogram is drawn; a "start" run
# by a key at the first keyboard check, before any random dot, so it costs everything but the
# drawing: process start, the viewer and, in a window, opening SDL, the window and its renderer.
# Prints the median of each and the drawing's share (full minus start) for both backends.
#
#   bench/window_vs_headless.sh [BIN_DIR]    (default build/bin)
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
bin=${1:-$root/build/bin}
picture=$root/samples/shapes16.png

for tool in Xvfb hyperfine; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "window_vs_headless: $tool is not installed" >&2
    exit 1
  fi
done
if [ ! -x "$bin/dotpx16" ] || [ ! -r "$bin/dotpx-window.so" ]; then
  echo "window_vs_headless: build dotpx16 and the window module first ($bin)" >&2
  exit 1
fi

work=$(mktemp -d)
xvfb=
cleanup() {
  if [ -n "$xvfb" ]; then kill "$xvfb" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT INT TERM

# Xvfb picks a free display number and writes it once it accepts connections.
Xvfb -displayfd 3 -nolisten tcp -screen 0 1280x1024x24 3>"$work/display" 2>/dev/null &
xvfb=$!
tries=0
until [ -s "$work/display" ]; do
  tries=$((tries + 1))
  if [ "$tries" -gt 100 ]; then
    echo "window_vs_headless: Xvfb did not start" >&2
    exit 1
  fi
  sleep 0.1
done
display=:$(head -n 1 "$work/display")

cd "$work"
common="DOTPX_CLOCK=12:34:56.78 DOTPX_SNAPSHOT=$work/screen.png"
headless="env -u DISPLAY -u WAYLAND_DISPLAY $common DOTPX_VIDEO=headless"
window="env DISPLAY=$display $common DOTPX_VIDEO=window"
hyperfine --shell=none --warmup 3 --runs 40 --export-json "$work/times.json" \
  --command-name headless-full "$headless DOTPX_KEYS=idle:Enter $bin/dotpx16 $picture" \
  --command-name headless-start "$headless DOTPX_KEYS=1:Esc $bin/dotpx16 $picture" \
  --command-name window-full "$window DOTPX_KEYS=idle:Enter $bin/dotpx16 $picture" \
  --command-name window-start "$window DOTPX_KEYS=1:Esc $bin/dotpx16 $picture" \
  >"$work/hyperfine.txt"

# The medians (with the spread of the runs), in the order of the commands above.
awk -F'[:,]' '
  /"command":/ { gsub(/[" ]/, "", $2); name[++n] = $2 }
  /"stddev":/  { spread[n] = $2 * 1000 }
  /"median":/  { median[n] = $2 * 1000 }
  END {
    for (i = 1; i <= n; ++i)
      printf "%-15s median %8.2f ms  (sd %6.2f)\n", name[i], median[i], spread[i]
    # The spread of a difference of two medians: both spreads combined.
    printf "drawing, headless        %8.2f ms  (+- %5.2f)\n", median[1] - median[2],
           sqrt(spread[1] ^ 2 + spread[2] ^ 2)
    printf "drawing, in the window   %8.2f ms  (+- %5.2f)\n", median[3] - median[4],
           sqrt(spread[3] ^ 2 + spread[4] ^ 2)
  }
' "$work/times.json"
