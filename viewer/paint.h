// SPDX-License-Identifier: GPL-2.0-or-later
// Colour helpers over a raw picture (decode_picture's), for whoever compares pictures as the
// viewer sees them; the viewer itself paints through ScreenSink (screen_sink.h).
#pragma once

#include <cstddef>

#include "platform/adapter.h"
#include "viewer/picture.h"

namespace dotpx::viewer {

// Whether `picture` is indexed and every index fits a screen of `colours` colours.
bool keeps_indexes(const Picture& picture, int colours);

// The luminance level of the kept pixel at `at` (row-major in the kept part) among `colours`
// levels (an index the palette lacks is black).
uint8_t mapped_level(const Picture& picture, size_t at, int colours);

// The grey level of `colour` among `colours` levels: round(luma x (colours - 1) / 255) with
// luma = 0.299 R + 0.587 G + 0.114 B, halves rounded up.
uint8_t luminance_level(Rgb colour, int colours);

}  // namespace dotpx::viewer
