// SPDX-License-Identifier: GPL-2.0-or-later
// A raw decoded picture (decode_picture's, for reveal), the largest size the viewer reads, and
// the words of its complaints about files.
//
// Only the top-left part up to a given size is kept; of the rest the largest colour index is
// gathered while the rows go by.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/adapter.h"

namespace dotpx::viewer {

// Larger pictures are refused before anything is allocated for them.
inline constexpr long kMaxSidePx = 16384;

struct Size {
  int width_px = 0;
  int height_px = 0;
};

struct Picture {
  // The whole picture.
  int width_px = 0;
  int height_px = 0;
  // The kept top-left part, row-major, no more than the screen.
  int kept_width_px = 0;
  int kept_height_px = 0;
  // Indexed pictures keep colour indexes and their palette (which may hold fewer colours than
  // the indexes reach); the others keep colours.
  bool indexed = false;
  std::vector<uint8_t> indexes;
  std::vector<Rgb> palette;
  int max_index = 0;  // over the whole picture, not only the kept part
  std::vector<Rgb> colours;

  // Sets the sizes and allocates the kept part up to `screen`, cleared.
  void start(int width, int height, bool is_indexed, Size screen);
  uint8_t* index_row(int y) { return indexes.data() + static_cast<size_t>(y) * kept_width_px; }
  Rgb* colour_row(int y) { return colours.data() + static_cast<size_t>(y) * kept_width_px; }
};

// "not a picture vpic can read (DETAIL)"
std::string unreadable_picture(const std::string& detail);
// "the picture is W x H pixels, larger than vpic shows (at most 16384 x 16384)"
std::string too_large_picture(long width_px, long height_px);
// Whether both sides are within kMaxSidePx; if not, `reason` is too_large_picture's line.
bool sides_fit(long width_px, long height_px, std::string& reason);
// Whether a picture of this size has pixels and is within kMaxSidePx; if not, `reason` says why.
bool size_fits(long width_px, long height_px, std::string& reason);

}  // namespace dotpx::viewer
