#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Times whole headless runs of the programs on every kind of input against Netpbm's
# pamstereogram on the same 640 x 350 depth map, and prints a Markdown table: for each input,
# the median of the per-pair ratios ours / peer with their spread, the goal, and the peak
# memory of a run beside the peer's.
#
#   bash bench/compare.sh                 # the programs of build/bin
#   DOTPX_BIN=/tmp/b/bin PAIRS=100 bash bench/compare.sh
#
# Pairs: each run of ours is paired with a run of the peer, the order swapped from one pair to
# the next (A B, B A, ...; bench/pair_time.cpp), and a row's figure is the median of the pair
# ratios, which the drift of a shared machine moves far less than a ratio of two medians taken
# apart. The spread is the middle half of the ratios (first to third quartile). PAIRS pairs a
# row (default 60), after WARMUP untimed runs of each side (default 3).
#
# The inputs are made by tests/fixtures/identical/make_inputs.sh with netpbm from the bundled
# samples: every 640 x 350 one is the depth map of samples/shapes16.png, which pamstereogram
# reads as depth.pgm (levels 0 to 15, maxval 15); dotpx256's are its own 320 x 200 sample. The
# peer is `pamstereogram -grayscale -maxval 15 -planes 45,60 -randomseed 1 depth.pgm`, whose
# output is 640 x 350 like ours, written to a file. The true-colour PNG row is measured against
# what a user runs from PNG to PNG, `pngtopam grey4.png | pamstereogram ... | pamtopng`
# (through /bin/sh), since decoding a true-colour PNG is most of what pamstereogram's own run
# costs. Goals: 0.8 x pamstereogram, 0.6 x the PNG-to-PNG pipeline for true colour; peak memory
# at most the peer's.
#
# Fairness: both sides start directly by full path, create their picture's file afresh inside
# every timed run (the peer's standard output is opened by the spawn, as a shell's `>` opens it
# before the command starts; ours saves its snapshot; the old files are removed before each run,
# untimed), and see the same environment (the DOTPX_* variables are exported once; the peer
# ignores them). Peak memory is GNU time's %M, the median of RSS_RUNS runs (default 21, as a
# run's peak moves by up to 0.2 MB from one run to the next): the largest resident set of the
# process and of the children it waited for (ours is two processes, the program and the viewer
# it starts).
#
# Needs GNU time (/usr/bin/time), netpbm, and dotpx_pair_time (built with the benchmarks).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
bin=$(cd "${DOTPX_BIN:-$root/build/bin}" && pwd)
timer=${DOTPX_PAIR_TIME:-$bin/dotpx_pair_time}
pairs=${PAIRS:-60}
warmup=${WARMUP:-3}
rss_runs=${RSS_RUNS:-21}

for tool in pamstereogram pngtopam pamtopng; do
  command -v "$tool" >/dev/null || { echo "compare.sh: $tool is missing (apt-get install netpbm)" >&2; exit 1; }
done
[ -x /usr/bin/time ] || { echo "compare.sh: GNU time is missing (apt-get install time)" >&2; exit 1; }
for program in dotpx16 dotpx16b dotpx256 vpic; do
  [ -x "$bin/$program" ] || { echo "compare.sh: $bin/$program is not built" >&2; exit 1; }
done
[ -x "$timer" ] || { echo "compare.sh: $timer is not built (cmake --build build)" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
bash "$root/tests/fixtures/identical/make_inputs.sh" "$work/in"
cd "$work"
mkdir out

export DOTPX_VIDEO=headless DOTPX_CLOCK=12:34:56.78 DOTPX_SNAPSHOT="$work/x.png"
unset DOTPX_KEYS DOTPX_MACHINE

# One picture on both sides: the stereogram of the grey PNG is the stereogram of the sample.
# The two snapshots differ in their palettes only (the viewer hands on the picture's palette,
# grey or EGA), so everything but the PLTE chunk of 16 colours (bytes 34 to 93, after the
# signature and IHDR) must be identical: the same colour indexes, compressed alike.
DOTPX_SNAPSHOT="$work/from-grey.png" "$bin/dotpx16" in/grey4.png 2>/dev/null
DOTPX_SNAPSHOT="$work/from-sample.png" "$bin/dotpx16" in/shapes16.png 2>/dev/null
without_palette() { head -c 33 "$1"; tail -c +94 "$1"; }
if ! cmp -s <(without_palette from-grey.png) <(without_palette from-sample.png); then
  echo "compare.sh: dotpx16 draws another stereogram from grey4.png than from the sample" >&2
  exit 1
fi

peer=("$(command -v pamstereogram)" -grayscale -maxval 15 -planes 45,60 -randomseed 1 in/depth.pgm)
pipeline=(/bin/sh -c "pngtopam in/grey4.png | pamstereogram -grayscale -maxval 15 -planes 45,60 -randomseed 1 | pamtopng")

# The rows: label, program, picture, peer (peer or pipeline), goal.
rows=(
  "palette PNG, 16 colours|dotpx16|shapes16.png|peer|0.8"
  "palette PNG, 16 colours|dotpx16b|shapes16.png|peer|0.8"
  "4-bit grey PNG|dotpx16|grey4.png|peer|0.8"
  "8-bit grey PNG, values 17k|dotpx16|grey8-17k.png|peer|0.8"
  "8-bit grey PNG, ramp 0-255|dotpx16|grey8-ramp.png|peer|0.8"
  "true-colour PNG|dotpx16|rgb.png|pipeline|0.6"
  "GIF, 16 colours|dotpx16|shapes16.gif|peer|0.8"
  "PCX, 4 planes|dotpx16|planar.pcx|peer|0.8"
  "PCX, packed 4 bits|dotpx16|packed.pcx|peer|0.8"
  "BMP, 8 bits|dotpx16|shapes16.bmp|peer|0.8"
  "PGM, maxval 15|dotpx16|depth.pgm|peer|0.8"
  "320 x 200 palette PNG|dotpx256|dome256.png|peer|0.8"
  "320 x 200 GIF|dotpx256|dome256.gif|peer|0.8"
)

# The median of `rss_runs` peak resident sets of a command, in KiB.
peak_kib() {
  for _ in $(seq "$rss_runs"); do
    rm -f "$DOTPX_SNAPSHOT"
    /usr/bin/time -f %M -o rss.txt "$@" >out/rss-stdout 2>/dev/null
    tail -n 1 rss.txt
  done | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'
}

# From the pair lines "A-ns B-ns": median ms of A and B, then the median ratio A / B and its
# first and third quartiles.
summarise() {
  awk '{ a[NR] = $1; b[NR] = $2; r[NR] = $1 / $2 }
    function sort_(v, n,   i, j, t) {
      for (i = 2; i <= n; ++i) { t = v[i]; for (j = i - 1; j >= 1 && v[j] > t; --j) v[j + 1] = v[j]; v[j + 1] = t }
    }
    function at(v, n, q,   p, lo) { p = 1 + q * (n - 1); lo = int(p); return v[lo] + (p - lo) * (v[lo + 1] - v[lo]) }
    END {
      n = NR; sort_(a, n); sort_(b, n); sort_(r, n); a[n + 1] = a[n]; b[n + 1] = b[n]; r[n + 1] = r[n]
      printf "%.2f %.2f %.2f %.2f %.2f\n", at(a, n, 0.5) / 1e6, at(b, n, 0.5) / 1e6, at(r, n, 0.5), at(r, n, 0.25), at(r, n, 0.75)
    }'
}

peer_kib=$(peak_kib "${peer[@]}")
misses=0
table=()
for row in "${rows[@]}"; do
  IFS='|' read -r label program picture against goal <<<"$row"
  if [ "$against" = peer ]; then other=("${peer[@]}"); other_name=pamstereogram; else other=("${pipeline[@]}"); other_name="PNG-to-PNG pipeline"; fi
  # A run that fails (a viewer that cannot read the picture) makes its row a miss, not the end.
  if ! "$timer" "$pairs" "$warmup" out -- "$bin/$program" "in/$picture" -- ">" "${other[@]}" > pairs.txt; then
    misses=$((misses + 1))
    table+=("| $label | \`$program\` | fails | | | | $goal | no | | $peer_kib | |")
    continue
  fi
  read -r ours_ms peer_ms ratio q1 q3 < <(summarise < pairs.txt)
  ours_kib=$(peak_kib "$bin/$program" "in/$picture")
  time_met=yes memory_met=yes
  awk -v r="$ratio" -v g="$goal" 'BEGIN { exit !(r <= g) }' || time_met=no
  [ "$ours_kib" -le "$peer_kib" ] || memory_met=no
  [ "$time_met$memory_met" = yesyes ] || misses=$((misses + 1))
  table+=("| $label | \`$program\` | $ours_ms | $peer_ms ($other_name) | **$ratio** | $q1 - $q3 | $goal | $time_met | $ours_kib | $peer_kib | $memory_met |")
done

# The pipeline itself beside pamstereogram, for scale.
"$timer" "$pairs" "$warmup" out -- ">" "${pipeline[@]}" -- ">" "${peer[@]}" > pairs.txt
read -r pipe_ms pam_ms pipe_ratio pipe_q1 pipe_q3 < <(summarise < pairs.txt)

echo "| input | program | ours ms | peer ms | ours / peer | spread | goal | met | peak RSS KiB | peer KiB | met |"
echo "|---|---|---:|---:|---:|---:|---:|---|---:|---:|---|"
printf '%s\n' "${table[@]}"
echo
echo "The PNG-to-PNG pipeline takes $pipe_ms ms against pamstereogram's $pam_ms ms" \
  "(ratio $pipe_ratio, spread $pipe_q1 - $pipe_q3)."
echo "Medians of $pairs pairs a row (order swapped every pair, after $warmup warm-up runs a side);" \
  "spread: first to third quartile of the pair ratios. $(nproc) cores, load average" \
  "$(cut -d' ' -f1-3 /proc/loadavg), $(uname -r)."
[ "$misses" -eq 0 ] || echo "$misses of ${#rows[@]} rows miss their goal."
