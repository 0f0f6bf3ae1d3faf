// SPDX-License-Identifier: GPL-2.0-or-later
// Putting a decoded picture on the program's screen.
#pragma once

#include <cstddef>

#include "platform/adapter.h"
#include "viewer/picture.h"

namespace dotpx::viewer {

// Paints `picture` at the top-left corner of the adapter's graphics screen, cut at its edges;
// screen pixels beyond the picture stay as they are. An indexed picture whose indexes all fit
// the mode keeps them, and its palette becomes the adapter's (entries it lacks are black); any
// other picture is mapped by luminance onto the mode's colours with a grey palette. Bumps
// `paint_serial`. The adapter must be in a graphics mode.
void paint_picture(const Picture& picture, Adapter& adapter);

// Whether painting `picture` on a screen of `colours` colours keeps its own indexes: it is
// indexed and every index fits.
bool keeps_indexes(const Picture& picture, int colours);

// The level the kept pixel at `at` (row-major in the kept part) gets when the indexes are not
// kept: the luminance level of its colour (an index the palette lacks is black).
uint8_t mapped_level(const Picture& picture, size_t at, int colours);

// The grey level of `colour` among `colours` levels: round(luma x (colours - 1) / 255) with
// luma = 0.299 R + 0.587 G + 0.114 B, halves rounded up.
uint8_t luminance_level(Rgb colour, int colours);

}  // namespace dotpx::viewer
