// SPDX-License-Identifier: GPL-2.0-or-later
#include "reveal/output.h"

#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "reveal/files.h"

namespace dotpx::reveal {
namespace {

// Sends a grey or colour grid to a named file or to standard output, as PNG or netpbm. write_grey
// and write_rgb test the format before the path, because write_netpbm handles "-" itself while a
// PNG takes a different route for each destination. Both routes to standard output end in
// flush_standard_output, and a netpbm file is built under a temporary name. On failure the reason
// is filled in and false is returned.
bool flush_standard_output(std::string& reason) {
  // Writes to stdout may only have reached its buffer, so a full disk can first show here; ferror
  // also catches an error left by an earlier write.
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    reason = std::string("cannot be written (") + std::strerror(errno) + ")";
    return false;
  }
  return true;
}

bool png_to_standard_output(const void* pixels, int width_px, int height_px, png_uint_32 format,
                            std::string& reason) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(width_px);
  image.height = static_cast<png_uint_32>(height_px);
  image.format = format;
  // A row stride of 0 tells libpng that the rows follow each other without padding.
  if (png_image_write_to_stdio(&image, stdout, 0, pixels, 0, nullptr) == 0) {
    reason = std::string("cannot be written (") + image.message + ")";
    png_image_free(&image);
    return false;
  }
  return flush_standard_output(reason);
}

// A netpbm file: "P5" grey or "P6" colour, maxval 255, then the samples as they are.
bool write_netpbm(const std::string& path, std::string_view magic, const void* samples,
                  size_t bytes, int width_px, int height_px, std::string& reason) {
  // A grey picture of 320 x 200 gets "P5\n320 200\n255\n", 15 bytes, and the samples start right
  // after the last newline.
  const std::string header = std::string(magic) + "\n" + std::to_string(width_px) + " " +
                             std::to_string(height_px) + "\n255\n";
  if (path == "-") {
    if (std::fwrite(header.data(), 1, header.size(), stdout) != header.size() ||
        std::fwrite(samples, 1, bytes, stdout) != bytes) {
      reason = std::string("cannot be written (") + std::strerror(errno) + ")";
      return false;
    }
    return flush_standard_output(reason);
  }
  // Whole or not at all: a temporary file beside it, renamed over it when complete.
  const std::string temporary = path + ".reveal-XXXXXX";
  // mkstemp writes the real name over the six X's, so it needs a copy it can change; rename and
  // remove use that result.
  std::string name = temporary;
  const int fd = mkstemp(name.data());
  if (fd < 0) {
    reason = std::string("cannot be written (") + std::strerror(errno) + ")";
    return false;
  }
  // mkstemp makes the file for its owner alone; the picture gets the mode any new file gets.
  const mode_t mask = umask(0);
  umask(mask);
  fchmod(fd, 0666 & ~mask);
  std::FILE* file = fdopen(fd, "wb");
  // The order matters: fflush hands the buffer to the system, then fsync puts it on disk, all
  // before the rename makes the file visible under its final name.
  bool ok = file != nullptr && std::fwrite(header.data(), 1, header.size(), file) == header.size() &&
            std::fwrite(samples, 1, bytes, file) == bytes && std::fflush(file) == 0 &&
            fsync(fd) == 0;
  // Saved now because fclose may change errno.
  const int error = errno;
  if (file != nullptr) {
    // fclose stands first so that it runs even after a failed write; it closes fd too, which is
    // why close is left to the case where fdopen failed.
    ok = std::fclose(file) == 0 && ok;
  } else {
    close(fd);
  }
  if (ok && std::rename(name.c_str(), path.c_str()) == 0) return true;
  // If ok still holds, it was the rename that failed, and errno is its own.
  reason = std::string("cannot be written (") + std::strerror(ok ? errno : error) + ")";
  std::remove(name.c_str());
  return false;
}

}  // namespace

std::string output_name(const std::string& path) {
  return path == "-" ? "standard output" : path;
}

bool write_grey(const std::string& path, const Grid<uint8_t>& grey, PictureFormat format,
                std::string& reason) {
  if (format == PictureFormat::NETPBM) {
    return write_netpbm(path, "P5", grey.cells.data(), grey.cells.size(), grey.width_px,
                        grey.height_px, reason);
  }
  if (path == "-") {
    return png_to_standard_output(grey.cells.data(), grey.width_px, grey.height_px,
                                  PNG_FORMAT_GRAY, reason);
  }
  return write_grey_png(path, grey, reason);
}

bool write_rgb(const std::string& path, const Grid<Rgb>& colours, PictureFormat format,
               std::string& reason) {
  // The byte count of 3 per cell and the unpadded PNG rows both rest on this.
  static_assert(sizeof(Rgb) == 3, "the rows are written as they are");
  if (format == PictureFormat::NETPBM) {
    return write_netpbm(path, "P6", colours.cells.data(), colours.cells.size() * 3,
                        colours.width_px, colours.height_px, reason);
  }
  if (path == "-") {
    return png_to_standard_output(colours.cells.data(), colours.width_px, colours.height_px,
                                  PNG_FORMAT_RGB, reason);
  }
  return write_rgb_png(path, colours, reason);
}

}  // namespace dotpx::reveal
