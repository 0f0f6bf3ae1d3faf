// SPDX-License-Identifier: GPL-2.0-or-later
#include "reveal/render.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace dotpx::reveal {
namespace {

// The median of each pixel's 3 x 3 neighbourhood (the edges repeated): a pixel that recovery got
// wrong among right ones takes its neighbours' height, while steps keep their place.
Grid<uint8_t> median3(const Grid<uint8_t>& in) {
  Grid<uint8_t> out(in.width_px, in.height_px);
  std::array<uint8_t, 9> near{};
  for (int y = 0; y < in.height_px; ++y) {
    for (int x = 0; x < in.width_px; ++x) {
      int n = 0;
      for (int dy = -1; dy <= 1; ++dy) {
        for (int dx = -1; dx <= 1; ++dx) {
          near[n++] = in.at(std::clamp(x + dx, 0, in.width_px - 1),
                            std::clamp(y + dy, 0, in.height_px - 1));
        }
      }
      std::nth_element(near.begin(), near.begin() + 4, near.end());
      out.at(x, y) = near[4];
    }
  }
  return out;
}

// A fixed fine noise, -1 to 1, so that both eyes see the same marks on the surface.
double noise(int x, int y) {
  uint32_t v = static_cast<uint32_t>(x) * 0x9E3779B1u ^ static_cast<uint32_t>(y) * 0x85EBCA77u;
  v ^= v >> 15;
  v *= 0x2C1B3C6Du;
  v ^= v >> 12;
  return static_cast<double>(v & 0xFFFF) / 32767.5 - 1.0;
}

}  // namespace

Grid<uint8_t> depth_image(const Grid<uint8_t>& heights, int max_height) {
  Grid<uint8_t> grey(heights.width_px, heights.height_px);
  if (max_height <= 0) return grey;
  for (size_t i = 0; i < heights.cells.size(); ++i) {
    const int h = std::min<int>(heights.cells[i], max_height);
    grey.cells[i] = static_cast<uint8_t>((h * 255 + max_height / 2) / max_height);
  }
  return grey;
}

Grid<Rgb> render_anaglyph(const Grid<uint8_t>& heights, int max_height) {
  const int width = heights.width_px, rows = heights.height_px;
  Grid<Rgb> out(width, rows);
  if (width == 0 || rows == 0) return out;
  const Grid<uint8_t> h = median3(heights);
  const double top = std::max(max_height, 1);
  const double most_px = kMaxDisparity * width;

  // The surface as one grey image, seen straight on.
  Grid<uint8_t> grey(width, rows);
  Grid<int> disparity(width, rows);
  for (int y = 0; y < rows; ++y) {
    for (int x = 0; x < width; ++x) {
      const double near = h.at(x, y) / top;
      // Light from the upper left: a slope that faces it is brighter.
      const int slope = (h.at(std::max(x - 1, 0), y) - h.at(std::min(x + 1, width - 1), y)) +
                        (h.at(x, std::max(y - 1, 0)) - h.at(x, std::min(y + 1, rows - 1)));
      const double lit = std::clamp(-slope * 160.0 / top, -60.0, 60.0);
      const double v = 55 + 150 * near + lit + 16 * noise(x, y);
      grey.at(x, y) = static_cast<uint8_t>(std::clamp(std::lround(v), 0L, 255L));
      disparity.at(x, y) = static_cast<int>(std::lround(near * most_px));
    }
  }

  // Each eye's view, row by row: the nearest point wins a pixel, and a pixel no point reached
  // shows what lies next to it on the far side of the edge that uncovered it.
  std::vector<int> nearest(width);
  std::vector<uint8_t> view(width);
  for (int eye = 0; eye < 2; ++eye) {
    const bool left_eye = eye == 0;
    for (int y = 0; y < rows; ++y) {
      std::fill(nearest.begin(), nearest.end(), -1);
      for (int x = 0; x < width; ++x) {
        const int d = disparity.at(x, y);
        const int to = left_eye ? x + (d + 1) / 2 : x - d / 2;
        if (to < 0 || to >= width || d <= nearest[to]) continue;
        nearest[to] = d;
        view[to] = grey.at(x, y);
      }
      if (left_eye) {
        for (int x = 0; x < width; ++x) {
          if (nearest[x] < 0) view[x] = x > 0 ? view[x - 1] : grey.at(x, y);
        }
      } else {
        for (int x = width - 1; x >= 0; --x) {
          if (nearest[x] < 0) view[x] = x + 1 < width ? view[x + 1] : grey.at(x, y);
        }
      }
      for (int x = 0; x < width; ++x) {
        Rgb& px = out.at(x, y);
        if (left_eye) {
          px.r = view[x];
        } else {
          px.g = px.b = view[x];
        }
      }
    }
  }
  return out;
}

}  // namespace dotpx::reveal
