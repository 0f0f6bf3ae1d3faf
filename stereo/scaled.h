// SPDX-License-Identifier: GPL-2.0-or-later
// The scaled stereogram renderer of the 256-colour program: the stereogram is drawn on the
// 640 x 350 screen with the heights of a 320 x 200 height map, which the depth pass reads at
// half the screen coordinates, so the picture is enlarged by two.
//
// Halving rounds halves to the even neighbour, so the enlargement is uneven: away from the
// ends an even map column feeds three screen columns and an odd one feeds one (and likewise
// for rows). That is how the picture has always been enlarged, and it is kept.
#pragma once

#include <cstdint>

#include "platform/platform.h"
#include "stereo/height_map.h"

namespace dotpx::scaled {

// The program-wide screen settings the routines read.
struct ScreenSettings {
  int16_t screen_width = 640;
  int16_t screen_height = 350;
};

void draw_dots(Platform& pc, const ScreenSettings& screen, int16_t strip_width);
void rand_strip(Platform& pc, const ScreenSettings& screen, int16_t strip_width, int16_t black,
                int16_t white);
void three_dee(Platform& pc, const ScreenSettings& screen, const HeightMap& height_map,
               int16_t strip_width);

// The map cell that screen coordinate `v` reads: v / 2.0 rounded, halves to even.
int16_t map_coordinate(int16_t v);

}  // namespace dotpx::scaled
