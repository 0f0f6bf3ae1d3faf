// SPDX-License-Identifier: GPL-2.0-or-later
#include "viewer/decode.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "viewer/decoders.h"

namespace dotpx::viewer {
namespace {

struct CloseFile {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

}  // namespace

bool decode_picture(const std::string& path, Size screen, Picture& picture, std::string& reason) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) {
    reason = errno == ENOENT || errno == ENOTDIR
                 ? "no such file"
                 : std::string("cannot be read (") + std::strerror(errno) + ")";
    return false;
  }
  if (S_ISDIR(st.st_mode)) {
    reason = "is a directory, not a picture";
    return false;
  }
  // A pipe or a device could block or never end.
  if (!S_ISREG(st.st_mode)) {
    reason = "is not a plain file";
    return false;
  }
  std::unique_ptr<std::FILE, CloseFile> file(std::fopen(path.c_str(), "rb"));
  if (!file) {
    reason = std::string("cannot be read (") + std::strerror(errno) + ")";
    return false;
  }
  unsigned char head[4] = {};
  const size_t got = std::fread(head, 1, sizeof head, file.get());
  if (got == 0) {
    reason = std::ferror(file.get()) ? std::string("cannot be read (") + std::strerror(errno) + ")"
                                     : "the file is empty";
    return false;
  }
  std::rewind(file.get());
  // A file that begins like a PNG is one: libpng then names what is wrong with the rest of the
  // signature, in one line, rather than another decoder printing its own complaints.
  if (got == 4 && std::memcmp(head, "\x89PNG", 4) == 0) {
    return decode_png(file.get(), screen, picture, reason);
  }
  if (got == 4 && std::memcmp(head, "GIF8", 4) == 0) {
    return decode_gif(file.get(), screen, picture, reason);
  }
  file.reset();
  return decode_with_sdl_image(path, screen, picture, reason);
}

}  // namespace dotpx::viewer
