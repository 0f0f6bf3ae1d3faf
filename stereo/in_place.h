// SPDX-License-Identifier: GPL-2.0-or-later
// The in-place stereogram renderer of the 16-colour programs.
//
// The screen is the only store. draw_dots puts the two alignment dots above the image,
// rand_strip fills the leftmost strip with random dots, and three_dee rebuilds every further
// strip from left to right: each pixel takes the colour of the pixel one strip width to its
// left, moved right by the picture's colour number (its height) at the pixel being rebuilt.
//
// The pass can work in place because of its order: the source column lies at least
// strip_width - 15 columns to the left, so it is already rebuilt (or is the random strip),
// while the pixel being rebuilt has not been written yet and still holds the picture's height.
#pragma once

#include <cstdint>

#include "platform/platform.h"

namespace dotpx::in_place {

enum class StripCountRule : uint8_t { ROUNDED, TRUNCATED };
enum class DotCentres : uint8_t { SINGLE_PRECISION, INTEGER };
enum class ColourRule : uint8_t { THRESHOLD, PARITY };
enum class KeyCheck : uint8_t { PER_ROW, PER_STRIP, NEVER };
enum class KeyAction : uint8_t { END_AT_ONCE, RESTORE_AND_EXIT };

struct render_settings {
  int16_t strip_width;
  int16_t first_row;
  int16_t last_row;
  StripCountRule strip_count_rule;
  int16_t dot_row;
  DotCentres dot_centres;
  DotShape dot_shape;
  int16_t dot_colour;
  ColourRule colour_rule;
  KeyCheck rand_strip_key_check;
  KeyCheck three_dee_key_check;
  KeyAction key_action;
};

inline constexpr render_settings DOTPX16 = {
    60, 10, 349, StripCountRule::ROUNDED, 4, DotCentres::SINGLE_PRECISION, DotShape::CIRCLE_FILL,
    16, ColourRule::THRESHOLD, KeyCheck::PER_ROW, KeyCheck::PER_STRIP, KeyAction::END_AT_ONCE};

inline constexpr render_settings DOTPX16B = {
    70, 10, 349, StripCountRule::TRUNCATED, 4, DotCentres::INTEGER, DotShape::BOX_ELLIPSE,
    15, ColourRule::PARITY, KeyCheck::NEVER, KeyCheck::PER_ROW, KeyAction::RESTORE_AND_EXIT};

// The two alignment dots, one strip width apart and symmetric about column 320.
void draw_dots(Platform& pc, const render_settings& s, float width);
// The random strip, columns 0 to width - 1 of rows first_row to last_row; one random draw a
// pixel, row by row.
void rand_strip(Platform& pc, const render_settings& s, int16_t width, int16_t black = 0,
                int16_t white = 15);
// The depth pass over strips 1 to n.
void three_dee(Platform& pc, const render_settings& s, int16_t width);

// How many strips three_dee rebuilds.
int16_t strips_to_rebuild(const render_settings& s, int16_t width);

}  // namespace dotpx::in_place
