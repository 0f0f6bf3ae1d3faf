// SPDX-License-Identifier: GPL-2.0-or-later
// The final screens of the three programs, worked out on plain arrays straight from the
// programs' rules, so that the end-to-end tests can compare a snapshot pixel by pixel.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

#include "platform/random.h"

namespace dotpx::test {

struct Plane {
  int width, height;
  std::vector<uint8_t> px;
  Plane(int w, int h, uint8_t fill = 0) : width(w), height(h), px(static_cast<size_t>(w) * h, fill) {}
  int get(int x, int y) const {
    if (x < 0 || y < 0 || x >= width || y >= height) return -1;
    return px[static_cast<size_t>(y) * width + x];
  }
  void put(int x, int y, int c) {
    if (x < 0 || y < 0 || x >= width || y >= height) return;
    int v = c & 0xFF;
    px[static_cast<size_t>(y) * width + x] = static_cast<uint8_t>(v > 15 ? 15 : v);
  }
};

// The two dot shapes of radius 4 by their row widths, centred on (cx, 4).
inline void circle_dot(Plane& p, int cx) {
  const int widths[7] = {3, 7, 9, 9, 9, 7, 3};  // rows 1 to 7
  for (int r = 0; r < 7; ++r) {
    for (int x = cx - widths[r] / 2; x <= cx + widths[r] / 2; ++x) p.put(x, 1 + r, 15);
  }
}
inline void box_dot(Plane& p, int cx) {
  const int widths[9] = {3, 7, 7, 9, 9, 9, 7, 7, 3};  // rows 0 to 8
  for (int r = 0; r < 9; ++r) {
    for (int x = cx - widths[r] / 2; x <= cx + widths[r] / 2; ++x) p.put(x, r, 15);
  }
}

// How far a run got before a key ended it: the rows of the random strip and the strips (and,
// for DOTPX16B, the rows of its last strip) that were drawn.
struct Progress {
  int strip_rows = 340;      // rows of the random strip, from row 10
  int strips = 99;           // whole strips rebuilt
  int last_strip_rows = 0;   // rows of strip `strips + 1` rebuilt (DOTPX16B's row checks)
};

inline Plane dotpx16_screen(const Plane& picture, const TimeOfDay& clock, Progress progress = {}) {
  Plane s = picture;
  UnitSource random;
  random.seed(clock);
  circle_dot(s, 290);
  circle_dot(s, 350);
  for (int y = 10; y < 10 + progress.strip_rows; ++y) {
    for (int x = 0; x < 60; ++x) s.put(x, y, random.next() > 0.55f ? 0 : 15);
  }
  if (progress.strip_rows < 340) return s;
  for (int strip = 1; strip <= 10 && strip <= progress.strips; ++strip) {
    for (int y = 10; y <= 349; ++y) {
      for (int x = 60 * strip; x < 60 * strip + 60; ++x) s.put(x, y, s.get(x - 60 + s.get(x, y), y));
    }
  }
  return s;
}

inline Plane dotpx16b_screen(const Plane& picture, Progress progress = {}) {
  Plane s = picture;
  IntegerSource random;
  box_dot(s, 285);
  box_dot(s, 355);
  for (int y = 10; y <= 349; ++y) {
    for (int x = 0; x < 70; ++x) s.put(x, y, (random.next() & 1) != 0 ? 15 : 0);
  }
  for (int strip = 1; strip <= 8; ++strip) {
    int rows = strip <= progress.strips ? 340 : strip == progress.strips + 1 ? progress.last_strip_rows : 0;
    for (int y = 10; y < 10 + rows; ++y) {
      for (int x = 70 * strip; x < 70 * strip + 70; ++x) s.put(x, y, s.get(x - 70 + s.get(x, y), y));
    }
  }
  return s;
}

// The 256-colour program: heights from the 320 x 200 picture, the stereogram on a cleared
// 640 x 350 screen.
inline Plane dotpx256_screen(const Plane& picture, const TimeOfDay& clock, Progress progress = {}) {
  std::vector<int> map(321 * 201, 0);
  int lowest = 999;
  for (int y = 10; y <= 199; ++y) {
    for (int x = 30; x <= 319; ++x) {
      const int h = (picture.get(x, y) + 4) / 9;
      if (h != 0 && h < lowest) lowest = h;
      map[y * 321 + x] = h;
    }
  }
  for (int y = 10; y <= 199; ++y) {
    for (int x = 30; x <= 319; ++x) map[y * 321 + x] = std::max(0, map[y * 321 + x] - lowest);
  }
  // Halving rounds halves to even: 2k + 1 halves to the even one of k and k + 1.
  auto half = [](int v) { return (v % 4 == 1) ? v / 2 : (v % 4 == 3) ? v / 2 + 1 : v / 2; };
  Plane s(640, 350, 0);
  circle_dot(s, 290);
  circle_dot(s, 350);
  UnitSource random;
  random.seed(clock);
  for (int y = 10; y < 10 + progress.strip_rows; ++y) {
    for (int x = 0; x < 60; ++x) s.put(x, y, random.next() < 0.55f ? 15 : 0);
  }
  if (progress.strip_rows < 340) return s;
  for (int strip = 1; strip <= 10 && strip <= progress.strips; ++strip) {
    for (int y = 10; y <= 349; ++y) {
      for (int x = 60 * strip; x < 60 * strip + 60; ++x) {
        const int mc = half(x), mr = half(y);
        const int h = (mc < 320 && mr < 200) ? map[mr * 321 + mc] : 0;
        s.put(x, y, s.get(x - 60 + h, y));
      }
    }
  }
  return s;
}

}  // namespace dotpx::test
