#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Builds the fuzz targets with clang's libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer into build-fuzz/, then runs each for its share of a bounded time
# from the seed corpus and the kept regression inputs: the decode-and-paint target for half,
# the viewer's own decoders (PCX, BMP, netpbm) for the other half. Exits non-zero when an input
# broke one; that input is then in build-fuzz/artifacts/, to be fixed and kept in
# tests/fuzz/regressions/.
#
#   bash tests/fuzz/run.sh [SECONDS [libFuzzer options...]]     (60 seconds by default)
#
# Needs clang and its libFuzzer runtime (Debian: clang libclang-rt-14-dev), and the viewer's
# libraries (libpng-dev libgif-dev libsdl2-image-dev).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
out="$root/build-fuzz"
seconds="${1:-60}"
[ $# -gt 0 ] && shift
case "$seconds" in '' | *[!0-9]*) echo "run.sh: SECONDS must be a whole number, not \"$seconds\"" >&2; exit 2 ;; esac

cxx="${CXX:-clang++}"
if ! command -v "$cxx" >/dev/null; then
  echo "run.sh: $cxx is not installed (Debian: apt-get install clang libclang-rt-14-dev)" >&2
  exit 2
fi

# The viewer's decoding sources, as viewer/CMakeLists.txt lists them for vpic_decode, and the
# adapter's.
decode_sources=$(sed -n '/add_library(vpic_decode/,/)/p' "$root/viewer/CMakeLists.txt" |
                 grep -o '[A-Za-z0-9_]*\.cpp' | sed "s|^|$root/viewer/|")
if [ -z "$decode_sources" ]; then
  echo "run.sh: no vpic_decode sources found in viewer/CMakeLists.txt" >&2
  exit 2
fi
sources=($decode_sources "$root/platform/adapter.cpp")

mkdir -p "$out/artifacts" "$out/corpus" "$out/corpus-own" "$out/logs"

# Builds build-fuzz/NAME from tests/fuzz/NAME.cpp and the decoding sources, when it is older
# than any of them.
build_target() {
  local name="$1"
  local target="$out/$name"
  local stale=no
  [ -x "$target" ] || stale=yes
  for s in "$here/$name.cpp" "${sources[@]}" "$root"/viewer/*.h "$root"/platform/adapter.h "$0"; do
    [ "$s" -nt "$target" ] && stale=yes
  done
  [ "$stale" = yes ] || return 0
  echo "run.sh: building $target" >&2
  # shellcheck disable=SC2046
  if ! "$cxx" -std=c++20 -g -O1 -fno-omit-frame-pointer \
      -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
      -DDOTPX_SANITIZED=1 -I"$root" $(pkg-config --cflags SDL2_image libpng) \
      "$here/$name.cpp" "${sources[@]}" $(pkg-config --libs libpng) -lgif -ldl -o "$target.new"; then
    echo "run.sh: the build failed; if libclang_rt.fuzzer is missing, install libclang-rt-14-dev" >&2
    exit 2
  fi
  mv "$target.new" "$target"
}
# Both at once: each is one long compiler run.
build_target decode_paint_fuzzer &
first_build=$!
build_target own_decoders_fuzzer &
second_build=$!
wait "$first_build" || exit 2
wait "$second_build" || exit 2

# The target writes each input to a file in a private folder under TMPDIR: in memory where
# there is /dev/shm, and removed afterwards even when a crash left it behind.
base="${TMPDIR:-/tmp}"
[ -w /dev/shm ] && base=/dev/shm
scratch="$(mktemp -d "$base/dotpx-fuzz-run.XXXXXX")"
trap 'rm -rf "$scratch"' EXIT
rm -f "$out"/logs/*

# Reports go to files: SDL2_image's reader runs with standard error closed (the viewer speaks
# for it), and a fault inside it must still be seen. Leaks are not looked for
# (decode_paint_fuzzer.cpp says why).
#
# The ordinary viewer bounds its address space to 2 GiB; this build can refuse only single
# allocations beyond that, so a reader that makes many large ones (SDL2_image's XCF reader, for a
# header of 123 bytes) goes on to several GiB and some seconds here, where the viewer stops at
# 2 GiB. The memory and time limits leave room for that: an oom- or timeout- input is to be
# tried with build/bin/vpic before it is called a fault.
export ASAN_OPTIONS="allocator_may_return_null=1:max_allocation_size_mb=2048:detect_leaks=0:log_path=$out/logs/asan"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:log_path=$out/logs/ubsan"
export TMPDIR="$scratch"
# Half the time each; at least a second for each.
first=$((seconds / 2))
[ "$first" -ge 1 ] || first=1
second=$((seconds - first))
[ "$second" -ge 1 ] || second=1
status=0
"$out/decode_paint_fuzzer" -max_total_time="$first" -timeout=30 -detect_leaks=0 -rss_limit_mb=8192 -malloc_limit_mb=4096 \
  -print_final_stats=1 -artifact_prefix="$out/artifacts/" "$@" \
  "$out/corpus" "$here/corpus" "$here/regressions" || status=$?
# The own decoders allocate no more than a few rows, so their limits are tight: no allocation
# of the size of a picture (8 MB is one of 2896 x 2896).
if [ "$status" -eq 0 ]; then
  "$out/own_decoders_fuzzer" -max_total_time="$second" -timeout=10 -detect_leaks=0 -rss_limit_mb=2048 -malloc_limit_mb=8 \
    -print_final_stats=1 -artifact_prefix="$out/artifacts/" "$@" \
    "$out/corpus-own" "$here/corpus" "$here/regressions" || status=$?
fi

if [ "$status" -ne 0 ]; then
  for log in "$out"/logs/*; do
    [ -e "$log" ] && cat "$log" >&2
  done
  echo "run.sh: a fuzz target failed (status $status); the input is in $out/artifacts/" >&2
  exit 1
fi
echo "run.sh: no failure in $seconds s" >&2
