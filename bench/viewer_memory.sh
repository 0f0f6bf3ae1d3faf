#!/bin/sh
# SPDX-License-Identifier: GPL-2.0-or-later
# Peak resident memory and time of the viewer, for hostile headers and for real 16384 x 16384
# pictures of each format it reads. The viewer runs as the programs run it: dotpx16, headless,
# starts it on its screen; a stand-in named vpic beside a copy of dotpx16 runs the real viewer
# under /usr/bin/time, so the figures are the viewer's alone. A key at the first keyboard check
# ends each program run once the viewer is done.
#
#   bench/viewer_memory.sh [BIN_DIR]    (default build/bin)
#
# Needs python3 and netpbm (pamtogif, pnmtopng). The real pictures are made in a temporary
# folder (the 24-bit BMP is 805 MB; it is skipped when the folder has less than 2 GB free). A
# format that vpic does not read (a small picture of it fails) is skipped with a line saying so.
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
bin=${1:-$root/build/bin}
for tool in /usr/bin/time python3 pamtogif pnmtopng; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "viewer_memory: $tool is not installed" >&2
    exit 1
  fi
done
if [ ! -x "$bin/dotpx16" ] || [ ! -x "$bin/vpic" ]; then
  echo "viewer_memory: build dotpx16 and vpic first ($bin)" >&2
  exit 1
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT INT TERM
mkdir "$work/bin"
cp "$bin/dotpx16" "$work/bin/dotpx16"
cat >"$work/bin/vpic" <<EOF
#!/bin/sh
exec /usr/bin/time -f "%M %e" -o "$work/usage" "$bin/vpic" "\$@"
EOF
chmod +x "$work/bin/vpic"

# Writes the named picture into $work. Sizes are 16384 x 16384 unless the name says otherwise.
make() {
  python3 - "$1" "$work/$1" <<'EOF'
import struct, sys, zlib
name, path = sys.argv[1], sys.argv[2]
N = 16384

def pgm_rows(out, width, height):
    # A smooth grey pattern that compresses well: a few distinct rows.
    rows = [bytes((x // 64 + k) % 256 for x in range(width)) for k in range(8)]
    for y in range(height):
        out.write(rows[(y // 512) % 8])

def png(path, width, height, colour, interlaced):
    channels = 3 if colour else 1
    base = [bytes((x // 64 + k) % 256 for x in range(width * channels)) for k in range(8)]
    z = zlib.compressobj(6)
    data = []
    def row(y, start=0, step=1):
        r = base[(y // 512) % 8]
        if step == 1:
            return b"\0" + r
        px = [r[i:i + channels] for i in range(start * channels, len(r), step * channels)]
        return b"\0" + b"".join(px)
    if not interlaced:
        for y in range(height):
            data.append(z.compress(row(y)))
    else:
        for ys, xs, ystep, xstep in ((0, 0, 8, 8), (0, 4, 8, 8), (4, 0, 8, 4), (0, 2, 4, 4),
                                     (2, 0, 4, 2), (0, 1, 2, 2), (1, 0, 2, 1)):
            if xs >= width:
                continue
            for y in range(ys, height, ystep):
                data.append(z.compress(row(y, xs, xstep)))
    data.append(z.flush())
    chunk = lambda kind, body: (struct.pack(">I", len(body)) + kind + body +
                                struct.pack(">I", zlib.crc32(kind + body) & 0xffffffff))
    ihdr = struct.pack(">IIBBBBB", width, height, 8, 2 if colour else 0, 0, 0, 1 if interlaced else 0)
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + chunk(b"IDAT", b"".join(data)) +
                chunk(b"IEND", b""))

if name == "lying.pcx":  # 148 bytes claiming 29501 x 26479
    head = struct.pack("<BBBBHHHHHH", 10, 5, 1, 8, 0, 0, 29500, 26478, 72, 72)
    head += bytes(48) + struct.pack("<BBHH", 0, 1, 29502, 1) + bytes(58)
    open(path, "wb").write(head + bytes(20))
elif name == "lying.bmp":  # a 54-byte header claiming 16384 x 16384 x 24 bits
    open(path, "wb").write(b"BM" + struct.pack("<IHHIIiiHHIIiiII", 54 + 3 * N * N, 0, 0, 54, 40,
                                                N, N, 1, 24, 0, 0, 2835, 2835, 0, 0))
elif name == "lying.png":  # a PNG header claiming 16384 x 16384 and a few bytes of pixels
    ihdr = struct.pack(">IIBBBBB", N, N, 8, 2, 0, 0, 0)
    crc = struct.pack(">I", zlib.crc32(b"IHDR" + ihdr) & 0xffffffff)
    body = zlib.compress(bytes(64))
    idat = struct.pack(">I", len(body)) + b"IDAT" + body + struct.pack(">I", zlib.crc32(b"IDAT" + body) & 0xffffffff)
    open(path, "wb").write(b"\x89PNG\r\n\x1a\n" + struct.pack(">I", 13) + b"IHDR" + ihdr + crc + idat)
elif name == "lying.gif":  # a GIF screen and image of 16384 x 16384 and a few bytes of pixels
    open(path, "wb").write(b"GIF89a" + struct.pack("<HHBBB", N, N, 0x80, 0, 0) + bytes(6) +
                           b"," + struct.pack("<HHHHB", 0, 0, N, N, 0) + b"\x02\x04\x84\x00\x00\x00")
elif name == "lying.pgm":
    open(path, "wb").write(b"P5\n%d %d\n255\n" % (N, N) + bytes(64))
elif name == "small.pcx":
    head = struct.pack("<BBBBHHHHHH", 10, 5, 1, 8, 0, 0, 7, 7, 72, 72)
    head += bytes(48) + struct.pack("<BBHH", 0, 1, 8, 1) + bytes(58)
    open(path, "wb").write(head + bytes([0xC8, 7]) * 8 + b"\x0c" + bytes(range(256)) * 3)
elif name == "small.pgm":
    open(path, "wb").write(b"P5\n8 8\n255\n" + bytes(range(64)))
elif name == "small.bmp":
    open(path, "wb").write(b"BM" + struct.pack("<IHHIIiiHHIIiiII", 54 + 96, 0, 0, 54, 40,
                                                8, 4, 1, 24, 0, 0, 2835, 2835, 0, 0) + bytes(96))
elif name == "grey.pgm":
    with open(path, "wb") as f:
        f.write(b"P5\n%d %d\n255\n" % (N, N))
        pgm_rows(f, N, N)
elif name == "rle.tga":  # 16384 x 16384, 24 bits, in runs of 128 pixels
    with open(path, "wb") as f:
        f.write(struct.pack("<BBBHHBHHHHBB", 0, 0, 10, 0, 0, 0, 0, 0, N, N, 24, 0x20))
        run = bytes([0xFF, 40, 80, 120])
        f.write(run * (N * N // 128))
elif name == "planes.pcx":  # 16384 x 16384, 16 colours in 4 planes of 1 bit, run-length coded
    head = struct.pack("<BBBBHHHHHH", 10, 5, 1, 1, 0, 0, N - 1, N - 1, 72, 72)
    head += bytes(range(48)) + struct.pack("<BBHH", 0, 4, N // 8, 1) + bytes(58)
    rows = []
    for k in range(8):
        raw = b"".join(bytes(0xFF if ((b // 8 + k) >> p) & 1 else 0 for b in range(N // 8))
                       for p in range(4))
        out, i = bytearray(), 0
        while i < len(raw):
            j = i
            while j < len(raw) and j - i < 63 and raw[j] == raw[i]:
                j += 1
            out += bytes([0xC0 | (j - i), raw[i]])
            i = j
        rows.append(bytes(out))
    with open(path, "wb") as f:
        f.write(head)
        for y in range(N):
            f.write(rows[(y // 512) % 8])
elif name == "rgb24.bmp":
    with open(path, "wb") as f:
        f.write(b"BM" + struct.pack("<IHHIIiiHHIIiiII", 54 + 3 * N * N, 0, 0, 54, 40,
                                    N, N, 1, 24, 0, 0, 2835, 2835, 0, 0))
        row = bytes((x // 64) % 256 for x in range(3 * N))
        for y in range(N):
            f.write(row)
elif name == "grey.png":
    png(path, N, N, False, False)
elif name == "grey-interlaced.png":
    png(path, N, N, False, True)
elif name == "rgb.png":
    png(path, N, N, True, False)
elif name == "rgb-interlaced.png":
    png(path, N, N, True, True)
EOF
}

# Runs the viewer on $work/$1 through dotpx16 and prints one line of the table.
measure() {
  rm -f "$work/usage"
  message=$(cd "$work" && DOTPX_VIDEO=headless DOTPX_KEYS=1:x DOTPX_SNAPSHOT="$work/shot.png" \
            "$work/bin/dotpx16" "$1" 2>&1 >/dev/null | grep '^vpic' | head -1 || true)
  # time puts a line before its own when the viewer's status is not 0.
  usage=$(tail -n 1 "$work/usage" 2>/dev/null || echo "0 0")
  kb=${usage% *}
  seconds=${usage#* }
  bytes=$(wc -c <"$work/$1")
  printf '%-24s %12s %8d MB %7.2f s  %s\n' "$1" "$bytes" $((kb / 1024)) "$seconds" \
         "${message:-painted}"
}

# Whether vpic reads the format of $1 at all.
reads() {
  make "$1"
  (cd "$work" && DOTPX_VIDEO=headless DOTPX_KEYS=1:x DOTPX_SNAPSHOT="$work/shot.png" \
     "$work/bin/dotpx16" "$1" 2>&1 >/dev/null | grep -q '^vpic') && return 1
  return 0
}

printf '%-24s %12s %11s %9s  %s\n' "picture" "bytes" "peak RSS" "time" "the viewer's word"
for name in lying.png lying.gif lying.pcx lying.bmp lying.pgm; do
  case $name in
    *.pcx) small=small.pcx ;;
    *.bmp) small=small.bmp ;;
    *.pgm) small=small.pgm ;;
    *) small= ;;
  esac
  if [ -n "$small" ] && ! reads "$small"; then
    echo "$name: skipped, vpic does not read this format"
    continue
  fi
  make "$name"
  measure "$name"
done

for name in grey.png grey-interlaced.png rgb.png rgb-interlaced.png gif rle.tga planes.pcx grey.pgm rgb24.bmp; do
  case $name in
    gif)
      name=grey.gif
      make grey.pgm
      pamtogif "$work/grey.pgm" >"$work/grey.gif" 2>/dev/null
      rm -f "$work/grey.pgm"
      ;;
    rgb24.bmp)
      free_kb=$(df -Pk "$work" | awk 'NR == 2 { print $4 }')
      if [ "$free_kb" -lt 2097152 ]; then
        echo "$name: skipped, less than 2 GB free in $work"
        continue
      fi
      make "$name"
      ;;
    *) make "$name" ;;
  esac
  measure "$name"
  rm -f "$work/$name"
done
