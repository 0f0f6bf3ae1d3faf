// SPDX-License-Identifier: GPL-2.0-or-later
// The PNG is laid out here and only its image data is compressed by a library: libdeflate
// compresses the whole filtered image in one call, where zlib would be fed a row at a time, and
// at its fastest level it is both quicker than zlib's fastest and smaller. Every row has filter
// type 0 (none): on a stereogram's random dots no filter pays for itself.
#include "platform/png_encode.h"

#include <libdeflate.h>

#include <cerrno>
#include <cstring>
#include <memory>

namespace dotpx {
namespace {

// libdeflate's fastest level.
constexpr int kCompressionLevel = 1;

void put_u32(std::vector<uint8_t>& out, uint32_t v) {
  out.insert(out.end(), {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16),
                         static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)});
}

// Ends the chunk that open_chunk began at `chunk_at`, whose data `out` now holds after it: its
// length goes in front, the CRC of its type and data after.
void close_chunk(std::vector<uint8_t>& out, size_t chunk_at) {
  const size_t data_bytes = out.size() - chunk_at - 8;
  for (int k = 0; k < 4; ++k) out[chunk_at + k] = static_cast<uint8_t>(data_bytes >> (24 - 8 * k));
  put_u32(out, libdeflate_crc32(0, out.data() + chunk_at + 4, data_bytes + 4));
}

size_t open_chunk(std::vector<uint8_t>& out, const char (&type)[5]) {
  const size_t at = out.size();
  put_u32(out, 0);
  out.insert(out.end(), type, type + 4);
  return at;
}

struct FreeCompressor {
  void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
};

}  // namespace

std::vector<uint8_t> encode_screen_png(const Adapter& adapter) {
  const ModeInfo& info = mode_info(adapter.mode);
  const size_t width = static_cast<size_t>(info.width_px);
  const size_t height = static_cast<size_t>(info.height_px);
  const uint8_t* plane = adapter.pixels;

  uint8_t all_bits = 0;
  for (size_t i = 0; i < width * height; ++i) all_bits |= plane[i];
  const int depth = info.colours <= 16 && all_bits < 16 ? 4 : 8;

  // The filtered image: a filter byte (0, none) and the packed pixels of each row.
  const size_t row_bytes = depth == 4 ? (width + 1) / 2 : width;
  std::vector<uint8_t> image(height * (1 + row_bytes));
  uint8_t* at = image.data();
  for (size_t y = 0; y < height; ++y) {
    const uint8_t* row = plane + y * width;
    *at++ = 0;
    if (depth == 8) {
      std::memcpy(at, row, width);
    } else {
      for (size_t x = 0; x + 1 < width; x += 2) at[x / 2] = static_cast<uint8_t>(row[x] << 4 | row[x + 1]);
      if (width % 2 != 0) at[width / 2] = static_cast<uint8_t>(row[width - 1] << 4);
    }
    at += row_bytes;
  }

  std::unique_ptr<libdeflate_compressor, FreeCompressor> compressor(
      libdeflate_alloc_compressor(kCompressionLevel));
  if (!compressor) return {};
  const size_t bound = libdeflate_zlib_compress_bound(compressor.get(), image.size());

  std::vector<uint8_t> out;
  out.reserve(8 + 25 + 12 + 3 * info.colours + 12 + bound + 12);
  static constexpr uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  out.insert(out.end(), kSignature, kSignature + 8);

  size_t chunk = open_chunk(out, "IHDR");
  put_u32(out, static_cast<uint32_t>(width));
  put_u32(out, static_cast<uint32_t>(height));
  // Bit depth, colour type 3 (palette), compression 0, filter method 0, no interlace.
  out.insert(out.end(), {static_cast<uint8_t>(depth), 3, 0, 0, 0});
  close_chunk(out, chunk);

  chunk = open_chunk(out, "PLTE");
  for (int i = 0; i < info.colours; ++i) {
    out.insert(out.end(), {adapter.palette[i].r, adapter.palette[i].g, adapter.palette[i].b});
  }
  close_chunk(out, chunk);

  chunk = open_chunk(out, "IDAT");
  const size_t data_at = out.size();
  out.resize(data_at + bound);
  const size_t compressed =
      libdeflate_zlib_compress(compressor.get(), image.data(), image.size(), out.data() + data_at, bound);
  // Never 0: the bound is what the library promises to stay within.
  if (compressed == 0) return {};
  out.resize(data_at + compressed);
  close_chunk(out, chunk);

  chunk = open_chunk(out, "IEND");
  close_chunk(out, chunk);
  return out;
}

bool write_screen_png(std::FILE* file, const Adapter& adapter, std::string& error) {
  const std::vector<uint8_t> png = encode_screen_png(adapter);
  if (png.empty()) {
    error = "cannot compress the screen (out of memory)";
    return false;
  }
  if (std::fwrite(png.data(), 1, png.size(), file) != png.size() || std::fflush(file) != 0) {
    error = std::strerror(errno);
    return false;
  }
  return true;
}

}  // namespace dotpx
