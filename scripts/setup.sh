#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Installs with apt-get whatever of the build's and the tests' Debian packages is missing.
# Runs as root as it is, and through sudo otherwise. Nothing is done when all are present.
set -euo pipefail

packages=(
  g++ cmake make pkg-config          # the compiler and the build
  libpng-dev libgif-dev              # pictures and snapshots
  libsdl2-dev libsdl2-image-dev      # the window module and the viewer's other formats (headers;
                                     # the programs load SDL only at run time)
  libtiff-dev                        # the viewer's TIFF reader (headers; libtiff6 is loaded at run
                                     # time, only for a TIFF)
  libgtest-dev libgmock-dev          # the tests
  libbenchmark-dev                   # the benchmarks
  netpbm libsdl2-image-tests         # pictures made by other tools, for the viewer's tests
  python3-pil                        # pictures made by PIL, for the viewer's tests and the fuzz
                                     # seeds (PCX and BMP written by a second encoder)
  tmux                               # the help text on a real terminal
  groff-base mandoc                  # checking the manual pages
  dpkg-dev                           # the Debian package's dependencies (dpkg-shlibdeps)
  xvfb xdotool x11-apps              # the window under a virtual X display
  clang libclang-rt-14-dev           # the fuzz target (libFuzzer) and the sanitizers' runtime
  hyperfine time                     # the whole-run benchmark against another tool
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

as_root=()
[ "$(id -u)" -ne 0 ] && as_root=(sudo)
echo "setup: installing ${missing[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
"${as_root[@]}" apt-get update -q
"${as_root[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
