// SPDX-License-Identifier: GPL-2.0-or-later
// The PNG is laid out here and only its image data is compressed by a library: libdeflate
// compresses the whole filtered image in one call, where zlib would be fed a row at a time, and
// at its fastest level it is both quicker than zlib's fastest and smaller. Every row has filter
// type 0 (none): on a stereogram's random dots no filter pays for itself.
#include "platform/png_encode.h"

#include <libdeflate.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>

namespace dotpx {
namespace {

// libdeflate's fastest level.
constexpr int kCompressionLevel = 1;

// Big-endian, as PNG stores its numbers.
uint8_t* put_u32(uint8_t* at, uint32_t v) {
  at[0] = static_cast<uint8_t>(v >> 24);
  at[1] = static_cast<uint8_t>(v >> 16);
  at[2] = static_cast<uint8_t>(v >> 8);
  at[3] = static_cast<uint8_t>(v);
  return at + 4;
}

// A chunk of `data_bytes` bytes that already stand at chunk + 8: its length and type go in
// front, the CRC of type and data after. Returns the end of the chunk.
uint8_t* finish_chunk(uint8_t* chunk, const char (&type)[5], size_t data_bytes) {
  put_u32(chunk, static_cast<uint32_t>(data_bytes));
  std::memcpy(chunk + 4, type, 4);
  return put_u32(chunk + 8 + data_bytes, libdeflate_crc32(0, chunk + 4, data_bytes + 4));
}

struct FreeCompressor {
  void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
};

// The filtered image of `plane` at `depth` bits a pixel: each row a filter byte (0, none) and
// its packed pixels, the plane's columns each `repeat` times and `out_height` rows, row y from
// plane row y * height / out_height. Returns the OR of every index, so that the caller can tell
// whether four bits held them all.
uint8_t filter_rows(const uint8_t* plane, size_t width, size_t height, int depth, size_t repeat,
                    size_t out_height, uint8_t* out) {
  const size_t out_width = width * repeat;
  std::unique_ptr<uint8_t[]> wide(repeat > 1 ? new uint8_t[out_width] : nullptr);
  uint8_t all_bits = 0;
  for (size_t y = 0; y < out_height; ++y) {
    const uint8_t* row = plane + (y * height / out_height) * width;
    if (repeat > 1) {
      for (size_t x = 0; x < out_width; ++x) wide[x] = row[x / repeat];
      row = wide.get();
    }
    *out++ = 0;
    if (depth == 8) {
      std::memcpy(out, row, out_width);
      out += out_width;
      continue;
    }
    for (size_t x = 0; x + 1 < out_width; x += 2) {
      all_bits |= static_cast<uint8_t>(row[x] | row[x + 1]);
      *out++ = static_cast<uint8_t>(row[x] << 4 | (row[x + 1] & 15));
    }
    if (out_width % 2 != 0) {
      all_bits |= row[out_width - 1];
      *out++ = static_cast<uint8_t>(row[out_width - 1] << 4);
    }
  }
  return all_bits;
}

}  // namespace

std::vector<uint8_t> encode_screen_png(const Adapter& adapter, const ModeInfo& info,
                                       PngShape shape, const std::function<void()>& read_done) {
  const size_t plane_width = static_cast<size_t>(info.width_px);
  const size_t plane_height = static_cast<size_t>(info.height_px);
  const size_t repeat = static_cast<size_t>(std::max(1, shape.column_repeat));
  const size_t width = plane_width * repeat;
  const size_t height = shape.height_px > 0 ? static_cast<size_t>(shape.height_px) : plane_height;

  // One compressor for every save of the run: its tables are 200 KB, which a fresh one maps
  // and clears again. Saves come from one thread at a time, but nothing here relies on it.
  // It is had first, so that nothing fails once the screen has been read.
  static std::mutex compressor_lock;
  static std::unique_ptr<libdeflate_compressor, FreeCompressor> compressor;
  const std::lock_guard<std::mutex> hold(compressor_lock);
  if (!compressor) compressor.reset(libdeflate_alloc_compressor(kCompressionLevel));
  if (!compressor) return {};

  // Neither buffer is cleared first: every byte is written before it is read.
  std::unique_ptr<uint8_t[]> image(new uint8_t[height * (1 + width)]);
  int depth = info.colours <= 16 ? 4 : 8;
  if (depth == 4 &&
      filter_rows(adapter.pixels, plane_width, plane_height, 4, repeat, height, image.get()) >= 16) {
    depth = 8;
  }
  if (depth == 8) filter_rows(adapter.pixels, plane_width, plane_height, 8, repeat, height, image.get());
  const size_t image_bytes = height * (1 + (depth == 4 ? (width + 1) / 2 : width));
  Rgb palette[256];
  std::copy_n(adapter.palette, info.colours, palette);
  if (read_done) read_done();

  const size_t bound = libdeflate_zlib_compress_bound(compressor.get(), image_bytes);
  const size_t palette_bytes = 3 * static_cast<size_t>(info.colours);
  std::unique_ptr<uint8_t[]> out(new uint8_t[8 + (12 + 13) + (12 + palette_bytes) + (12 + bound) + 12]);

  static constexpr uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  uint8_t* at = std::copy(kSignature, kSignature + 8, out.get());

  uint8_t* data = put_u32(put_u32(at + 8, static_cast<uint32_t>(width)), static_cast<uint32_t>(height));
  // Bit depth, colour type 3 (palette), compression 0, filter method 0, no interlace.
  *data++ = static_cast<uint8_t>(depth);
  *data++ = 3;
  *data++ = 0;
  *data++ = 0;
  *data++ = 0;
  at = finish_chunk(at, "IHDR", 13);

  data = at + 8;
  for (int i = 0; i < info.colours; ++i) {
    *data++ = palette[i].r;
    *data++ = palette[i].g;
    *data++ = palette[i].b;
  }
  at = finish_chunk(at, "PLTE", palette_bytes);

  const size_t compressed = libdeflate_zlib_compress(compressor.get(), image.get(), image_bytes, at + 8, bound);
  // Never 0: the bound is what the library promises to stay within.
  if (compressed == 0) return {};
  at = finish_chunk(at, "IDAT", compressed);
  at = finish_chunk(at, "IEND", 0);
  return std::vector<uint8_t>(out.get(), at);
}

bool write_screen_png(std::FILE* file, const Adapter& adapter, const ModeInfo& info,
                      PngShape shape, std::string& error) {
  const std::vector<uint8_t> png = encode_screen_png(adapter, info, shape);
  if (png.empty()) {
    error = "cannot compress the screen (out of memory)";
    return false;
  }
  return write_png_bytes(file, png, error);
}

bool write_png_bytes(std::FILE* file, const std::vector<uint8_t>& png, std::string& error) {
  if (std::fwrite(png.data(), 1, png.size(), file) != png.size() || std::fflush(file) != 0) {
    error = std::strerror(errno);
    return false;
  }
  return true;
}

}  // namespace dotpx
