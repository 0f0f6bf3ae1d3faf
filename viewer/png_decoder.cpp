// SPDX-License-Identifier: GPL-2.0-or-later
// PNG through libpng, row by row into the sink.
//
// libpng reports errors by longjmp, so the function that calls setjmp holds no C++ object of its
// own: everything that must survive a jump lives in PngState, owned by the caller. The header is
// checked before any row is read. A plain picture is handed over as its rows are read, through
// one row. An interlaced one delivers each row in parts over seven passes: a sink that takes
// parts (pixel_sink.h) gets them as they come; for any other the rows are gathered before they
// go on, a band of rows at a time, the band as large as kBandBytes allows, and the file is read
// once for each band. So a huge interlaced picture costs time, never more memory.
#include <png.h>

#include <algorithm>
#include <csetjmp>
#include <cstring>
#include <vector>

#include "viewer/decoders.h"
#include "viewer/pixel_sink.h"
#include "viewer/picture.h"

namespace dotpx::viewer {
namespace {

static_assert(sizeof(Rgb) == 3, "a row of Rgb is a PNG row of 8-bit red, green and blue");

// Ancillary chunks (text, colour profiles) larger than this are an error, not an allocation.
constexpr png_alloc_size_t kMaxChunkBytes = 8 * 1024 * 1024;
// The rows of an interlaced picture gathered at once.
constexpr size_t kBandBytes = 32 * 1024 * 1024;

struct PngState {
  std::FILE* file = nullptr;
  RowSink* sink = nullptr;
  std::string libpng_message;  // set when libpng gave up
  std::string reason;          // set when the picture was refused here
  PixelSink* pixel_sink = nullptr;  // the sink, when it takes rows in parts
  RowFormat format;
  // The band of rows [first_row, end_row) of an interlaced picture is gathered; the next read
  // of the file gathers the band from end_row.
  int first_row = 0;
  int end_row = 0;
  std::vector<png_byte> rows;
  std::vector<png_byte> scratch_row;
  std::vector<Rgb> colour_row;
  // A plain picture of 1, 2 or 4 bits a pixel is read packed and unpacked here, a byte at a
  // time through a table of its pixels (grey already scaled to 0..255).
  int packed_depth = 0;
  std::vector<png_byte> packed_row;
  png_byte unpacked[256][8] = {};
};

// The table of the pixels of every byte at `depth` bits a pixel, the first pixel in the high
// bits; grey values are multiplied by 255, 85 or 17, as libpng expands them.
void fill_unpack_table(PngState& state, int depth, bool grey) {
  const int per_byte = 8 / depth, mask = (1 << depth) - 1, scale = grey ? 255 / mask : 1;
  for (int b = 0; b < 256; ++b) {
    for (int k = 0; k < per_byte; ++k) {
      state.unpacked[b][k] = static_cast<png_byte>(((b >> (8 - depth * (k + 1))) & mask) * scale);
    }
  }
}

// The bytes of `count` whole packed bytes, kPerByte pixels each (a copy of fixed size, which
// the compiler makes one load and one store).
template <int kPerByte>
void unpack_bytes(const png_byte (&table)[256][8], const png_byte* in, int count, png_byte* out) {
  for (int i = 0; i < count; ++i) std::memcpy(out + static_cast<size_t>(i) * kPerByte, table[in[i]], kPerByte);
}

void unpack_row(PngState& state, int width) {
  const int per_byte = 8 / state.packed_depth;
  const png_byte* in = state.packed_row.data();
  png_byte* out = state.scratch_row.data();
  const int whole = width / per_byte;
  switch (per_byte) {
    case 2:
      unpack_bytes<2>(state.unpacked, in, whole, out);
      break;
    case 4:
      unpack_bytes<4>(state.unpacked, in, whole, out);
      break;
    default:
      unpack_bytes<8>(state.unpacked, in, whole, out);
      break;
  }
  if (const int rest = width - whole * per_byte; rest > 0) {
    std::copy_n(state.unpacked[in[whole]], rest, out + static_cast<size_t>(whole) * per_byte);
  }
}

void on_error(png_structp png, png_const_charp message) {
  static_cast<PngState*>(png_get_error_ptr(png))->libpng_message = message;
  png_longjmp(png, 1);
}

void on_warning(png_structp, png_const_charp) {}

void on_read(png_structp png, png_bytep data, size_t length) {
  auto* state = static_cast<PngState*>(png_get_io_ptr(png));
  if (std::fread(data, 1, length, state->file) != length) {
    png_error(png, std::ferror(state->file) ? "the file cannot be read" : "the file ends early");
  }
}

// The part of row `y` at columns first_x, first_x + step_x, ... that one pass delivered.
void hand_over_part(PngState& state, int y, int first_x, int step_x, int count,
                    const png_byte* part) {
  switch (state.format.kind) {
    case RowKind::INDEXED:
      state.pixel_sink->indexed_pixels(y, first_x, step_x, count, part);
      break;
    case RowKind::GREY:
      state.pixel_sink->grey_pixels(y, first_x, step_x, count, part);
      break;
    case RowKind::RGB:
      // Red, green and blue bytes, as an Rgb lies in memory.
      std::memcpy(state.colour_row.data(), part, 3 * static_cast<size_t>(count));
      state.pixel_sink->rgb_pixels(y, first_x, step_x, count, state.colour_row.data());
      break;
  }
}

void hand_over(PngState& state, int y, const png_byte* row) {
  switch (state.format.kind) {
    case RowKind::INDEXED:
      state.sink->indexed_row(y, row);
      break;
    case RowKind::GREY:
      state.sink->grey_row(y, row);
      break;
    case RowKind::RGB:
      std::memcpy(state.colour_row.data(), row, 3 * static_cast<size_t>(state.format.width_px));
      state.sink->rgb_row(y, state.colour_row.data());
      break;
  }
}

// One read of the file. The first also tells the sink the picture's kind; a plain picture is
// read whole, an interlaced one gathers the band from state.first_row.
bool read_png(png_structp png, png_infop info, PngState& state) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_read_fn(png, &state, on_read);
  // The size check below speaks for every oversized header, with the sizes in its words.
  png_set_user_limits(png, PNG_UINT_31_MAX, PNG_UINT_31_MAX);
  png_set_chunk_malloc_max(png, kMaxChunkBytes);
  // Every chunk's CRC is checked, the image data's too: the zlib stream's own checksum over the
  // same bytes once inflated adds nothing but a pass over every row.
  png_set_option(png, PNG_IGNORE_ADLER32, PNG_OPTION_ON);
  png_read_info(png, info);

  png_uint_32 width = 0, height = 0;
  int depth = 0, colour_type = 0;
  png_get_IHDR(png, info, &width, &height, &depth, &colour_type, nullptr, nullptr, nullptr);
  if (!sides_fit(width, height, state.reason)) return false;
  // Palette indexes one byte a pixel; grey of any depth as 0..255 (a 16-bit sample rounded,
  // 1, 2 and 4 bits multiplied by 255, 85 and 17); alpha dropped.
  RowKind kind = RowKind::RGB;
  const bool interlaced = png_get_interlace_type(png, info) != PNG_INTERLACE_NONE;
  // Packed pixels of a plain picture are unpacked here; libpng unpacks an interlaced one.
  state.packed_depth = depth < 8 && !interlaced ? depth : 0;
  if (colour_type == PNG_COLOR_TYPE_PALETTE) {
    kind = RowKind::INDEXED;
    if (depth < 8 && interlaced) png_set_packing(png);
    // No scan of every index for one beyond the palette: the sink takes all 256 (an index the
    // palette lacks is black) and finds the largest itself.
    png_set_check_for_invalid_index(png, 0);
  } else if ((colour_type & PNG_COLOR_MASK_COLOR) == 0) {
    kind = RowKind::GREY;
    if (depth < 8 && interlaced) png_set_expand_gray_1_2_4_to_8(png);
  }
  if (depth == 16) png_set_scale_16(png);
  if (colour_type & PNG_COLOR_MASK_ALPHA) png_set_strip_alpha(png);
  // Parts go to a sink that takes them as they are; for any other libpng puts the rows together.
  const bool in_parts = interlaced && state.pixel_sink != nullptr;
  const int passes = in_parts ? 1 : png_set_interlace_handling(png);
  png_read_update_info(png, info);
  const size_t channels = png_get_channels(png, info);
  const size_t row_bytes = png_get_rowbytes(png, info);
  const size_t packed_bytes = (static_cast<size_t>(width) * state.packed_depth + 7) / 8;
  if ((state.packed_depth != 0 ? row_bytes != packed_bytes : row_bytes != width * channels) ||
      channels != (kind == RowKind::RGB ? 3u : 1u)) {
    png_error(png, "unexpected row layout");
  }

  const bool first_read = state.first_row == 0;
  if (first_read) {
    state.format.width_px = static_cast<int>(width);
    state.format.height_px = static_cast<int>(height);
    state.format.kind = kind;
    if (kind == RowKind::INDEXED) {
      png_colorp colours = nullptr;
      int count = 0;
      png_get_PLTE(png, info, &colours, &count);
      for (int i = 0; i < count; ++i) {
        state.format.palette.push_back(Rgb{colours[i].red, colours[i].green, colours[i].blue});
      }
    }
    if (kind == RowKind::RGB) state.colour_row.resize(width);
    state.scratch_row.assign(state.packed_depth != 0 ? width : row_bytes, 0);
    if (state.packed_depth != 0) {
      state.packed_row.assign(packed_bytes, 0);
      fill_unpack_table(state, state.packed_depth, kind == RowKind::GREY);
    }
    if (!state.sink->begin(state.format, state.reason)) return false;
  }

  if (in_parts) {
    // Without interlace handling libpng hands over each pass's rows of its own columns, and
    // skips a pass that has no pixels.
    for (int pass = 0; pass < 7; ++pass) {
      const png_uint_32 columns = PNG_PASS_COLS(width, pass);
      const png_uint_32 rows = PNG_PASS_ROWS(height, pass);
      if (columns == 0 || rows == 0) continue;
      for (png_uint_32 r = 0; r < rows; ++r) {
        png_read_row(png, state.scratch_row.data(), nullptr);
        hand_over_part(state, static_cast<int>(PNG_ROW_FROM_PASS_ROW(r, pass)),
                       static_cast<int>(PNG_PASS_START_COL(pass)), 1 << PNG_PASS_COL_SHIFT(pass),
                       static_cast<int>(columns), state.scratch_row.data());
      }
    }
    state.end_row = static_cast<int>(height);
    return true;
  }
  if (passes == 1) {
    for (png_uint_32 y = 0; y < height; ++y) {
      if (state.packed_depth != 0) {
        png_read_row(png, state.packed_row.data(), nullptr);
        unpack_row(state, static_cast<int>(width));
      } else {
        png_read_row(png, state.scratch_row.data(), nullptr);
      }
      hand_over(state, static_cast<int>(y), state.scratch_row.data());
    }
    state.end_row = static_cast<int>(height);
    return true;
  }
  const size_t band_rows = std::max<size_t>(1, kBandBytes / row_bytes);
  state.end_row = static_cast<int>(std::min<size_t>(height, state.first_row + band_rows));
  state.rows.assign(static_cast<size_t>(state.end_row - state.first_row) * row_bytes, 0);
  for (int pass = 0; pass < passes; ++pass) {
    for (int y = 0; y < static_cast<int>(height); ++y) {
      // libpng fills in the pixels of each pass over what earlier passes left in the row; rows
      // outside the band are decoded and dropped, and gathered by another read.
      const bool in_band = y >= state.first_row && y < state.end_row;
      png_read_row(png,
                   in_band ? state.rows.data() + static_cast<size_t>(y - state.first_row) * row_bytes
                           : nullptr,
                   nullptr);
    }
  }
  for (int y = state.first_row; y < state.end_row; ++y) {
    hand_over(state, y, state.rows.data() + static_cast<size_t>(y - state.first_row) * row_bytes);
  }
  return true;
}

}  // namespace

bool decode_png(std::FILE* file, RowSink& sink, std::string& reason) {
  PngState state;
  state.file = file;
  state.sink = &sink;
  state.pixel_sink = dynamic_cast<PixelSink*>(&sink);
  const long start = std::ftell(file);
  do {
    if (state.first_row > 0 && std::fseek(file, start, SEEK_SET) != 0) {
      reason = unreadable_picture("PNG: the file cannot be read");
      return false;
    }
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &state, on_error, on_warning);
    png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
    if (info == nullptr) {
      png_destroy_read_struct(&png, nullptr, nullptr);
      reason = "cannot start the PNG decoder";
      return false;
    }
    const bool ok = read_png(png, info, state);
    png_destroy_read_struct(&png, &info, nullptr);
    if (!ok) {
      reason = !state.reason.empty() ? state.reason
                                     : unreadable_picture("PNG: " + state.libpng_message);
      return false;
    }
    state.first_row = state.end_row;
  } while (state.first_row < state.format.height_px);
  return true;
}

}  // namespace dotpx::viewer
