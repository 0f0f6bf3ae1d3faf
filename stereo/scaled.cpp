// SPDX-License-Identifier: GPL-2.0-or-later
#include "stereo/scaled.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace dotpx::scaled {
namespace {

constexpr float kWhiteShare = 0.55f;
constexpr int16_t kFirstRow = 10;

// The largest byte of [from, to): a loop the compiler turns into vector instructions.
uint8_t largest(const uint8_t* from, const uint8_t* to) {
  uint8_t m = 0;
  for (const uint8_t* p = from; p < to; ++p) m = std::max(m, *p);
  return m;
}

void end_on_key(Platform& pc) {
  if (!pc.poll_key().empty()) pc.end_program(0);
}

}  // namespace

int16_t map_coordinate(int16_t v) {
  // rint rounds as nearbyint does in the one rounding mode the programs run in (to nearest,
  // halves to even), and the compiler does it inline: the programs need no libm.
  return static_cast<int16_t>(std::rint(static_cast<double>(v) / 2.0));
}

void draw_dots(Platform& pc, const ScreenSettings& screen, int16_t strip_width) {
  const float cx = static_cast<float>(screen.screen_width / 2.0 - strip_width / 2.0);
  pc.fill_dot(cx, 4.0f, 4.0f, 15, DotShape::CIRCLE_FILL);
  pc.fill_dot(static_cast<float>(strip_width) + cx, 4.0f, 4.0f, 15, DotShape::CIRCLE_FILL);
}

void rand_strip(Platform& pc, const ScreenSettings& screen, int16_t strip_width, int16_t black,
                int16_t white) {
  for (int16_t y = kFirstRow; y <= screen.screen_height - 1; ++y) {
    end_on_key(pc);
    const PixelPlane plane = pc.pixel_plane();
    // The row's draws go first into a local line, which nothing else can reach, so that the
    // random source's state stays in registers; then onto the screen as write_pixel puts them.
    // Every pixel draws once, on the screen or not, in the same order.
    uint8_t line[kMaxWidthPx];
    uint8_t* const row = plane.row(y);
    const int on_screen = row == nullptr ? 0 : std::clamp<int>(strip_width, 0, plane.width());
    for (int16_t x = 0; x < strip_width; ++x) {
      const float r = pc.random_unit();
      if (x < on_screen) line[x] = plane.reduce(r < kWhiteShare ? white : black);
    }
    std::copy_n(line, on_screen, row);
  }
}

void three_dee(Platform& pc, const ScreenSettings& screen, const HeightMap& height_map,
               int16_t strip_width) {
  const auto n = static_cast<int16_t>(std::rint(
      static_cast<double>(screen.screen_width) / strip_width - 1.0));
  // The halved columns, worked out once: the same rounding for every row.
  const int last_x = strip_width * (n + 1) - 1;
  std::vector<int16_t> map_column(static_cast<size_t>(last_x + 1));
  for (int x = 0; x <= last_x; ++x) map_column[x] = map_coordinate(static_cast<int16_t>(x));

  // Screen columns from `inside_end` on read map columns beyond the map's last (319): height 0.
  int inside_end = 0;
  while (inside_end <= last_x && map_column[inside_end] < 320) ++inside_end;
  const int16_t* const columns = map_column.data();
  // Whether every height the pass can read lies from 0 to strip_width - 1 (the capture's
  // heights are 0 to 28): then every source lies left of its pixel, at most a strip width away.
  bool heights_in_strip = true;
  for (int16_t y = kFirstRow; y <= screen.screen_height - 1 && heights_in_strip; ++y) {
    const int16_t mr = map_coordinate(y);
    if (mr >= 200 || (y > kFirstRow && mr == map_coordinate(static_cast<int16_t>(y - 1)))) continue;
    const int16_t* const heights = height_map.row_cells(mr);
    int16_t low = 0, high = 0;
    for (int c = 0; c < 320; ++c) {
      low = std::min(low, heights[c]);
      high = std::max(high, heights[c]);
    }
    heights_in_strip = low >= 0 && high < strip_width;
  }

  // Per screen row, whether its bytes were all colours the mode can show when the pass first
  // came to it. With the heights in the strip too, every source lies left of its pixel, at most
  // a strip width away, and holds such a colour in every strip (the pass writes only those,
  // and nothing else writes to the screen while it runs): the bounds check and the reduction
  // change nothing, and the plain loop does the same as the pixel steps.
  enum : uint8_t { UNSEEN, PLAIN, CHECKED };
  uint8_t row_kind[kMaxHeightPx] = {};
  for (int16_t i = 1; i <= n; ++i) {
    end_on_key(pc);
    const auto base = static_cast<int16_t>(strip_width * i);
    for (int16_t y = kFirstRow; y <= screen.screen_height - 1; ++y) {
      const int16_t mr = map_coordinate(y);
      const PixelPlane plane = pc.pixel_plane();
      // The pixel steps (h = the height at the halved coordinates, 0 beyond the map;
      // c = read_pixel(x - strip_width + h, y); write_pixel(x, y, c)) done on the row itself,
      // left to right, so that a read sees every write before it. Off the screen every read
      // gives -1 and every write lands outside: nothing changes. Columns from the screen's
      // width on are written outside, so the row ends there; a source outside the row reads -1.
      uint8_t* const row = plane.row(y);
      if (row == nullptr) continue;
      const int width = plane.width();
      const int begin = std::max<int>(base, 0);
      const int end = std::min(base + strip_width, width);
      if (begin >= end) continue;
      const int inside = mr < 200 ? std::min(end, inside_end) : begin;
      const int16_t* const heights = mr < 200 ? height_map.row_cells(mr) : nullptr;
      uint8_t& kind = row_kind[y];
      if (kind == UNSEEN) {
        kind = heights_in_strip && largest(row, row + width) <= plane.reduce(255) ? PLAIN : CHECKED;
      }
      if (kind == PLAIN && begin >= strip_width) {
        int x = begin;
        for (; x < inside; ++x) row[x] = row[x - strip_width + heights[columns[x]]];
        for (; x < end; ++x) row[x] = row[x - strip_width];
        continue;
      }
      const auto step = [row, width, strip_width, plane](int x, int16_t h) {
        const auto source = static_cast<int16_t>(x - strip_width + h);
        const int16_t c = static_cast<uint16_t>(source) < width ? row[source] : -1;
        row[x] = plane.reduce(c);
      };
      int x = begin;
      for (; x < inside; ++x) step(x, heights[columns[x]]);
      for (; x < end; ++x) step(x, 0);
    }
  }
}

}  // namespace dotpx::scaled
