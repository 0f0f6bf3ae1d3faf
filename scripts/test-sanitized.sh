#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Builds everything with AddressSanitizer and UndefinedBehaviorSanitizer into build-asan/ and
# runs the whole test suite there.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDOTPX_SANITIZE=ON
cmake --build build-asan -j "$(nproc)"
export ASAN_OPTIONS="abort_on_error=1:detect_leaks=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
ctest --test-dir build-asan --output-on-failure -j "$(nproc)" -E '^(Window|Install)'
# Runs with a window load SDL and the desktop libraries, which keep memory to the end and unwind
# without frame pointers, so LeakSanitizer can neither tell their leaks apart nor always survive
# its scan of them. Those runs are checked for memory errors alone.
ASAN_OPTIONS="abort_on_error=1:detect_leaks=0" \
  ctest --test-dir build-asan --output-on-failure -j "$(nproc)" -R '^(Window|Install)'

