// SPDX-License-Identifier: GPL-2.0-or-later
#include "reveal/depth.h"

#include <algorithm>
#include <bit>

namespace dotpx::reveal {
namespace {

// Runs longer than this count as this long: beyond it a run proves nothing more, and a wide
// area must not outvote a smaller one whose relation holds in both directions.
constexpr int kRunCapPx = 24;
// A clear pixel's best score, a cross of 8 columns by 8 rows or the like. Random dots give a
// few per cent of clear pixels, the programs' stereograms over 95 per cent.
constexpr int kClearScore = 64;

// The length of each maximal run of set cells, written into every cell of the run (0 where the
// cell is not set), along a line of `count` cells `step` apart.
void fill_runs(const uint8_t* holds, uint16_t* runs, int count, size_t step) {
  int start = 0;
  while (start < count) {
    if (!holds[start * step]) {
      runs[start * step] = 0;
      ++start;
      continue;
    }
    int end = start;
    while (end < count && holds[end * step]) ++end;
    const auto length = static_cast<uint16_t>(std::min(end - start, kRunCapPx));
    for (int k = start; k < end; ++k) runs[k * step] = length;
    start = end;
  }
}

// Round half to even of v / 2 for v >= 0: the map cell a screen coordinate reads.
int half_to_even(int v) {
  const int half = v / 2;
  return v % 2 == 0 || half % 2 == 0 ? half : half + 1;
}

}  // namespace

std::optional<Layout> program_layout(std::string_view program) {
  Layout layout;
  layout.program = std::string(program);
  layout.first_row = 10;
  layout.width_px = layout.picture_width_px = 640;
  layout.height_px = layout.picture_height_px = 350;
  if (program == "dotpx16") return layout;
  if (program == "dotpx16b") {
    // Only whole strips are rebuilt: 1 to 8; the last ten columns keep the picture.
    layout.strip_px = 70;
    layout.end_column = 630;
    return layout;
  }
  if (program == "dotpx256") {
    layout.max_height = 27;  // 255 / 9 rounds to 28, lowered by at least 1
    layout.picture_width_px = 320;
    layout.picture_height_px = 200;
    layout.heights = HeightRule::CAPTURE_ENLARGED;
    layout.picture_colours = 256;
    return layout;
  }
  return std::nullopt;
}

Layout any_layout(int strip_px, int max_height) {
  Layout layout;
  layout.strip_px = strip_px;
  layout.max_height = max_height;
  layout.picture_colours = max_height + 1;
  return layout;
}

Region rebuilt_region(const Layout& layout, int width_px, int height_px) {
  Region r;
  r.first_column = layout.strip_px;
  r.end_column = layout.end_column > 0 ? std::min(layout.end_column, width_px) : width_px;
  r.first_row = layout.first_row;
  r.end_row = height_px;
  if (r.pixels() == 0) {
    r.end_column = r.first_column;
    r.end_row = r.first_row;
  }
  return r;
}

Depth recover_depth(const Grid<uint8_t>& dots, const Layout& layout) {
  const int width = dots.width_px;
  const Region region = rebuilt_region(layout, width, dots.height_px);
  Depth depth;
  depth.height = Grid<uint8_t>(width, dots.height_px);
  depth.rebuilt_pixels = region.pixels();
  if (depth.rebuilt_pixels == 0) return depth;

  // Everything below works on the region alone, row-major.
  const int cols = region.end_column - region.first_column;
  const int rows = region.end_row - region.first_row;
  const size_t cells = static_cast<size_t>(cols) * rows;
  std::vector<uint8_t> holds(cells);
  std::vector<uint16_t> across(cells), down(cells);
  std::vector<int32_t> best(cells, -1);
  std::vector<uint64_t> tied(cells, 0);  // the candidates that share the best score

  // A height of a whole strip or more would read the pixel itself or one to its right.
  const int top = std::min({layout.max_height, kMaxHeightLimit, layout.strip_px - 1});
  for (int h = 0; h <= top; ++h) {
    const int shift = layout.strip_px - h;  // the source lies this far to the left
    for (int r = 0; r < rows; ++r) {
      const uint8_t* row = &dots.at(0, region.first_row + r);
      uint8_t* out = &holds[static_cast<size_t>(r) * cols];
      for (int c = 0; c < cols; ++c) {
        const int x = region.first_column + c;
        out[c] = row[x] == row[x - shift];
      }
    }
    for (int r = 0; r < rows; ++r) {
      const size_t at = static_cast<size_t>(r) * cols;
      fill_runs(&holds[at], &across[at], cols, 1);
    }
    for (int c = 0; c < cols; ++c) fill_runs(&holds[c], &down[c], rows, cols);
    const uint64_t bit = uint64_t{1} << h;
    for (size_t i = 0; i < cells; ++i) {
      const int32_t score = int32_t{across[i]} * down[i];
      if (score > best[i]) {
        best[i] = score;
        tied[i] = bit;
      } else if (score == best[i]) {
        tied[i] |= bit;
      }
    }
  }

  for (int r = 0; r < rows; ++r) {
    const int y = region.first_row + r;
    int left = -1;  // the height given to the left neighbour
    for (int c = 0; c < cols; ++c) {
      const size_t i = static_cast<size_t>(r) * cols + c;
      int h;
      if (std::has_single_bit(tied[i])) {
        h = std::countr_zero(tied[i]);
        if (best[i] >= kClearScore) ++depth.clear_pixels;
      } else if (left >= 0 && (tied[i] >> left & 1)) {
        h = left;
      } else {
        h = std::countr_zero(tied[i]);
      }
      depth.height.at(region.first_column + c, y) = static_cast<uint8_t>(h);
      left = h;
    }
  }
  return depth;
}

Grid<uint8_t> expected_heights(const Grid<uint8_t>& levels, const Layout& layout, int width_px,
                               int height_px) {
  const Region region = rebuilt_region(layout, width_px, height_px);
  Grid<uint8_t> heights(width_px, height_px);
  auto level = [&](int x, int y) -> int {
    return x < levels.width_px && y < levels.height_px ? levels.at(x, y) : 0;
  };

  if (layout.heights == HeightRule::LEVEL) {
    for (int y = region.first_row; y < region.end_row; ++y) {
      for (int x = region.first_column; x < region.end_column; ++x) heights.at(x, y) = level(x, y);
    }
    return heights;
  }

  // The capture: columns 30 to 319 of rows 10 to 199 of the 320 x 200 screen, each colour
  // index 9k + r giving k, or k + 1 from r = 5 on (no index lies on a half).
  constexpr int kMapColumns = 320, kMapRows = 200;
  Grid<int> map(kMapColumns, kMapRows);
  int lowest = 0;  // the smallest non-zero height
  for (int y = 10; y < kMapRows; ++y) {
    for (int x = 30; x < kMapColumns; ++x) {
      const int h = (level(x, y) + 4) / 9;
      map.at(x, y) = h;
      if (h > 0 && (lowest == 0 || h < lowest)) lowest = h;
    }
  }
  for (int& h : map.cells) h = std::max(0, h - lowest);
  for (int y = region.first_row; y < region.end_row; ++y) {
    const int mr = half_to_even(y);
    for (int x = region.first_column; x < region.end_column; ++x) {
      const int mc = half_to_even(x);
      heights.at(x, y) =
          mc < kMapColumns && mr < kMapRows ? static_cast<uint8_t>(map.at(mc, mr)) : 0;
    }
  }
  return heights;
}

Comparison compare_depth(const Grid<uint8_t>& recovered, const Grid<uint8_t>& expected,
                         const Layout& layout) {
  const Region region = rebuilt_region(layout, recovered.width_px, recovered.height_px);
  Comparison result;
  int top = layout.max_height;
  for (int y = region.first_row; y < region.end_row; ++y) {
    for (int x = region.first_column; x < region.end_column; ++x) {
      top = std::max<int>(top, expected.at(x, y));
    }
  }
  result.by_height.resize(static_cast<size_t>(top) + 1);
  result.by_strip.resize(static_cast<size_t>((region.end_column - 1) / layout.strip_px) + 1);
  for (int y = region.first_row; y < region.end_row; ++y) {
    for (int x = region.first_column; x < region.end_column; ++x) {
      const int want = expected.at(x, y);
      const bool same = recovered.at(x, y) == want;
      for (Tally* t :
           {&result.all, &result.by_height[want], &result.by_strip[x / layout.strip_px]}) {
        ++t->pixels;
        t->matched += same;
      }
    }
  }
  return result;
}

}  // namespace dotpx::reveal
