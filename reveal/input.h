// SPDX-License-Identifier: GPL-2.0-or-later
// Where reveal's stereogram comes from: a file, standard input ("-"), a pipe or a process
// substitution. What cannot be read twice is read whole into an anonymous memory file first, so
// that the decoders, which open a path, read it like any file.
//
// Each function returns false with `reason` set to words that follow "reveal: NAME: ".
#pragma once

#include <string>

#include "reveal/any_stereogram.h"

namespace dotpx::reveal {

// Input read from a pipe is refused beyond this size.
inline constexpr long kMaxPipedBytes = 512L << 20;
// Pictures of any maker are decoded up to this many pixels (the viewer's sides are bounded too).
inline constexpr long kMaxAnyPixels = 64L << 20;

class Input {
 public:
  Input() = default;
  ~Input();
  Input(const Input&) = delete;
  Input& operator=(const Input&) = delete;

  // `name` as the user gave it: "-" is standard input.
  bool open(const std::string& name, std::string& reason);
  const std::string& name() const { return name_; }  // "standard input" for "-"
  const std::string& path() const { return path_; }  // a path that reads the same bytes

 private:
  std::string name_, path_;
  int memory_fd_ = -1;
};

// Reads a stereogram of any maker: the formats the viewer reads, and JPEG through TurboJPEG
// (libturbojpeg), loaded at run time and only for a JPEG.
bool load_any_stereogram(const std::string& path, Dots& dots, std::string& reason);

}  // namespace dotpx::reveal
