#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Installs what is missing (the tests', the fuzz target's, the benchmarks' and the packaging
# tools' packages besides the build's), builds everything, and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh all
bash scripts/build.sh -DBUILD_TESTING=ON
ctest --test-dir build --output-on-failure -j "$(nproc)"
