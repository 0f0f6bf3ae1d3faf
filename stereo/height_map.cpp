// SPDX-License-Identifier: GPL-2.0-or-later
#include "stereo/height_map.h"

#include <array>
#include <cmath>
#include <new>
#include <string>

namespace dotpx {
namespace {

// Turns the screen's colour indices into heights in two passes over the capture window. The first
// stores the quantised heights and finds the smallest non-zero one; the second can only then
// subtract it. Both share one running percentage.
void show_progress(Platform& pc, float& percent_done) {
  pc.locate_text(1, 1);
  const auto shown = static_cast<long>(std::floor(percent_done));
  pc.print_text(" " + std::to_string(shown) + "%");
  // Rows 10 to 190 in tens make 19 calls a pass, 38 in all, so the last shows 37 x 2.63 = 97.31 as
  // 97.
  percent_done = percent_done + 2.63f;
}

}  // namespace

std::unique_ptr<HeightMap> HeightMap::create() noexcept {
  return std::unique_ptr<HeightMap>(new (std::nothrow) HeightMap());
}

int16_t quantise_colour(int16_t c) {
  // Index 4 gives 0, 5 gives 1 and 255 gives 28.
  return static_cast<int16_t>(std::rint(static_cast<double>(c) / 9.0));
}

void capture_heights(Platform& pc, HeightMap& height_map, int16_t /*strip_width*/) {
  // The heights of every value read_pixel can give, -1 to 255, worked out once.
  static const std::array<int16_t, 257> kHeightOf = [] {
    std::array<int16_t, 257> heights{};
    for (int c = -1; c <= 255; ++c) heights[c + 1] = quantise_colour(static_cast<int16_t>(c));
    return heights;
  }();
  int16_t min_height = 999;
  float percent_done = 0.0f;
  for (int16_t y = kCaptureFirstRow; y <= kCaptureLastRow; ++y) {
    if (y % 10 == 0) show_progress(pc, percent_done);
    const PixelPlane screen = pc.pixel_plane();
    for (int16_t x = kCaptureFirstColumn; x <= kCaptureLastColumn; ++x) {
      // The + 1 puts the value -1 at index 0 of the table.
      const int16_t h = kHeightOf[screen.read_pixel(x, y) + 1];
      // Zeros are left out, or a background of 0 would keep the minimum at 0 and nothing would be
      // lowered.
      if (h != 0 && h < min_height) min_height = h;
      height_map(x, y) = h;
    }
  }
  for (int16_t y = kCaptureFirstRow; y <= kCaptureLastRow; ++y) {
    if (y % 10 == 0) show_progress(pc, percent_done);
    for (int16_t x = kCaptureFirstColumn; x <= kCaptureLastColumn; ++x) {
      int16_t v = static_cast<int16_t>(height_map(x, y) - min_height);
      // With a minimum of 5, a height of 7 becomes 2 and a background 0 would become -5, so it is
      // held at 0. In a picture of zeros alone the minimum stays 999 and this keeps every cell 0.
      if (v < 0) v = 0;
      height_map(x, y) = v;
    }
  }
}

}  // namespace dotpx
