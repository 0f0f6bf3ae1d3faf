// SPDX-License-Identifier: GPL-2.0-or-later
// The decoders behind decode_rows, one per way of reading. Each checks the picture's size before
// it decodes a pixel, hands the rows to the sink (see row_sink.h) and returns false with `reason`
// set when the file or the sink refuses.
#pragma once

#include <cstdio>
#include <string>

#include "viewer/row_sink.h"

namespace dotpx::viewer {

bool decode_png(std::FILE* file, RowSink& sink, std::string& reason);
bool decode_gif(std::FILE* file, RowSink& sink, std::string& reason);
// TIFF through libtiff, loaded at run time.
bool decode_tiff(const std::string& path, RowSink& sink, std::string& reason);
// TGA, XPM, ILBM and whatever else the installed SDL2_image reads, loaded at run time.
bool decode_with_sdl_image(const std::string& path, RowSink& sink, std::string& reason);

// Bounds the memory of the process while a library decodes a whole picture at once, so that a
// hostile header costs a failed allocation rather than the machine's memory; the bound is lifted
// again when the object goes.
class LibraryMemoryLimit {
 public:
  LibraryMemoryLimit();
  ~LibraryMemoryLimit();
  LibraryMemoryLimit(const LibraryMemoryLimit&) = delete;
  LibraryMemoryLimit& operator=(const LibraryMemoryLimit&) = delete;

 private:
  bool set_ = false;
  unsigned long saved_ = 0;
};

}  // namespace dotpx::viewer
