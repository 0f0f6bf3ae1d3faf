// SPDX-License-Identifier: GPL-2.0-or-later
// A decoded picture as the viewer keeps it, and the words of its complaints about files.
//
// The viewer paints at the top-left corner and cuts at the screen's edges, so a decoder keeps
// only the pixels that can reach the screen. What it needs of the rest it gathers while the rows
// go by: the largest colour index, which decides whether the picture's own colours can be kept.
// So memory stays at the size of the screen however large the picture is.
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

  // Sets the sizes and allocates the kept part for `screen`, cleared.
  void start(int width, int height, bool is_indexed, Size screen);
  uint8_t* index_row(int y) { return indexes.data() + static_cast<size_t>(y) * kept_width_px; }
  Rgb* colour_row(int y) { return colours.data() + static_cast<size_t>(y) * kept_width_px; }
};

// "not a picture vpic can read (DETAIL)"
std::string unreadable_picture(const std::string& detail);
// "the picture is W x H pixels, larger than vpic shows (at most 16384 x 16384)"
std::string too_large_picture(long width_px, long height_px);

}  // namespace dotpx::viewer
