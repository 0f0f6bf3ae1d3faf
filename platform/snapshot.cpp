// SPDX-License-Identifier: GPL-2.0-or-later
#include "platform/snapshot.h"

#include <png.h>

#include "platform/png_encode.h"

#include <cerrno>
#include <cstddef>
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

// The display's 640 x 480: the plane's columns repeated a whole number of times and its rows
// repeated (unevenly) to the 4:3 shape, every raw row shown whole.
PngShape shape_of(const ModeInfo& info, SnapshotScale scale) {
  PngShape shape;
  if (scale == SnapshotScale::DISPLAY) {
    shape.column_repeat = kDisplayWidthPx / info.width_px;
    shape.height_px = kDisplayHeightPx;
  }
  return shape;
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
      [&](FILE* file, std::string& why) {
        return write_screen_png(file, adapter, info, shape_of(info, scale), why);
      },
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
      scale_(scale) {
  one_file_ = pattern_ && snapshot_name(*pattern_, 1) == snapshot_name(*pattern_, 2);
}

void SnapshotFiles::report_failure(const std::string& line) {
  // The same file failing for the same reason again (each mode change of a run tries it) has
  // been said already.
  if (line != last_failure_) std::fprintf(stderr, "%s\n", line.c_str());
  last_failure_ = line;
}

SnapshotFiles::Save SnapshotFiles::save_of(const Adapter& adapter) const {
  return [this, &adapter](const std::string& path, CreateMode create, std::string& error,
                          int* errno_out) {
    return write_snapshot(path, adapter, create, error, errno_out, scale_);
  };
}

SnapshotFiles::Save SnapshotFiles::save_of(const KeptScreen& kept) const {
  if (kept.png.empty()) return save_of(*kept.rows);
  return [&kept](const std::string& path, CreateMode create, std::string& error, int* errno_out) {
    return write_file_whole(
        path, create, [&](FILE* file, std::string& why) { return write_png_bytes(file, kept.png, why); },
        error, errno_out);
  };
}

void SnapshotFiles::keep(KeptScreen& kept, const Adapter& adapter, bool as_png,
                         const std::function<void()>& read_done) const {
  // The mode is read first, as the platform has just written it: a record shared with another
  // process is not trusted to hold still while the copy is made.
  const AdapterMode mode = adapter.mode;
  const ModeInfo& info = mode_info(mode);
  if (as_png && info.width_px > 0) {
    kept.rows.reset();
    kept.png = encode_screen_png(adapter, info, shape_of(info, scale_), read_done);
    if (!kept.png.empty()) return;  // else (out of memory) a copy, as for any other
  }
  kept.png = {};
  if (!kept.rows) kept.rows.reset(static_cast<Adapter*>(::operator new(sizeof(Adapter))));
  std::memcpy(static_cast<void*>(kept.rows.get()), &adapter, offsetof(Adapter, pixels));
  std::memcpy(kept.rows->pixels, adapter.pixels, static_cast<size_t>(info.width_px) * info.height_px);
  kept.rows->mode = mode;
}

void SnapshotFiles::save_to_pattern(const Save& save) {
  const std::string path = snapshot_name(*pattern_, ++saves_);
  std::string error;
  if (!save(path, CreateMode::REPLACE, error, nullptr)) {
    report_failure(program_lower_ + ": DOTPX_SNAPSHOT: cannot write " + path + ": " + error);
  }
}

void SnapshotFiles::save_numbered(const Save& save, const std::string& stem, bool announce) {
  for (int n = 1; n <= kMaxNumberedSaves; ++n) {
    const std::string path = stem + "-" + std::to_string(n) + ".png";
    std::string error;
    int err = 0;
    if (save(path, CreateMode::NEW_ONLY, error, &err)) {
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

void SnapshotFiles::write_pending() {
  if (pending_.empty()) return;
  std::string error;
  const std::string path = snapshot_name(*pattern_, saves_);
  if (!save_of(pending_)(path, CreateMode::REPLACE, error, nullptr)) {
    report_failure(program_lower_ + ": DOTPX_SNAPSHOT: cannot write " + path + ": " + error);
  }
  pending_.clear();
}

void SnapshotFiles::leaving_graphics(const Adapter& adapter, bool to_text,
                                     const std::function<void()>& read_done) {
  if (one_file_) {
    // Kept until the program's end or the next save, which replaces it unwritten.
    ++saves_;
    keep(pending_, adapter, to_text, to_text ? read_done : nullptr);
  } else if (pattern_) {
    save_to_pattern(save_of(adapter));
  } else if (keep_last_screen_) {
    keep(last_screen_, adapter, to_text, to_text ? read_done : nullptr);
  }
}

void SnapshotFiles::print_screen(const Adapter& adapter) {
  if (pattern_) {
    pending_.clear();  // this save replaces it
    save_to_pattern(save_of(adapter));
  } else {
    save_numbered(save_of(adapter), "screen", true);
  }
}

void SnapshotFiles::ended_in_graphics(const Adapter& adapter,
                                      const std::function<void()>& read_done) {
  // Nothing comes after this screen that could replace it: it is made into its file at once,
  // and the screen is done with before the file is compressed.
  if (!pattern_ && !keep_last_screen_) return program_ended();
  pending_.clear();  // this save replaces what a mode change left
  last_screen_.clear();
  KeptScreen last;
  keep(last, adapter, true, read_done);
  if (pattern_) {
    save_to_pattern(save_of(last));
  } else {
    save_numbered(save_of(last), program_lower_, true);
  }
}

void SnapshotFiles::program_ended() {
  write_pending();
  if (!last_screen_.empty()) {
    save_numbered(save_of(last_screen_), program_lower_, true);
    last_screen_.clear();
  }
}

}  // namespace dotpx
