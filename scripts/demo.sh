#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Installs what is missing, builds, and turns the bundled sample into a stereogram:
# stereogram.png in the current folder (a window shows it too, where a display is reachable).
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
bash "$top/scripts/setup.sh"
bash "$top/scripts/build.sh" >/dev/null
DOTPX_SNAPSHOT="${DOTPX_SNAPSHOT:-$PWD/stereogram.png}" \
  "$top/build/bin/dotpx16" "$top/samples/shapes16.png"
echo "demo: the stereogram is in ${DOTPX_SNAPSHOT:-$PWD/stereogram.png}"
