// SPDX-License-Identifier: GPL-2.0-or-later
#include "viewer/paint.h"

#include <algorithm>
#include <iterator>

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

void paint_picture(const Picture& picture, Adapter& adapter) {
  const ModeInfo& mode = mode_info(adapter.mode);
  const int colours = mode.colours;
  const int width = std::min<int>(picture.kept_width_px, mode.width_px);
  const int height = std::min<int>(picture.kept_height_px, mode.height_px);

  std::fill(std::begin(adapter.palette), std::end(adapter.palette), Rgb{});
  if (keeps_indexes(picture, colours)) {
    std::copy_n(picture.palette.begin(), std::min<size_t>(picture.palette.size(), 256),
                adapter.palette);
    for (int y = 0; y < height; ++y) {
      std::copy_n(picture.indexes.data() + static_cast<size_t>(y) * picture.kept_width_px, width,
                  adapter.pixels + static_cast<size_t>(y) * mode.width_px);
    }
  } else {
    for (int k = 0; k < colours; ++k) {
      const auto v = static_cast<uint8_t>((2 * k * 255 + (colours - 1)) / (2 * (colours - 1)));
      adapter.palette[k] = Rgb{v, v, v};
    }
    for (int y = 0; y < height; ++y) {
      uint8_t* out = adapter.pixels + static_cast<size_t>(y) * mode.width_px;
      for (int x = 0; x < width; ++x) {
        out[x] = mapped_level(picture, static_cast<size_t>(y) * picture.kept_width_px + x, colours);
      }
    }
  }
  ++adapter.paint_serial;
}

}  // namespace dotpx::viewer
