// SPDX-License-Identifier: GPL-2.0-or-later
#include "platform/snapshot.h"

#include <png.h>

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <vector>

namespace dotpx {
namespace {

struct PngError {
  std::string message;
};

void on_png_error(png_structp png, png_const_charp message) {
  auto* error = static_cast<PngError*>(png_get_error_ptr(png));
  error->message = message;
  png_longjmp(png, 1);
}

void on_png_warning(png_structp, png_const_charp) {}

// libpng's own writer says only "Write Error"; this one names the reason (a full disk).
void on_png_write(png_structp png, png_bytep data, size_t length) {
  if (std::fwrite(data, 1, length, static_cast<FILE*>(png_get_io_ptr(png))) != length) {
    png_error(png, std::strerror(errno));
  }
}

void on_png_flush(png_structp png) {
  if (std::fflush(static_cast<FILE*>(png_get_io_ptr(png))) != 0) png_error(png, std::strerror(errno));
}

// The screen rows a snapshot holds, as they go to the PNG: the raw plane, or at the display's
// 640 x 480 the plane's columns repeated a whole number of times and its rows repeated (unevenly)
// to the 4:3 shape, every raw row shown whole.
struct SnapshotShape {
  int width_px;
  int height_px;
  int column_repeat;
  int raw_height_px;
  int raw_row(int y) const { return static_cast<int>(static_cast<long>(y) * raw_height_px / height_px); }
};

SnapshotShape snapshot_shape(const ModeInfo& info, SnapshotScale scale) {
  if (scale == SnapshotScale::RAW) return {info.width_px, info.height_px, 1, info.height_px};
  const int width = kDisplayWidthPx / info.width_px * info.width_px;
  return {width, kDisplayHeightPx, width / info.width_px, info.height_px};
}

bool write_png_rows(FILE* file, const Adapter& adapter, const ModeInfo& info, SnapshotScale scale,
                    std::string& error) {
  const SnapshotShape shape = snapshot_shape(info, scale);
  PngError png_error;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &png_error, on_png_error,
                                            on_png_warning);
  png_infop png_info = png != nullptr ? png_create_info_struct(png) : nullptr;
  std::vector<png_byte> row_out;
  std::vector<png_byte> packed;
  volatile bool ok = png != nullptr && png_info != nullptr;
  if (ok && setjmp(png_jmpbuf(png)) == 0) {
    // Sixteen colours take four bits a pixel: half the bytes for zlib, whose work is most of
    // what a save costs. A plane holding a larger index (only another process could have put it
    // there) keeps eight bits, so that every index still reads back exactly.
    const uint8_t* plane = adapter.pixels;
    const size_t plane_bytes = static_cast<size_t>(info.width_px) * info.height_px;
    uint8_t all_bits = 0;
    for (size_t i = 0; i < plane_bytes; ++i) all_bits |= plane[i];
    const int depth = info.colours <= 16 && all_bits < 16 ? 4 : 8;
    row_out.resize(static_cast<size_t>(shape.width_px));
    if (depth == 4) packed.resize(static_cast<size_t>(shape.width_px + 1) / 2);
    png_set_write_fn(png, file, on_png_write, on_png_flush);
    // The screen compresses well even at the fastest level, and saving is on every run's path.
    png_set_compression_level(png, 1);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
    // libpng's scan of every row for an index beyond the palette can find nothing here.
    if (depth == 4 || info.colours == 256) png_set_check_for_invalid_index(png, 0);
    png_set_IHDR(png, png_info, static_cast<png_uint_32>(shape.width_px),
                 static_cast<png_uint_32>(shape.height_px), depth, PNG_COLOR_TYPE_PALETTE,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_BASE, PNG_FILTER_TYPE_BASE);
    png_color palette[256];
    for (int i = 0; i < info.colours; ++i) {
      palette[i] = png_color{adapter.palette[i].r, adapter.palette[i].g, adapter.palette[i].b};
    }
    png_set_PLTE(png, png_info, palette, info.colours);
    png_write_info(png, png_info);
    for (int y = 0; y < shape.height_px; ++y) {
      const uint8_t* row = plane + static_cast<size_t>(shape.raw_row(y)) * info.width_px;
      if (shape.column_repeat > 1) {
        for (int x = 0; x < shape.width_px; ++x) row_out[x] = row[x / shape.column_repeat];
        row = row_out.data();
      }
      if (depth == 8) {
        png_write_row(png, row);
        continue;
      }
      for (int x = 0; x < shape.width_px; x += 2) {
        const uint8_t right = x + 1 < shape.width_px ? row[x + 1] : 0;
        packed[x / 2] = static_cast<png_byte>(row[x] << 4 | right);
      }
      png_write_row(png, packed.data());
    }
    png_write_end(png, png_info);
  } else {
    ok = false;
  }
  png_destroy_write_struct(&png, &png_info);
  if (!ok) error = png_error.message.empty() ? "cannot write a PNG" : png_error.message;
  return ok;
}

}  // namespace

bool write_snapshot(const std::string& path, const Adapter& adapter, CreateMode create,
                    std::string& error, int* errno_out, SnapshotScale scale) {
  // The mode is read once: a record shared with another process is not trusted to hold still.
  const AdapterMode mode = adapter.mode;
  const ModeInfo& info = mode_info(mode);
  if (info.width_px == 0) {
    error = "the display is in a text mode";
    return false;
  }
  return write_file_whole(
      path, create,
      [&](FILE* file, std::string& why) { return write_png_rows(file, adapter, info, scale, why); },
      error, errno_out);
}

std::optional<SnapshotImage> read_snapshot(const std::string& path, std::string& error) {
  FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    error = path + ": " + std::strerror(errno);
    return std::nullopt;
  }
  PngError png_error;
  png_structp png =
      png_create_read_struct(PNG_LIBPNG_VER_STRING, &png_error, on_png_error, on_png_warning);
  png_infop png_info = png_create_info_struct(png);
  SnapshotImage image;
  volatile bool ok = false;
  if (setjmp(png_jmpbuf(png)) == 0) {
    png_init_io(png, file);
    png_read_info(png, png_info);
    if (png_get_color_type(png, png_info) != PNG_COLOR_TYPE_PALETTE) {
      png_error.message = "not an indexed PNG";
      png_longjmp(png, 1);
    }
    png_set_packing(png);
    png_read_update_info(png, png_info);
    image.width = static_cast<int>(png_get_image_width(png, png_info));
    image.height = static_cast<int>(png_get_image_height(png, png_info));
    image.indexes.resize(static_cast<size_t>(image.width) * image.height);
    std::vector<png_bytep> rows(static_cast<size_t>(image.height));
    for (int y = 0; y < image.height; ++y) rows[y] = image.indexes.data() + static_cast<size_t>(y) * image.width;
    png_read_image(png, rows.data());
    png_colorp palette = nullptr;
    int count = 0;
    png_get_PLTE(png, png_info, &palette, &count);
    for (int i = 0; i < count; ++i) image.palette.push_back(Rgb{palette[i].red, palette[i].green, palette[i].blue});
    ok = true;
  }
  png_destroy_read_struct(&png, &png_info, nullptr);
  std::fclose(file);
  if (!ok) {
    error = path + ": " + png_error.message;
    return std::nullopt;
  }
  return image;
}

std::string snapshot_name(const std::string& pattern, int n) {
  std::string name;
  for (size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == '%' && i + 1 < pattern.size() && pattern[i + 1] == 'd') {
      name += std::to_string(n);
      ++i;
    } else if (pattern[i] == '%' && i + 1 < pattern.size() && pattern[i + 1] == '%') {
      name += '%';
      ++i;
    } else {
      name += pattern[i];
    }
  }
  return name;
}

SnapshotFiles::SnapshotFiles(std::optional<std::string> pattern, bool keep_last_screen,
                             std::string program_lower, SnapshotScale scale)
    : pattern_(std::move(pattern)),
      keep_last_screen_(keep_last_screen && !pattern_),
      program_lower_(std::move(program_lower)),
      scale_(scale) {}

void SnapshotFiles::report_failure(const std::string& line) {
  // The same file failing for the same reason again (each mode change of a run tries it) has
  // been said already.
  if (line != last_failure_) std::fprintf(stderr, "%s\n", line.c_str());
  last_failure_ = line;
}

void SnapshotFiles::save_to_pattern(const Adapter& adapter) {
  const std::string path = snapshot_name(*pattern_, ++saves_);
  std::string error;
  if (!write_snapshot(path, adapter, CreateMode::REPLACE, error, nullptr, scale_)) {
    report_failure(program_lower_ + ": DOTPX_SNAPSHOT: cannot write " + path + ": " + error);
  }
}

void SnapshotFiles::save_numbered(const Adapter& adapter, const std::string& stem, bool announce) {
  for (int n = 1; n <= kMaxNumberedSaves; ++n) {
    const std::string path = stem + "-" + std::to_string(n) + ".png";
    std::string error;
    int err = 0;
    if (write_snapshot(path, adapter, CreateMode::NEW_ONLY, error, &err, scale_)) {
      if (announce) std::fprintf(stderr, "%s: the screen was saved to %s\n", program_lower_.c_str(), path.c_str());
      return;
    }
    if (err != EEXIST) {
      report_failure(program_lower_ + ": cannot save the screen to " + path + ": " + error);
      return;
    }
  }
  report_failure(program_lower_ + ": cannot save the screen: " + stem + "-1.png to " + stem + "-" +
                 std::to_string(kMaxNumberedSaves) + ".png all exist");
}

void SnapshotFiles::leaving_graphics(const Adapter& adapter) {
  if (pattern_) {
    save_to_pattern(adapter);
  } else if (keep_last_screen_) {
    if (!last_screen_) last_screen_ = std::make_unique<Adapter>();
    *last_screen_ = adapter;
  }
}

void SnapshotFiles::print_screen(const Adapter& adapter) {
  if (pattern_) {
    save_to_pattern(adapter);
  } else {
    save_numbered(adapter, "screen", true);
  }
}

void SnapshotFiles::program_ended() {
  if (last_screen_) {
    save_numbered(*last_screen_, program_lower_, true);
    last_screen_.reset();
  }
}

}  // namespace dotpx
