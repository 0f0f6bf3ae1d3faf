// SPDX-License-Identifier: GPL-2.0-or-later
// Reading the depth back out of a black-and-white random-dot stereogram, and judging it against
// the picture it was made from.
//
// Every rebuilt pixel of a stereogram copies the pixel strip - h columns to its left, h being
// the height there. One pixel alone says little: with two colours the copy relation holds by
// chance for about half of the candidate heights. So each candidate is scored by how far the
// relation holds around the pixel: the run of neighbouring columns on its row and the run of
// neighbouring rows in its column where it holds for the same height. The score is the product
// of the two (both capped), which favours a patch of the surface over a streak: where a wide
// area meets a narrow one, the wide area's relation leaks a pixel or two across the edge by
// chance, but only along one direction.
//
// Nothing here reads or writes files; files.h does, the way the viewer reads pictures.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dotpx::reveal {

template <typename T>
struct Grid {
  int width_px = 0;
  int height_px = 0;
  std::vector<T> cells;

  Grid() = default;
  Grid(int width, int height, T fill = T{})
      : width_px(width), height_px(height), cells(static_cast<size_t>(width) * height, fill) {}
  T& at(int x, int y) { return cells[static_cast<size_t>(y) * width_px + x]; }
  const T& at(int x, int y) const { return cells[static_cast<size_t>(y) * width_px + x]; }
};

// How a picture's colour levels become the heights of the stereogram's pixels.
enum class HeightRule : uint8_t {
  // The level at the same pixel is the height (the 16-colour programs).
  LEVEL,
  // The 256-colour program: level / 9 rounded over the capture window, lowered so that the
  // smallest non-zero height becomes 0, and read at half the screen coordinates.
  CAPTURE_ENLARGED,
};

// The largest height reveal looks for: candidate heights are kept as bits of one word.
inline constexpr int kMaxHeightLimit = 63;

// Where a stereogram is rebuilt and how to read its heights.
struct Layout {
  std::string program;  // "dotpx16", "dotpx16b", "dotpx256", or empty for any other stereogram
  int strip_px = 60;
  int max_height = 15;
  int first_row = 0;   // rows first_row .. bottom are rebuilt
  int end_column = 0;  // columns strip_px .. end_column - 1 are rebuilt; 0: to the right edge
  // The size a stereogram must have, and the size of the picture it is made from; 0 x 0: any.
  int width_px = 0;
  int height_px = 0;
  int picture_width_px = 0;
  int picture_height_px = 0;
  HeightRule heights = HeightRule::LEVEL;
  int picture_colours = 16;  // the colour levels the viewer reads a picture into
};

// The layout of one of our programs; nullopt for an unknown name.
std::optional<Layout> program_layout(std::string_view program);

// A stereogram of any other maker: strip and largest height as given, every row, columns
// strip .. right edge, and a picture read into max_height + 1 levels.
Layout any_layout(int strip_px, int max_height);

// The rebuilt pixels of a stereogram of `width` x `height`: columns [first_column, end_column),
// rows [first_row, end_row). Empty when the stereogram is too small for the strip.
struct Region {
  int first_column = 0;
  int end_column = 0;
  int first_row = 0;
  int end_row = 0;
  bool contains(int x, int y) const {
    return x >= first_column && x < end_column && y >= first_row && y < end_row;
  }
  long pixels() const {
    return end_column <= first_column || end_row <= first_row
               ? 0
               : static_cast<long>(end_column - first_column) * (end_row - first_row);
  }
};
Region rebuilt_region(const Layout& layout, int width_px, int height_px);

// The recovered heights. A pixel is clear when one height alone has the best score and that
// score shows a real patch of the surface; a stereogram has mostly clear pixels, noise and flat
// areas have almost none.
struct Depth {
  Grid<uint8_t> height;  // 0 outside the rebuilt region
  long rebuilt_pixels = 0;
  long clear_pixels = 0;
  double clear_share() const {
    return rebuilt_pixels == 0 ? 0.0 : static_cast<double>(clear_pixels) / rebuilt_pixels;
  }
};

// Recovers the height of every rebuilt pixel of `dots` (two values, compared for equality
// only). Ties go to the height of the left neighbour, then to the smaller height.
Depth recover_depth(const Grid<uint8_t>& dots, const Layout& layout);

// The heights the stereogram should show, from the picture's colour levels as the viewer put
// them on the screen (`levels` has the layout's picture size): one a stereogram pixel,
// `width` x `height`, 0 outside the rebuilt region.
Grid<uint8_t> expected_heights(const Grid<uint8_t>& levels, const Layout& layout, int width_px,
                               int height_px);

// How many rebuilt pixels have the expected height, overall, for each expected height, and for
// each strip (columns k * strip .. k * strip + strip - 1).
struct Tally {
  long pixels = 0;
  long matched = 0;
  double share() const { return pixels == 0 ? 1.0 : static_cast<double>(matched) / pixels; }
};
struct Comparison {
  Tally all;
  std::vector<Tally> by_height;  // max_height + 1 entries
  std::vector<Tally> by_strip;   // strip k at index k; strip 0 is never rebuilt
};
Comparison compare_depth(const Grid<uint8_t>& recovered, const Grid<uint8_t>& expected,
                         const Layout& layout);

}  // namespace dotpx::reveal
