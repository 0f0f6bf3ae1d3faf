// SPDX-License-Identifier: GPL-2.0-or-later
// BMP: a 14-byte file header, an information header whose length names its kind (12 bytes for
// OS/2 1.x, 16 to 64 for OS/2 2.x, 40, 52, 56, 108 or 124 for Windows), a palette for up to 8
// bits a pixel, and the rows from the bottom up (top down when the height is negative).
//
// Rows are handed over in the order they are stored, so one row is all that is kept. Palette
// pictures are indexes; 16, 24 and 32 bits are colours, 16 and 32 bits through bit fields
// (5-5-5 and 8-8-8 when the file gives none). RLE8 and RLE4 pictures are drawn into the row
// as their codes say; pixels the codes skip (by a delta or the end of a line or of the picture)
// are index 0.
#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <vector>

#include "viewer/byte_input.h"
#include "viewer/own_decoders.h"

namespace dotpx::viewer {
namespace {

constexpr size_t kFileHeaderBytes = 14;
constexpr uint32_t kRgb = 0, kRle8 = 1, kRle4 = 2, kBitFields = 3, kAlphaBitFields = 6;

struct BmpHeader {
  long width = 0;
  long height = 0;  // negative: top down
  int bits = 0;
  uint32_t compression = kRgb;
  uint32_t colours_used = 0;
  size_t palette_entry_bytes = 4;
  std::array<uint32_t, 3> masks = {0, 0, 0};  // red, green, blue
  bool has_masks = false;
};

// One channel of a bit field: where it lies and how to bring it to 8 bits.
struct Channel {
  uint32_t mask = 0;
  int shift = 0;
  uint32_t top = 0;  // the largest value, mask >> shift

  explicit Channel(uint32_t m) : mask(m) {
    if (mask == 0) return;
    shift = std::countr_zero(mask);
    top = mask >> shift;
  }
  uint8_t eight_bits(uint32_t pixel) const {
    if (top == 0) return 0;
    const uint64_t value = (pixel & mask) >> shift;
    return static_cast<uint8_t>((value * 255 + top / 2) / top);
  }
};

std::string bmp_error(const std::string& detail) { return unreadable_picture("BMP: " + detail); }

bool read_header(ByteInput& input, BmpHeader& bmp, long long& pixels_at, long long& palette_at,
                 std::string& reason) {
  const long long start = input.position();
  uint8_t file_header[kFileHeaderBytes];
  uint8_t info[124] = {};
  if (!input.read(file_header, sizeof file_header) || !input.read(info, 4)) {
    reason = input.short_read("BMP");
    return false;
  }
  if (file_header[0] != 'B' || file_header[1] != 'M') {
    reason = bmp_error("not a BMP header");
    return false;
  }
  pixels_at = start + le32(file_header + 10);
  const uint32_t info_bytes = le32(info);
  const bool windows =
      info_bytes == 40 || info_bytes == 52 || info_bytes == 56 || info_bytes == 108 ||
      info_bytes == 124;
  const bool os2 = info_bytes == 12 || (info_bytes >= 16 && info_bytes <= 64 && !windows);
  if (!windows && !os2) {
    reason = bmp_error("an information header of " + std::to_string(info_bytes) + " bytes");
    return false;
  }
  if (!input.read(info + 4, info_bytes - 4)) {
    reason = input.short_read("BMP");
    return false;
  }
  palette_at = start + static_cast<long long>(kFileHeaderBytes) + info_bytes;
  if (info_bytes == 12) {
    bmp.width = le16(info + 4);
    bmp.height = le16(info + 6);
    bmp.bits = static_cast<int>(le16(info + 10));
    bmp.palette_entry_bytes = 3;
  } else {
    bmp.width = static_cast<int32_t>(le32(info + 4));
    bmp.height = static_cast<int32_t>(le32(info + 8));
    bmp.bits = static_cast<int>(le16(info + 14));
    bmp.compression = le32(info + 16);
    bmp.colours_used = le32(info + 32);
  }
  if (os2 && bmp.compression != kRgb && bmp.compression != kRle8 && bmp.compression != kRle4) {
    // OS/2's 3 and 4 are Huffman and 24-bit run lengths.
    reason = bmp_error("OS/2 compression " + std::to_string(bmp.compression));
    return false;
  }
  if (windows && (bmp.compression == kBitFields || bmp.compression == kAlphaBitFields)) {
    bmp.has_masks = true;
    if (info_bytes >= 52) {
      bmp.masks = {le32(info + 40), le32(info + 44), le32(info + 48)};
    } else {
      // A 40-byte header is followed by the masks, before the palette.
      uint8_t masks[16];
      const size_t count = bmp.compression == kAlphaBitFields ? 16 : 12;
      if (!input.read(masks, count)) {
        reason = input.short_read("BMP");
        return false;
      }
      bmp.masks = {le32(masks), le32(masks + 4), le32(masks + 8)};
      palette_at += static_cast<long long>(count);
    }
  }
  return true;
}

// The palette of an indexed picture, as many entries as it names and as fit before the pixels.
std::vector<Rgb> read_palette(ByteInput& input, const BmpHeader& bmp, long long palette_at,
                              long long pixels_at) {
  std::vector<Rgb> palette;
  size_t entries = size_t{1} << bmp.bits;
  if (bmp.colours_used != 0 && bmp.colours_used < entries) entries = bmp.colours_used;
  const long long room = std::max(0LL, pixels_at - palette_at);
  entries = std::min<size_t>(entries, static_cast<size_t>(room) / bmp.palette_entry_bytes);
  if (entries == 0 || !input.seek(palette_at)) return palette;
  uint8_t entry[4];
  for (size_t i = 0; i < entries; ++i) {
    if (!input.read(entry, bmp.palette_entry_bytes)) break;
    palette.push_back(Rgb{entry[2], entry[1], entry[0]});
  }
  return palette;
}

// Hands over rows of a run-length coded picture; `row` is the row being drawn, in file order.
class RunLengthRows {
 public:
  RunLengthRows(RowSink& sink, long width, long height, bool top_down)
      : sink_(sink), width_(width), height_(height), top_down_(top_down),
        line_(static_cast<size_t>(width), 0) {}

  bool done() const { return row_ >= height_; }
  void put(long x_offset, uint8_t index) {
    const long x = x_ + x_offset;
    if (x < width_) line_[static_cast<size_t>(x)] = index;
  }
  void advance(long pixels) { x_ += pixels; }
  // Ends the row being drawn and leaves `rows - 1` rows untouched after it.
  void next_rows(long rows) {
    for (long k = 0; k < rows && !done(); ++k) {
      sink_.indexed_row(static_cast<int>(top_down_ ? row_ : height_ - 1 - row_), line_.data());
      std::fill(line_.begin(), line_.end(), 0);
      ++row_;
    }
    x_ = 0;
  }
  void finish() { next_rows(height_); }
  // Moves `dx` to the right and `dy` rows on, keeping the column: the pixels passed over are
  // left untouched.
  void move(long dx, long dy) {
    const long x = x_ + dx;
    if (dy > 0) next_rows(dy);
    x_ = x;
  }

 private:
  RowSink& sink_;
  long width_, height_;
  bool top_down_;
  std::vector<uint8_t> line_;
  long row_ = 0;
  long x_ = 0;
};

bool decode_run_lengths(ByteInput& input, const BmpHeader& bmp, long height, RowSink& sink,
                        std::string& reason) {
  const bool four = bmp.compression == kRle4;
  RunLengthRows rows(sink, bmp.width, height, bmp.height < 0);
  auto ends_early = [&] {
    reason = input.short_read("BMP");
    return false;
  };
  while (!rows.done()) {
    const int count = input.get();
    const int value = input.get();
    if (value < 0) return ends_early();
    if (count > 0) {
      for (int i = 0; i < count; ++i) {
        rows.put(i, four ? static_cast<uint8_t>(i % 2 == 0 ? value >> 4 : value & 15)
                         : static_cast<uint8_t>(value));
      }
      rows.advance(count);
    } else if (value == 0) {
      rows.next_rows(1);
    } else if (value == 1) {
      rows.finish();
    } else if (value == 2) {
      const int dx = input.get();
      const int dy = input.get();
      if (dy < 0) return ends_early();
      rows.move(dx, dy);
    } else {
      // `value` pixels as they are, padded to a whole number of 16-bit words.
      const int bytes = four ? (value + 1) / 2 : value;
      for (int i = 0; i < bytes; ++i) {
        const int byte = input.get();
        if (byte < 0) return ends_early();
        if (four) {
          rows.put(2 * i, static_cast<uint8_t>(byte >> 4));
          if (2 * i + 1 < value) rows.put(2 * i + 1, static_cast<uint8_t>(byte & 15));
        } else {
          rows.put(i, static_cast<uint8_t>(byte));
        }
      }
      if (bytes % 2 != 0 && input.get() < 0) return ends_early();
      rows.advance(value);
    }
  }
  return true;
}

}  // namespace

bool decode_bmp(std::FILE* file, RowSink& sink, std::string& reason) {
  ByteInput input(file);
  BmpHeader bmp;
  long long pixels_at = 0, palette_at = 0;
  if (!read_header(input, bmp, pixels_at, palette_at, reason)) return false;
  const long height = bmp.height < 0 ? -bmp.height : bmp.height;
  if (bmp.width <= 0 || height == 0) {
    reason = bmp_error("the picture has no pixels");
    return false;
  }
  if (!sides_fit(bmp.width, height, reason)) return false;

  const bool indexed = bmp.bits == 1 || bmp.bits == 2 || bmp.bits == 4 || bmp.bits == 8;
  const bool colour = bmp.bits == 16 || bmp.bits == 24 || bmp.bits == 32;
  const bool fits = bmp.compression == kRgb ? indexed || colour
                    : bmp.compression == kRle8 ? bmp.bits == 8
                    : bmp.compression == kRle4 ? bmp.bits == 4
                    : bmp.has_masks ? bmp.bits == 16 || bmp.bits == 32
                                    : false;
  if (!fits) {
    reason = bmp_error(std::to_string(bmp.bits) + " bits a pixel with compression " +
                       std::to_string(bmp.compression));
    return false;
  }

  RowFormat format;
  format.width_px = static_cast<int>(bmp.width);
  format.height_px = static_cast<int>(height);
  format.kind = indexed ? RowKind::INDEXED : RowKind::RGB;
  if (indexed) format.palette = read_palette(input, bmp, palette_at, pixels_at);

  const size_t used_bytes = (static_cast<size_t>(bmp.width) * bmp.bits + 7) / 8;
  const size_t stride = (static_cast<size_t>(bmp.width) * bmp.bits + 31) / 32 * 4;
  const bool coded = bmp.compression == kRle8 || bmp.compression == kRle4;
  const long long room = input.size_bytes() - pixels_at;
  // The last row needs no padding; a coded picture needs its codes at least.
  const long long needed =
      coded ? 2 : static_cast<long long>(stride) * (height - 1) + static_cast<long long>(used_bytes);
  if (pixels_at < 0 || room < needed) {
    reason = bmp_error("the file ends early");
    return false;
  }
  if (!input.seek(pixels_at)) {
    reason = input.short_read("BMP");
    return false;
  }
  if (!sink.begin(format, reason)) return false;
  if (coded) return decode_run_lengths(input, bmp, height, sink, reason);

  std::vector<uint8_t> line(stride);
  std::vector<uint8_t> indexes(indexed ? static_cast<size_t>(bmp.width) : 0);
  std::vector<Rgb> colours(colour ? static_cast<size_t>(bmp.width) : 0);
  std::array<uint32_t, 3> masks = bmp.masks;
  if (!bmp.has_masks) {
    masks = bmp.bits == 16 ? std::array<uint32_t, 3>{0x7C00, 0x03E0, 0x001F}
                           : std::array<uint32_t, 3>{0xFF0000, 0x00FF00, 0x0000FF};
  }
  const Channel red(masks[0]), green(masks[1]), blue(masks[2]);
  const unsigned index_mask = indexed ? (1u << bmp.bits) - 1 : 0;
  for (long row = 0; row < height; ++row) {
    // The last row may lack its padding.
    const size_t want = row + 1 == height ? used_bytes : stride;
    if (!input.read(line.data(), want)) {
      reason = input.short_read("BMP");
      return false;
    }
    const int y = static_cast<int>(bmp.height < 0 ? row : height - 1 - row);
    const uint8_t* p = line.data();
    if (indexed) {
      for (long x = 0; x < bmp.width; ++x) {
        const size_t bit = static_cast<size_t>(x) * bmp.bits;
        const unsigned shift = 8 - bmp.bits - static_cast<unsigned>(bit % 8);
        indexes[x] = static_cast<uint8_t>((p[bit / 8] >> shift) & index_mask);
      }
      sink.indexed_row(y, indexes.data());
    } else if (bmp.bits == 24) {
      for (long x = 0; x < bmp.width; ++x, p += 3) colours[x] = Rgb{p[2], p[1], p[0]};
      sink.rgb_row(y, colours.data());
    } else {
      const size_t step = bmp.bits / 8;
      for (long x = 0; x < bmp.width; ++x, p += step) {
        const uint32_t pixel = step == 2 ? le16(p) : le32(p);
        colours[x] = Rgb{red.eight_bits(pixel), green.eight_bits(pixel), blue.eight_bits(pixel)};
      }
      sink.rgb_row(y, colours.data());
    }
  }
  return true;
}

}  // namespace dotpx::viewer
