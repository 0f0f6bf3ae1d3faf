// SPDX-License-Identifier: GPL-2.0-or-later
// PCX, the format of the pictures these programs were made for.
//
// A 128-byte header, then the rows run-length coded as one stream of bytes: each row is its
// planes one after the other, each plane `bytes_per_line` bytes (even, and often more than the
// width needs), bits from the most significant down. A run may reach into the next row, so the
// reader carries it over. Indexes of up to 4 bits take their colours from the 16-entry palette
// of the header; 8-bit indexes from the 256-entry palette at the end of the file, after a 0x0C;
// three or four planes of 8 bits are true colour (a fourth plane is alpha, not shown).
#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <vector>

#include "viewer/byte_input.h"
#include "viewer/own_decoders.h"

namespace dotpx::viewer {
namespace {

constexpr size_t kHeaderBytes = 128;
constexpr long long kTrailingPaletteBytes = 1 + 256 * 3;
// A run of at most 63 bytes costs two bytes of the file.
constexpr long long kMostBytesPerTwo = 63;

// What a file says when its version carries no palette (0, and 3): the EGA's own colours.
constexpr std::array<Rgb, 16> kEgaPalette = {{
    {0, 0, 0},     {0, 0, 170},     {0, 170, 0},     {0, 170, 170},
    {170, 0, 0},   {170, 0, 170},   {170, 85, 0},    {170, 170, 170},
    {85, 85, 85},  {85, 85, 255},   {85, 255, 85},   {85, 255, 255},
    {255, 85, 85}, {255, 85, 255},  {255, 255, 85},  {255, 255, 255},
}};

// Byte k of kSpread[v] is bit 7 - k of v: the pixels of one plane's byte, leftmost first, in
// the order of memory on a little-endian machine.
constexpr std::array<uint64_t, 256> spread_table() {
  std::array<uint64_t, 256> table{};
  for (unsigned v = 0; v < 256; ++v) {
    for (unsigned k = 0; k < 8; ++k) table[v] |= static_cast<uint64_t>((v >> (7 - k)) & 1) << (8 * k);
  }
  return table;
}
constexpr std::array<uint64_t, 256> kSpread = spread_table();
static_assert(std::endian::native == std::endian::little, "kSpread is laid out for little-endian");

class RunLengthReader {
 public:
  explicit RunLengthReader(ByteInput& input) : input_(input) {}

  // Fills `count` bytes; false when the file ends first.
  bool fill(uint8_t* out, size_t count) {
    size_t done = 0;
    while (done < count) {
      if (run_left_ > 0) {
        const size_t n = std::min<size_t>(run_left_, count - done);
        std::memset(out + done, run_value_, n);
        done += n;
        run_left_ -= static_cast<int>(n);
        continue;
      }
      const int code = input_.get();
      if (code < 0) return false;
      if ((code & 0xC0) != 0xC0) {
        out[done++] = static_cast<uint8_t>(code);
        continue;
      }
      const int value = input_.get();
      if (value < 0) return false;
      run_left_ = code & 0x3F;
      run_value_ = static_cast<uint8_t>(value);
    }
    return true;
  }

 private:
  ByteInput& input_;
  int run_left_ = 0;
  uint8_t run_value_ = 0;
};

// The palette of a picture of `bits` bits of index (1 to 4) from the header's 16 entries.
std::vector<Rgb> header_palette(const uint8_t* header, int bits) {
  const int version = header[1];
  const size_t entries = size_t{1} << bits;
  std::vector<Rgb> palette;
  for (size_t i = 0; i < entries; ++i) {
    const uint8_t* p = header + 16 + 3 * i;
    palette.push_back(Rgb{p[0], p[1], p[2]});
  }
  const bool all_black = std::all_of(palette.begin(), palette.end(), [](const Rgb& c) {
    return c.r == 0 && c.g == 0 && c.b == 0;
  });
  if (bits == 1) {
    // Two colours that cannot be told apart are a writer's way of saying black and white.
    const bool same = std::memcmp(&palette[0], &palette[1], sizeof(Rgb)) == 0;
    if (version == 0 || version == 3 || same) palette = {Rgb{0, 0, 0}, Rgb{255, 255, 255}};
  } else if (version == 0 || version == 3 || all_black) {
    palette.assign(kEgaPalette.begin(), kEgaPalette.begin() + static_cast<long>(entries));
  }
  return palette;
}

}  // namespace

bool decode_pcx(std::FILE* file, RowSink& sink, std::string& reason) {
  ByteInput input(file);
  const long long start = input.position();
  uint8_t header[kHeaderBytes];
  if (!input.read(header, sizeof header)) {
    reason = input.short_read("PCX");
    return false;
  }
  const int version = header[1];
  if (header[0] != 0x0A || version > 5) {
    reason = unreadable_picture("PCX: not a PCX header");
    return false;
  }
  if (header[2] != 1) {
    reason = unreadable_picture("PCX: encoding " + std::to_string(header[2]) +
                                ", not run-length");
    return false;
  }
  const int bits_per_plane = header[3];
  const int planes = header[65];
  const long width = static_cast<long>(le16(header + 8)) - static_cast<long>(le16(header + 4)) + 1;
  const long height = static_cast<long>(le16(header + 10)) - static_cast<long>(le16(header + 6)) + 1;
  const size_t bytes_per_line = le16(header + 66);
  if (width <= 0 || height <= 0) {
    reason = unreadable_picture("PCX: the picture has no pixels");
    return false;
  }
  if (!sides_fit(width, height, reason)) return false;

  RowFormat format;
  format.width_px = static_cast<int>(width);
  format.height_px = static_cast<int>(height);
  const bool depth_known = bits_per_plane == 1 || bits_per_plane == 2 || bits_per_plane == 4 ||
                           bits_per_plane == 8;
  const int index_bits = bits_per_plane * planes;
  const bool true_colour = bits_per_plane == 8 && (planes == 3 || planes == 4);
  if (!depth_known || planes < 1 || planes > 4 || (!true_colour && index_bits > 8) ||
      (bits_per_plane == 8 && planes == 2)) {
    reason = unreadable_picture("PCX: " + std::to_string(planes) + " planes of " +
                                std::to_string(bits_per_plane) + " bits");
    return false;
  }
  if (bytes_per_line * 8 < static_cast<size_t>(width) * bits_per_plane) {
    reason = unreadable_picture("PCX: the lines are shorter than the picture is wide");
    return false;
  }

  long long data_end = input.size_bytes();
  if (true_colour) {
    format.kind = RowKind::RGB;
  } else if (index_bits <= 4) {
    format.kind = RowKind::INDEXED;
    format.palette = header_palette(header, index_bits);
  } else {
    format.kind = RowKind::INDEXED;
    uint8_t marker[kTrailingPaletteBytes];
    const long long at = data_end - kTrailingPaletteBytes;
    if (at >= start + static_cast<long long>(kHeaderBytes) && input.seek(at) &&
        input.read(marker, sizeof marker) && marker[0] == 0x0C) {
      for (int i = 0; i < 256; ++i) {
        format.palette.push_back(Rgb{marker[1 + 3 * i], marker[2 + 3 * i], marker[3 + 3 * i]});
      }
      data_end = at;
    } else if (version == 5) {
      // Version 5 is the one with a palette at the end: without it the file is cut short.
      reason = unreadable_picture("PCX: the palette at the end of the file is missing");
      return false;
    } else {
      // Older versions had no such palette: the indexes are greys.
      for (int k = 0; k < 256; ++k) {
        format.palette.push_back(Rgb{uint8_t(k), uint8_t(k), uint8_t(k)});
      }
    }
    if (!input.seek(start + static_cast<long long>(kHeaderBytes))) {
      reason = input.short_read("PCX");
      return false;
    }
  }

  const size_t row_bytes = bytes_per_line * static_cast<size_t>(planes);
  const long long coded_bytes = std::max(0LL, data_end - start - static_cast<long long>(kHeaderBytes));
  const long long most_bytes = coded_bytes / 2 * kMostBytesPerTwo + coded_bytes % 2;
  if (static_cast<long long>(row_bytes) * height > most_bytes) {
    reason = unreadable_picture("PCX: the file ends early");
    return false;
  }
  if (!sink.begin(format, reason)) return false;

  RunLengthReader rows(input);
  std::vector<uint8_t> line(row_bytes);
  std::vector<uint8_t> indexes(true_colour ? 0 : std::max(static_cast<size_t>(width), 8 * bytes_per_line));
  std::vector<Rgb> colours(true_colour ? static_cast<size_t>(width) : 0);
  const unsigned mask = (1u << bits_per_plane) - 1;
  for (int y = 0; y < format.height_px; ++y) {
    if (!rows.fill(line.data(), line.size())) {
      reason = input.short_read("PCX");
      return false;
    }
    if (true_colour) {
      const uint8_t* r = line.data();
      const uint8_t* g = r + bytes_per_line;
      const uint8_t* b = g + bytes_per_line;
      for (long x = 0; x < width; ++x) colours[x] = Rgb{r[x], g[x], b[x]};
      sink.rgb_row(y, colours.data());
    } else if (bits_per_plane == 8) {
      sink.indexed_row(y, line.data());
    } else if (bits_per_plane == 1) {
      // Eight pixels at a time: each plane's byte spread to a bit in each of eight bytes.
      for (size_t column = 0; column < bytes_per_line; ++column) {
        uint64_t eight = 0;
        for (int p = 0; p < planes; ++p) eight |= kSpread[line[p * bytes_per_line + column]] << p;
        std::memcpy(indexes.data() + 8 * column, &eight, sizeof eight);
      }
      sink.indexed_row(y, indexes.data());
    } else {
      for (long x = 0; x < width; ++x) {
        const size_t bit = static_cast<size_t>(x) * bits_per_plane;
        const unsigned shift = 8 - bits_per_plane - static_cast<unsigned>(bit % 8);
        unsigned index = 0;
        for (int p = 0; p < planes; ++p) {
          const unsigned value = (line[p * bytes_per_line + bit / 8] >> shift) & mask;
          index |= value << (p * bits_per_plane);
        }
        indexes[x] = static_cast<uint8_t>(index);
      }
      sink.indexed_row(y, indexes.data());
    }
  }
  return true;
}

}  // namespace dotpx::viewer
