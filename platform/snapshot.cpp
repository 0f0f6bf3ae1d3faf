// SPDX-License-Identifier: GPL-2.0-or-later
#include "platform/snapshot.h"

#include "platform/png_encode.h"

#include <fcntl.h>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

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

}  // namespace

bool write_snapshot(const std::string& path, const Adapter& adapter, CreateMode create,
                    std::string& error, int* errno_out) {
  const ModeInfo& info = mode_info(adapter.mode);
  if (info.width_px == 0) {
    error = "the display is in a text mode";
    return false;
  }
  const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (create == CreateMode::NEW_ONLY ? O_EXCL : O_TRUNC);
  const int fd = open(path.c_str(), flags, 0666);
  if (fd < 0) {
    if (errno_out != nullptr) *errno_out = errno;
    error = std::strerror(errno);
    return false;
  }
  // A failed save removes what it wrote, but never a device or pipe it was pointed at.
  struct stat st {};
  const bool plain_file = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  FILE* file = fdopen(fd, "wb");
  if (file == nullptr) {
    close(fd);
    error = std::strerror(errno);
    return false;
  }
  PngError png_error;
  bool ok = write_screen_png(file, adapter, png_error.message);
  if (std::fclose(file) != 0 && ok) {
    ok = false;
    png_error.message = std::strerror(errno);
  }
  if (!ok) {
    error = png_error.message.empty() ? "cannot write a PNG" : png_error.message;
    if (plain_file) unlink(path.c_str());
  }
  return ok;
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
                             std::string program_lower)
    : pattern_(std::move(pattern)),
      keep_last_screen_(keep_last_screen && !pattern_),
      program_lower_(std::move(program_lower)) {}

void SnapshotFiles::report_failure(const std::string& line) {
  // The same file failing for the same reason again (each mode change of a run tries it) has
  // been said already.
  if (line != last_failure_) std::fprintf(stderr, "%s\n", line.c_str());
  last_failure_ = line;
}

void SnapshotFiles::save_to_pattern(const Adapter& adapter) {
  const std::string path = snapshot_name(*pattern_, ++saves_);
  std::string error;
  if (!write_snapshot(path, adapter, CreateMode::REPLACE, error)) {
    report_failure(program_lower_ + ": DOTPX_SNAPSHOT: cannot write " + path + ": " + error);
  }
}

void SnapshotFiles::save_numbered(const Adapter& adapter, const std::string& stem, bool announce) {
  for (int n = 1; n < 100000; ++n) {
    const std::string path = stem + "-" + std::to_string(n) + ".png";
    std::string error;
    int err = 0;
    if (write_snapshot(path, adapter, CreateMode::NEW_ONLY, error, &err)) {
      if (announce) std::fprintf(stderr, "%s: the screen was saved to %s\n", program_lower_.c_str(), path.c_str());
      return;
    }
    if (err != EEXIST) {
      report_failure(program_lower_ + ": cannot save the screen to " + path + ": " + error);
      return;
    }
  }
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
