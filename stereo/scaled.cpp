// SPDX-License-Identifier: GPL-2.0-or-later
#include "stereo/scaled.h"

#include <cmath>
#include <vector>

namespace dotpx::scaled {
namespace {

constexpr float kWhiteShare = 0.55f;
constexpr int16_t kFirstRow = 10;

void end_on_key(Platform& pc) {
  if (!pc.poll_key().empty()) pc.end_program(0);
}

}  // namespace

int16_t map_coordinate(int16_t v) {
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
    for (int16_t x = 0; x < strip_width; ++x) {
      const float r = pc.random_unit();
      plane.write_pixel(x, y, r < kWhiteShare ? white : black);
    }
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

  for (int16_t i = 1; i <= n; ++i) {
    end_on_key(pc);
    const auto base = static_cast<int16_t>(strip_width * i);
    for (int16_t y = kFirstRow; y <= screen.screen_height - 1; ++y) {
      const int16_t mr = map_coordinate(y);
      const PixelPlane plane = pc.pixel_plane();
      for (int16_t k = 0; k < strip_width; ++k) {
        const auto x = static_cast<int16_t>(base + k);
        const int16_t mc = map_column[x];
        const int16_t h = (mc < 320 && mr < 200) ? height_map(mc, mr) : 0;
        const int16_t c = plane.read_pixel(static_cast<int16_t>(x - strip_width + h), y);
        plane.write_pixel(x, y, c);
      }
    }
  }
}

}  // namespace dotpx::scaled
