// SPDX-License-Identifier: GPL-2.0-or-later
#include "stereo/in_place.h"

#include <cmath>

namespace dotpx::in_place {
namespace {

// Single precision nearest to 0.55: 0.550000011920929.
constexpr float kWhiteShare = 0.55f;

void check_keys(Platform& pc, const render_settings& s) {
  if (pc.poll_key().empty()) return;
  if (s.key_action == KeyAction::RESTORE_AND_EXIT) pc.set_mode(Mode::STARTUP_MODE);
  // The shared form's poll took the key already; DOTPX16B's left it waiting.
  pc.end_program(0);
}

}  // namespace

void draw_dots(Platform& pc, const render_settings& s, float width) {
  if (s.dot_centres == DotCentres::SINGLE_PRECISION) {
    const float left = 320.0f - width / 2.0f;
    pc.fill_dot(left, s.dot_row, 4.0f, s.dot_colour, s.dot_shape);
    pc.fill_dot(left + width, s.dot_row, 4.0f, s.dot_colour, s.dot_shape);
  } else {
    const auto w = static_cast<int16_t>(width);
    const auto left = static_cast<int16_t>(320 - w / 2);
    pc.fill_dot(left, s.dot_row, 4, s.dot_colour, s.dot_shape);
    pc.fill_dot(static_cast<int16_t>(left + w), s.dot_row, 4, s.dot_colour, s.dot_shape);
  }
}

void rand_strip(Platform& pc, const render_settings& s, int16_t width, int16_t black,
                int16_t white) {
  for (int16_t y = s.first_row; y <= s.last_row; ++y) {
    if (s.rand_strip_key_check == KeyCheck::PER_ROW) check_keys(pc, s);
    const PixelPlane screen = pc.pixel_plane();
    // Read once a row: for all the compiler knows, a byte written to the screen lands in `s`.
    const ColourRule colour_rule = s.colour_rule;
    for (int16_t x = 0; x < width; ++x) {
      int16_t colour;
      if (colour_rule == ColourRule::THRESHOLD) {
        colour = pc.random_unit() > kWhiteShare ? black : white;
      } else {
        colour = (pc.random_int() & 1) != 0 ? white : black;
      }
      screen.write_pixel(x, y, colour);
    }
  }
}

int16_t strips_to_rebuild(const render_settings& s, int16_t width) {
  if (s.strip_count_rule == StripCountRule::ROUNDED) {
    return static_cast<int16_t>(std::rint(640.0f / static_cast<float>(width) - 1.0f));
  }
  // Strips 1, 2, ... while strip < 640 / width.
  return static_cast<int16_t>(640 / width - 1);
}

void three_dee(Platform& pc, const render_settings& s, int16_t width) {
  const int16_t last_strip = strips_to_rebuild(s, width);
  for (int16_t strip = 1; strip <= last_strip; ++strip) {
    if (s.three_dee_key_check == KeyCheck::PER_STRIP) check_keys(pc, s);
    const auto xrow = static_cast<int16_t>(width * strip);
    for (int16_t y = s.first_row; y <= s.last_row; ++y) {
      if (s.three_dee_key_check == KeyCheck::PER_ROW) check_keys(pc, s);
      const PixelPlane screen = pc.pixel_plane();
      for (int16_t x = 0; x < width; ++x) {
        const auto thisx = static_cast<int16_t>(xrow + x);
        int16_t thispix = screen.read_pixel(thisx, y);
        thispix = screen.read_pixel(static_cast<int16_t>(thisx - width + thispix), y);
        screen.write_pixel(thisx, y, thispix);
      }
    }
  }
}

}  // namespace dotpx::in_place
