// SPDX-License-Identifier: GPL-2.0-or-later
// The height map of the 256-colour program and its capture from the 320 x 200 screen.
//
// A height is a pixel's colour index divided by 9 and rounded (halves to even; no index lies on
// a half). A second pass lowers every height so that the smallest non-zero height becomes 0.
// The capture shows its progress as 38 texts " 0%" to " 97%" in the top text line, above the
// window it reads, so it never changes a pixel it has still to read.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/platform.h"

namespace dotpx {

class HeightMap {
 public:
  static constexpr int kColumns = 321;  // 0 to 320
  static constexpr int kRows = 201;     // 0 to 200

  // Every cell 0; null when the memory cannot be had.
  static std::unique_ptr<HeightMap> create() noexcept;

  int16_t& operator()(int column, int row) { return cells_[row * kColumns + column]; }
  int16_t operator()(int column, int row) const { return cells_[row * kColumns + column]; }
  // The kColumns cells of `row`, column 0 first.
  const int16_t* row_cells(int row) const { return cells_ + row * kColumns; }

 private:
  HeightMap() = default;
  int16_t cells_[kColumns * kRows] = {};
};

// The capture window: columns 30 to 319 of rows 10 to 199.
inline constexpr int kCaptureFirstColumn = 30;
inline constexpr int kCaptureLastColumn = 319;
inline constexpr int kCaptureFirstRow = 10;
inline constexpr int kCaptureLastRow = 199;

// The height of colour index `c`: c / 9.0 rounded, halves to even.
int16_t quantise_colour(int16_t c);

// Reads the picture on the 256-colour screen into `height_map`. `strip_width` is handed over by
// the program flow and not used.
void capture_heights(Platform& pc, HeightMap& height_map, int16_t strip_width);

}  // namespace dotpx
