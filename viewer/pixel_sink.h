// SPDX-License-Identifier: GPL-2.0-or-later
// An optional second face of a RowSink: rows handed over in parts.
//
// An interlaced PNG delivers each row over several passes, a part at a time. A sink that can
// take the parts as they come (the viewer's own sinks: they only add pixels up or pick single
// ones) also derives from PixelSink, and the PNG decoder then reads the file once with memory
// of one row; for any other sink it gathers whole rows first.
#pragma once

#include <cstdint>

#include "platform/adapter.h"

namespace dotpx::viewer {

class PixelSink {
 public:
  virtual ~PixelSink() = default;
  // `count` values of row `y` for the columns first_x, first_x + step_x, ... Every pixel of the
  // picture comes once, either so or in a whole row.
  virtual void indexed_pixels(int y, int first_x, int step_x, int count, const uint8_t* indexes) = 0;
  virtual void grey_pixels(int y, int first_x, int step_x, int count, const uint8_t* greys) = 0;
  virtual void rgb_pixels(int y, int first_x, int step_x, int count, const Rgb* colours) = 0;
};

}  // namespace dotpx::viewer
