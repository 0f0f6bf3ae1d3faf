// SPDX-License-Identifier: GPL-2.0-or-later
// PNG through libpng.
//
// libpng reports errors by longjmp, so the function that calls setjmp holds no C++ object of its
// own: everything that must survive a jump lives in PngState or in the picture, both owned by the
// caller. The header is checked before any row is allocated, and only the rows that reach the
// screen are kept whole; the others pass through one scratch row on their way to the largest
// index.
#include <png.h>

#include <algorithm>
#include <csetjmp>
#include <vector>

#include "viewer/decoders.h"

namespace dotpx::viewer {
namespace {

// Ancillary chunks (text, colour profiles) larger than this are an error, not an allocation.
constexpr png_alloc_size_t kMaxChunkBytes = 8 * 1024 * 1024;

struct PngState {
  std::FILE* file = nullptr;
  std::string libpng_message;  // set when libpng gave up
  std::string reason;          // set when the picture was refused here
  std::vector<png_byte> kept_rows;
  std::vector<png_byte> scratch_row;
};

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

int max_of(const png_byte* bytes, size_t count) {
  return count == 0 ? 0 : *std::max_element(bytes, bytes + count);
}

bool read_png(png_structp png, png_infop info, Size screen, Picture& picture, PngState& state) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_read_fn(png, &state, on_read);
  // The size check below speaks for every oversized header, with the sizes in its words.
  png_set_user_limits(png, PNG_UINT_31_MAX, PNG_UINT_31_MAX);
  png_set_chunk_malloc_max(png, kMaxChunkBytes);
  png_read_info(png, info);

  png_uint_32 width = 0, height = 0;
  int depth = 0, colour_type = 0;
  png_get_IHDR(png, info, &width, &height, &depth, &colour_type, nullptr, nullptr, nullptr);
  if (width > kMaxSidePx || height > kMaxSidePx) {
    state.reason = too_large_picture(width, height);
    return false;
  }
  // Grey of up to 8 bits is a palette of greys; deeper grey and grey with alpha are colours.
  const bool indexed =
      colour_type == PNG_COLOR_TYPE_PALETTE || (colour_type == PNG_COLOR_TYPE_GRAY && depth <= 8);
  if (depth == 16) png_set_scale_16(png);
  // One byte a pixel, the index itself: no scaling of low-depth grey.
  if (depth < 8) png_set_packing(png);
  if (colour_type & PNG_COLOR_MASK_ALPHA) png_set_strip_alpha(png);
  const int passes = png_set_interlace_handling(png);
  png_read_update_info(png, info);
  const size_t channels = png_get_channels(png, info);
  const size_t row_bytes = png_get_rowbytes(png, info);
  if (row_bytes != width * channels || (channels != 1 && channels != 3)) {
    png_error(png, "unexpected row layout");
  }

  picture.start(static_cast<int>(width), static_cast<int>(height), indexed, screen);
  if (colour_type == PNG_COLOR_TYPE_PALETTE) {
    png_colorp colours = nullptr;
    int count = 0;
    png_get_PLTE(png, info, &colours, &count);
    for (int i = 0; i < count; ++i) {
      picture.palette.push_back(Rgb{colours[i].red, colours[i].green, colours[i].blue});
    }
  } else if (indexed) {
    const int levels = 1 << depth;
    for (int k = 0; k < levels; ++k) {
      const auto v = static_cast<uint8_t>(k * 255 / (levels - 1));  // exact for 1, 2, 4, 8 bits
      picture.palette.push_back(Rgb{v, v, v});
    }
  }

  const int kept_rows = picture.kept_height_px;
  state.scratch_row.assign(row_bytes, 0);
  // Indexes in rows no wider than the screen, read once from top to bottom, go straight into
  // the kept part: the same pixels and the same largest index, without a second copy.
  if (indexed && passes == 1 && row_bytes == static_cast<size_t>(picture.kept_width_px)) {
    for (png_uint_32 y = 0; y < height; ++y) {
      png_byte* row = static_cast<int>(y) < kept_rows ? picture.index_row(static_cast<int>(y))
                                                      : state.scratch_row.data();
      png_read_row(png, row, nullptr);
      picture.max_index = std::max(picture.max_index, max_of(row, row_bytes));
    }
    return true;
  }
  state.kept_rows.assign(static_cast<size_t>(kept_rows) * row_bytes, 0);
  for (int pass = 0; pass < passes; ++pass) {
    for (png_uint_32 y = 0; y < height; ++y) {
      if (static_cast<int>(y) < kept_rows) {
        png_read_row(png, state.kept_rows.data() + y * row_bytes, nullptr);
      } else {
        // In an interlaced picture the scratch row also holds pixels of other rows; they are
        // real pixels of the picture all the same, which is all the largest index asks.
        png_read_row(png, state.scratch_row.data(), nullptr);
        if (indexed) {
          picture.max_index =
              std::max(picture.max_index, max_of(state.scratch_row.data(), row_bytes));
        }
      }
    }
  }

  for (int y = 0; y < kept_rows; ++y) {
    const png_byte* row = state.kept_rows.data() + static_cast<size_t>(y) * row_bytes;
    if (indexed) {
      picture.max_index = std::max(picture.max_index, max_of(row, row_bytes));
      std::copy(row, row + picture.kept_width_px, picture.index_row(y));
    } else {
      Rgb* out = picture.colour_row(y);
      for (int x = 0; x < picture.kept_width_px; ++x) {
        const png_byte* p = row + static_cast<size_t>(x) * channels;
        out[x] = channels == 3 ? Rgb{p[0], p[1], p[2]} : Rgb{p[0], p[0], p[0]};
      }
    }
  }
  return true;
}

}  // namespace

bool decode_png(std::FILE* file, Size screen, Picture& picture, std::string& reason) {
  PngState state;
  state.file = file;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &state, on_error, on_warning);
  png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
  if (info == nullptr) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    reason = "cannot start the PNG decoder";
    return false;
  }
  const bool ok = read_png(png, info, screen, picture, state);
  png_destroy_read_struct(&png, &info, nullptr);
  if (!ok) {
    reason =
        !state.reason.empty() ? state.reason : unreadable_picture("PNG: " + state.libpng_message);
  }
  return ok;
}

}  // namespace dotpx::viewer
