#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Installs with apt-get whatever Debian packages a purpose needs and are missing. Runs as root as
# it is, and through sudo otherwise. Nothing is done when all are present.
#
#   bash scripts/setup.sh build          building and running the programs (scripts/demo.sh)
#   bash scripts/setup.sh all            that and everything else: tests, fuzzing, benchmarks,
#                                        packaging (scripts/test.sh); also without an argument
#   bash scripts/setup.sh build package  several purposes at once (here: making the package)
#   bash scripts/setup.sh --list PURPOSE prints the packages of build, test, fuzz, bench, package
#                                        or all, one a line, and installs nothing
#
# One list per purpose, one line per group of packages with what it is for. The build list is
# also the package's Build-Depends (debian/control, beside debhelper; the install test checks that
# they agree), so a library added here goes there too.
set -euo pipefail

# Building and running the programs.
build_packages=(
  g++ make cmake pkg-config          # the compiler and the build
  libpng-dev libgif-dev              # pictures and snapshots
  libdeflate-dev                     # compressing snapshots (linked in, as the codecs are)
  libsdl2-dev libsdl2-image-dev      # the window module and the viewer's other formats (headers;
                                     # the programs load SDL only at run time)
  libtiff-dev                        # the viewer's TIFF reader (headers; libtiff6 is loaded at run
                                     # time, only for a TIFF)
)
# The tests (BUILD_TESTING, on by default).
test_packages=(
  libgtest-dev libgmock-dev          # the tests
  netpbm libsdl2-image-tests         # pictures made by other tools, for the viewer's tests
  python3-pil                        # pictures made by PIL, for the viewer's tests and the fuzz
                                     # seeds (PCX and BMP written by a second encoder)
  tmux                               # the help text on a real terminal
  groff-base mandoc                  # checking the manual pages
  xvfb xdotool x11-apps              # the window under a virtual X display
  libturbojpeg0 libjpeg-turbo-progs  # reveal's JPEG stereograms (loaded at run time), cjpeg for its tests
)
# The fuzz target and the sanitizer build.
fuzz_packages=(
  clang libclang-rt-14-dev           # libFuzzer and the sanitizers' runtime
)
# The benchmarks (built with the tests).
bench_packages=(
  libbenchmark-dev                   # the pixel and renderer benchmarks in bench/
  hyperfine time                     # the whole-run benchmark against another tool
)
# Making and checking the Debian package.
package_packages=(
  dpkg-dev debhelper fakeroot        # dpkg-buildpackage and debian/rules
  lintian devscripts                 # checking the package; hardening-check on the binaries
)

purpose_packages() {
  case "$1" in
    build) echo "${build_packages[@]}" ;;
    test) echo "${test_packages[@]}" ;;
    fuzz) echo "${fuzz_packages[@]}" ;;
    bench) echo "${bench_packages[@]}" ;;
    package) echo "${package_packages[@]}" ;;
    all) echo "${build_packages[@]}" "${test_packages[@]}" "${fuzz_packages[@]}" \
              "${bench_packages[@]}" "${package_packages[@]}" ;;
    *) echo "setup.sh: no purpose \"$1\" (build, test, fuzz, bench, package or all)" >&2
       return 2 ;;
  esac
}

if [ "${1:-}" = --list ]; then
  [ $# -eq 2 ] || { echo "usage: setup.sh --list PURPOSE" >&2; exit 2; }
  list="$(purpose_packages "$2")"
  printf '%s\n' $list
  exit 0
fi
[ $# -gt 0 ] || set -- all
packages=()
for purpose in "$@"; do
  list="$(purpose_packages "$purpose")"
  read -r -a more <<< "$list"
  packages+=("${more[@]}")
done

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
