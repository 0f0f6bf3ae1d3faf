// SPDX-License-Identifier: GPL-2.0-or-later
#include "stereo/in_place.h"

#include <algorithm>
#include <cmath>

namespace dotpx::in_place {
namespace {

// Single precision nearest to 0.55: 0.550000011920929.
constexpr float kWhiteShare = 0.55f;

// The largest byte of [from, to): a loop the compiler turns into vector instructions.
uint8_t largest(const uint8_t* from, const uint8_t* to) {
  uint8_t m = 0;
  for (const uint8_t* p = from; p < to; ++p) m = std::max(m, *p);
  return m;
}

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
    // The row's draws go first into a local line, which nothing else can reach, so that the
    // random source's state stays in registers; then onto the screen, as write_pixel puts
    // them: reduced to the mode, and only the columns on the screen. Every pixel draws once,
    // on the screen or not, in the same order.
    uint8_t line[kMaxWidthPx];
    uint8_t* const row = screen.row(y);
    const int on_screen = row == nullptr ? 0 : std::clamp<int>(width, 0, screen.width());
    for (int16_t x = 0; x < width; ++x) {
      int16_t colour;
      if (colour_rule == ColourRule::THRESHOLD) {
        colour = pc.random_unit() > kWhiteShare ? black : white;
      } else {
        colour = (pc.random_int() & 1) != 0 ? white : black;
      }
      if (x < on_screen) line[x] = screen.reduce(colour);
    }
    std::copy_n(line, on_screen, row);
  }
}

int16_t strips_to_rebuild(const render_settings& s, int16_t width) {
  if (s.strip_count_rule == StripCountRule::ROUNDED) {
    // rint rounds as nearbyint does in the one rounding mode the programs run in (to nearest,
    // halves to even), and the compiler does it inline: the programs need no libm.
    return static_cast<int16_t>(std::rint(640.0f / static_cast<float>(width) - 1.0f));
  }
  // Strips 1, 2, ... while strip < 640 / width.
  return static_cast<int16_t>(640 / width - 1);
}

void three_dee(Platform& pc, const render_settings& s, int16_t width) {
  const int16_t last_strip = strips_to_rebuild(s, width);
  // Read once: for all the compiler knows, a byte written to the screen lands in `s`.
  const int16_t first_row = s.first_row;
  const int16_t last_row = s.last_row;
  const KeyCheck key_check = s.three_dee_key_check;
  // Per screen row, whether all its bytes are at most the mode's highest index and less than
  // the strip width (as the program's screen always is). Then every source lies on the row,
  // left of its pixel, and holds a colour the mode can show, in every strip: the pass itself
  // writes only such colours, and nothing else writes to the screen while it runs (a key check
  // reads the keyboard; a key that changes the mode ends the program). The bounds check and
  // the reduction then change nothing, and the plain loop does what the pixel steps do.
  bool plain_row[kMaxHeightPx] = {};
  {
    const PixelPlane screen = pc.pixel_plane();
    const uint8_t top = std::min<int>(screen.reduce(255), width - 1);
    for (int y = std::max<int>(first_row, 0); y <= last_row && y < kMaxHeightPx; ++y) {
      const uint8_t* const row = screen.row(static_cast<int16_t>(y));
      plain_row[y] = row != nullptr && width > 0 && largest(row, row + screen.width()) <= top;
    }
  }
  for (int16_t strip = 1; strip <= last_strip; ++strip) {
    if (key_check == KeyCheck::PER_STRIP) check_keys(pc, s);
    const auto xrow = static_cast<int16_t>(width * strip);
    for (int16_t y = first_row; y <= last_row; ++y) {
      if (key_check == KeyCheck::PER_ROW) check_keys(pc, s);
      const PixelPlane screen = pc.pixel_plane();
      // The pixel steps of a row (thispix = read_pixel(thisx, y); thispix =
      // read_pixel(thisx - width + thispix, y); write_pixel(thisx, y, thispix)) done on the row
      // itself, left to right, so that a read sees every write before it as the steps do. Off
      // the screen, or in a text mode, every read gives -1 and every write lands outside:
      // nothing changes. Columns from the screen's width on read -1, and their writes land
      // outside too, so the row ends there.
      uint8_t* const row = screen.row(y);
      if (row == nullptr) continue;
      const int screen_width = screen.width();
      const int begin = std::max<int>(xrow, 0);
      const int end = std::min(xrow + width, screen_width);
      if (plain_row[y] && begin >= width) {
        const uint8_t* const stop = row + end;
        for (uint8_t* p = row + begin; p < stop; ++p) *p = *(p - width + *p);
        continue;
      }
      for (int thisx = begin; thisx < end; ++thisx) {
        const auto source = static_cast<int16_t>(thisx - width + row[thisx]);
        const int16_t thispix = static_cast<uint16_t>(source) < screen_width ? row[source] : -1;
        row[thisx] = screen.reduce(thispix);
      }
    }
  }
}

}  // namespace dotpx::in_place
