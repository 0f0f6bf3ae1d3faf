// SPDX-License-Identifier: GPL-2.0-or-later
#include "viewer/paint.h"

namespace dotpx::viewer {

uint8_t luminance_level(Rgb colour, int colours) {
  // Luma in thousandths is exact for 8-bit values, so the rounding is too.
  const long luma_milli = 299L * colour.r + 587L * colour.g + 114L * colour.b;
  const long top = colours - 1;
  return static_cast<uint8_t>((2 * luma_milli * top + 255000) / 510000);
}

bool keeps_indexes(const Picture& picture, int colours) {
  return picture.indexed && picture.max_index < colours;
}

uint8_t mapped_level(const Picture& picture, size_t at, int colours) {
  if (!picture.indexed) return luminance_level(picture.colours[at], colours);
  // An index the picture's palette lacks shows as black, as it would on a card.
  const uint8_t index = picture.indexes[at];
  return luminance_level(index < picture.palette.size() ? picture.palette[index] : Rgb{}, colours);
}

}  // namespace dotpx::viewer
