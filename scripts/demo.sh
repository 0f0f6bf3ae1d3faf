#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Installs what building and running the programs needs and is missing, builds the programs
# alone (no tests, no benchmarks), and turns the bundled sample into a stereogram:
# stereogram.png in the current folder (a window shows it too, where a display is reachable).
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
bash "$top/scripts/setup.sh" build
# A build folder made earlier (by scripts/test.sh, say) keeps its own choice of parts.
configure=()
[ -f "$top/build/CMakeCache.txt" ] || configure=(-DBUILD_TESTING=OFF)
bash "$top/scripts/build.sh" "${configure[@]}" >/dev/null
DOTPX_SNAPSHOT="${DOTPX_SNAPSHOT:-$PWD/stereogram.png}" \
  "$top/build/bin/dotpx16" "$top/samples/shapes16.png"
echo "demo: the stereogram is in ${DOTPX_SNAPSHOT:-$PWD/stereogram.png}"
