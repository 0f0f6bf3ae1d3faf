// SPDX-License-Identifier: GPL-2.0-or-later
// Reading a picture file byte by byte through stdio's buffer, for the viewer's own decoders,
// with the file's length at hand so that a header can be held to what the file can contain.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "viewer/picture.h"

namespace dotpx::viewer {

class ByteInput {
 public:
  explicit ByteInput(std::FILE* file) : file_(file) {
    struct stat st {};
    if (fstat(fileno(file), &st) == 0 && S_ISREG(st.st_mode)) size_bytes_ = st.st_size;
  }

  // The whole file's length; 0 when it is not a plain file (then nothing fits in it).
  long long size_bytes() const { return size_bytes_; }
  long long position() const { return std::ftell(file_); }
  // What is left from the current position to the end of the file.
  long long remaining_bytes() const {
    const long long at = position();
    return at < 0 || at > size_bytes_ ? 0 : size_bytes_ - at;
  }
  bool seek(long long offset) { return std::fseek(file_, static_cast<long>(offset), SEEK_SET) == 0; }
  // The next byte, or -1 at the end of the file or on a read error.
  int get() { return getc_unlocked(file_); }
  bool read(void* into, size_t count) { return std::fread(into, 1, count, file_) == count; }

  // Why a read came up short, in the words of a refusal: "FORMAT: the file ends early".
  std::string short_read(const char* format) const {
    return unreadable_picture(std::string(format) + (std::ferror(file_) != 0
                                                         ? ": the file cannot be read"
                                                         : ": the file ends early"));
  }

 private:
  std::FILE* file_;
  long long size_bytes_ = 0;
};

inline unsigned le16(const uint8_t* p) { return p[0] | (p[1] << 8u); }
inline uint32_t le32(const uint8_t* p) {
  return p[0] | (p[1] << 8u) | (p[2] << 16u) | (static_cast<uint32_t>(p[3]) << 24u);
}

}  // namespace dotpx::viewer
