#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Times whole headless runs of the three programs against Netpbm's pamstereogram on the same
# depth map, side by side in one hyperfine run, and prints the medians, the ratio ours / peer
# and the peak memory of a run as a Markdown table.
#
#   bench/compare.sh                 # the programs of build/bin
#   DOTPX_BIN=/tmp/b/bin ROUNDS=10 bench/compare.sh
#
# The commands are timed in ROUNDS rounds (default 5) of RUNS runs each (default 20), the order
# of the commands turned by one place every round, so that a slow spell of a shared machine
# falls on every side alike; a median is over all runs of a command.
#
# Needs hyperfine, GNU time (/usr/bin/time) and netpbm (pamstereogram, pngtopnm, pnmtopng).
#
# The depth map is the bundled samples/shapes16.png: its colour indexes 0 to 15 are the
# heights. pamstereogram reads them from a PGM with maxval 15, made here from the sample's
# pixels; the 16-colour programs read depth.png, the same PGM written as a grey PNG by
# pnmtopng, which the viewer paints as levels 0 to 15. Before timing, the script checks that
# dotpx16 draws the identical stereogram from depth.png and from the sample, so both sides see
# one picture. dotpx256 reads its own 320 x 200 sample (samples/dome256.png); its output is
# 640 x 350 like the others', so its peer run is the same pamstereogram run.
#
# Fairness: hyperfine -N starts every command directly by its full path (no shell and no PATH
# search on either side). Each side writes its picture to a new file on every run: standard
# output goes to a file that hyperfine opens once (--output), so pamstereogram writes its
# picture into a file, and our snapshot file is removed before each run (--prepare, not timed),
# so neither side pays for truncating the previous run's file (on an ext4 disk that forces the
# old data out first, about 0.3 ms here). The DOTPX_* variables are exported to hyperfine's
# environment once (pamstereogram ignores them), so no `env` process is timed. A run of ours
# is two processes (the program and the viewer it starts); peak memory is GNU time's %M, the
# largest resident set of the process and the children it waited for.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
bin=$(cd "${DOTPX_BIN:-$root/build/bin}" && pwd)
rounds=${ROUNDS:-5}
runs=${RUNS:-20}
warmup=${WARMUP:-3}
rss_runs=${RSS_RUNS:-10}

for tool in hyperfine pamstereogram pngtopnm pnmtopng; do
  command -v "$tool" >/dev/null || { echo "compare.sh: $tool is missing (apt-get install hyperfine netpbm)" >&2; exit 1; }
done
[ -x /usr/bin/time ] || { echo "compare.sh: GNU time is missing (apt-get install time)" >&2; exit 1; }
for program in dotpx16 dotpx16b dotpx256 vpic; do
  [ -x "$bin/$program" ] || { echo "compare.sh: $bin/$program is not built" >&2; exit 1; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

# The sample's pixels as heights: its palette is the 16 EGA colours, each replaced by its index.
pngtopnm -plain "$root/samples/shapes16.png" | awk '
  BEGIN {
    split("0 0 0|0 0 170|0 170 0|0 170 170|170 0 0|170 0 170|170 85 0|170 170 170|" \
          "85 85 85|85 85 255|85 255 85|85 255 255|255 85 85|255 85 255|255 255 85|255 255 255",
          colours, "|")
    for (i = 1; i <= 16; ++i) index_of[colours[i]] = i - 1
  }
  { for (f = 1; f <= NF; ++f) token[n++] = $f }
  END {
    if (token[0] != "P3" || token[3] != 255) { print "not a plain PPM" > "/dev/stderr"; exit 1 }
    width = token[1]; height = token[2]
    printf "P2\n%d %d\n15\n", width, height
    for (p = 0; p < width * height; ++p) {
      rgb = token[4 + 3 * p] " " token[5 + 3 * p] " " token[6 + 3 * p]
      if (!(rgb in index_of)) { print "colour " rgb " is not an EGA colour" > "/dev/stderr"; exit 1 }
      printf "%d%s", index_of[rgb], (p % width == width - 1) ? "\n" : " "
    }
  }' | pgmtopgm > depth.pgm
pnmtopng depth.pgm > depth.png 2>/dev/null
cp "$root/samples/dome256.png" dome256.png

export DOTPX_VIDEO=headless DOTPX_CLOCK=12:34:56.78 DOTPX_SNAPSHOT="$work/x.png"
unset DOTPX_KEYS DOTPX_MACHINE

# One picture on both sides: the stereogram of depth.png is the stereogram of the sample. The
# two snapshots differ in their palettes only (the viewer hands on the picture's palette, grey
# or EGA), so everything but the PLTE chunk of 16 colours (bytes 34 to 93, after the signature
# and IHDR) must be identical: the same colour indexes, compressed alike.
DOTPX_SNAPSHOT="$work/from-png.png" "$bin/dotpx16" depth.png 2>/dev/null
DOTPX_SNAPSHOT="$work/from-sample.png" "$bin/dotpx16" "$root/samples/shapes16.png" 2>/dev/null
without_palette() { head -c 33 "$1"; tail -c +94 "$1"; }
if ! cmp -s <(without_palette from-png.png) <(without_palette from-sample.png); then
  echo "compare.sh: dotpx16 draws another stereogram from depth.png than from the sample" >&2
  exit 1
fi

peer="$(command -v pamstereogram) -grayscale -maxval 15 -planes 45,60 -randomseed 1 depth.pgm"
names=(dotpx16 dotpx16b dotpx256 pamstereogram)
commands=("$bin/dotpx16 depth.png" "$bin/dotpx16b depth.png" "$bin/dotpx256 dome256.png" "$peer")
for ((round = 0; round < rounds; ++round)); do
  args=()
  for ((k = 0; k < ${#names[@]}; ++k)); do
    i=$(((k + round) % ${#names[@]}))
    args+=(-n "${names[i]}" "${commands[i]}")
  done
  if ! hyperfine -N --warmup "$warmup" --runs "$runs" --style none --output="$work/stdout" \
    --prepare "$(command -v rm) -f $work/x.png" --export-json "round-$round.json" \
    "${args[@]}" >/dev/null 2>>hyperfine.log; then
    cat hyperfine.log >&2
    exit 1
  fi
done

# Every run's time from the rounds' JSON ("command": NAME, then "times": [ one a line ]), and
# the median of each command's runs in milliseconds.
awk '
  /"command":/ { name = $2; gsub(/[",]/, "", name) }
  /"times":/ { in_times = 1; next }
  in_times && /\]/ { in_times = 0; next }
  in_times { time = $1; gsub(/,/, "", time); print name, time }' round-*.json |
  sort -k1,1 -k2,2g |
  awk '{ n[$1]++; t[$1, n[$1]] = $2 }
       END { for (c in n) printf "%s %.2f\n", c, 1000 * t[c, int((n[c] + 1) / 2)] }' > medians.txt
median_ms() { awk -v name="$1" '$1 == name { print $2 }' medians.txt; }

# The median of `rss_runs` peak resident sets, in KiB.
peak_kib() {
  for _ in $(seq "$rss_runs"); do
    /usr/bin/time -f %M -o rss.txt "$@" >"$work/stdout" 2>/dev/null
    tail -n 1 rss.txt
  done | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'
}

peer_ms=$(median_ms pamstereogram)
peer_kib=$(peak_kib $peer)

echo "| program (640 x 350 out) | median ms | pamstereogram ms | ours / peer | peak RSS KiB | peer peak RSS KiB |"
echo "|---|---:|---:|---:|---:|---:|"
for program in dotpx16 dotpx16b dotpx256; do
  picture=depth.png
  [ "$program" = dotpx256 ] && picture=dome256.png
  ours_ms=$(median_ms "$program")
  ours_kib=$(peak_kib "$bin/$program" "$picture")
  ratio=$(awk -v a="$ours_ms" -v b="$peer_ms" 'BEGIN { printf "%.2f", a / b }')
  echo "| $program | $ours_ms | $peer_ms | $ratio | $ours_kib | $peer_kib |"
done
echo
quiet="."
grep -q outliers hyperfine.log && quiet="; hyperfine saw outliers (the machine was not quiet)."
echo "Medians of $((rounds * runs)) runs each (hyperfine -N, $rounds rounds of $runs runs after" \
  "$warmup warm-up runs, in one session); $(nproc) CPUs, load average" \
  "$(cut -d' ' -f1-3 /proc/loadavg), $(uname -r)$quiet"
