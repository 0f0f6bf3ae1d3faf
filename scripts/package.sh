#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Builds the Debian package (source and binary) from the working tree's files and checks it:
# lintian must print no error and no warning on the .deb, the .dsc and the .changes, and
# hardening-check must pass on every ELF file of the package. dpkg-buildpackage writes beside the
# source folder, so the build runs on a copy in a temporary folder and this tree stays clean; the
# results are left in OUT (build-deb/ by default).
#
#   bash scripts/package.sh [OUT]
#
# Needs the build's and the packaging tools' packages: bash scripts/setup.sh build package
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
out="$(mkdir -p "${1:-$top/build-deb}" && cd "${1:-$top/build-deb}" && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# The files git knows of or would take (tracked, and new ones not ignored), as they are now.
mkdir "$work/dotpx"
git -C "$top" ls-files -z --cached --others --exclude-standard |
  (cd "$top" && tar --null -T - --ignore-failed-read -cf -) | tar -C "$work/dotpx" -xf -

echo "package: building in $work (log: $out/build.log)"
if ! (cd "$work/dotpx" && dpkg-buildpackage -us -uc) > "$out/build.log" 2>&1; then
  tail -n 30 "$out/build.log" >&2
  echo "package: dpkg-buildpackage failed; the whole log is $out/build.log" >&2
  exit 1
fi
rm -f "$out"/dotpx*.deb "$out"/dotpx_*
cp "$work"/dotpx*.deb "$work"/dotpx_*.dsc "$work"/dotpx_*.tar.* "$work"/dotpx_*.changes \
   "$work"/dotpx_*.buildinfo "$out/"
changes="$(ls "$out"/dotpx_*_*.changes)"

echo "package: lintian"
lint=0
report="$(lintian --fail-on error,warning -I "$changes" 2>&1)" || lint=$?
grep -v 'running with root privileges' <<< "$report" || true
[ "$lint" -eq 0 ] || { echo "package: lintian reports an error or a warning" >&2; exit 1; }

# Control-flow marking cannot be had on Debian 12: its C start files carry none (README,
# Hardening).
echo "package: hardening-check"
mkdir "$work/unpacked"
deb="$(ls "$out"/dotpx_*.deb)"
dpkg-deb -x "$deb" "$work/unpacked"
status=0
while IFS= read -r -d '' file; do
  readelf -h "$file" >/dev/null 2>&1 || continue
  hardening-check --nocfprotection --quiet "$file" || status=1
done < <(find "$work/unpacked" -type f -print0)
[ "$status" -eq 0 ] || { echo "package: hardening-check failed" >&2; exit 1; }

# A headless machine needs no SDL: both libraries are recommended, neither required; and only the
# commands a person types are on PATH.
depends="$(dpkg-deb -f "$deb" Depends)"
recommends="$(dpkg-deb -f "$deb" Recommends)"
commands="$(cd "$work/unpacked/usr/bin" && echo *)"
echo "package: Depends: $depends"
echo "package: Recommends: $recommends"
case "$depends" in *sdl*) echo "package: SDL must not be required" >&2; exit 1 ;; esac
for library in libsdl2-2.0-0 libsdl2-image-2.0-0; do
  case "$recommends" in *"$library"*) ;; *) echo "package: $library is not recommended" >&2; exit 1 ;; esac
done
[ "$commands" = "dotpx16 dotpx16b dotpx256 reveal" ] ||
  { echo "package: /usr/bin holds $commands" >&2; exit 1; }
echo "package: $(basename "$deb") and its source are in $out"
