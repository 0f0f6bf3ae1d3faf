// Putting a decoded picture on the program's screen.
#pragma once

#include "platform/adapter.h"
#include "viewer/picture.h"

namespace dotpx::viewer {

// Paints `picture` at the top-left corner of the adapter's graphics screen, cut at its edges;
// screen pixels beyond the picture stay as they are. An indexed picture whose indexes all fit
// the mode keeps them, and its palette becomes the adapter's (entries it lacks are black); any
// other picture is mapped by luminance onto the mode's colours with a grey palette. Bumps
// `paint_serial`. The adapter must be in a graphics mode.
void paint_picture(const Picture& picture, Adapter& adapter);

// The grey level of `colour` among `colours` levels: round(luma x (colours - 1) / 255) with
// luma = 0.299 R + 0.587 G + 0.114 B, halves rounded up.
uint8_t luminance_level(Rgb colour, int colours);

}  // namespace dotpx::viewer
