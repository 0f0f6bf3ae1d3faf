#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Configures and builds into build/ (the programs land in build/bin/). Options go to CMake:
#   bash scripts/build.sh -DBUILD_TESTING=OFF    the programs alone, without tests or benchmarks
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release "$@"
cmake --build build -j "$(nproc)"
