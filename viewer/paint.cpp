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

void paint_picture(const Picture& picture, Adapter& adapter) {
  const ModeInfo& mode = mode_info(adapter.mode);
  const int colours = mode.colours;
  const int width = std::min<int>(picture.kept_width_px, mode.width_px);
  const int height = std::min<int>(picture.kept_height_px, mode.height_px);
  const bool keep_indexes = picture.indexed && picture.max_index < colours;

  std::fill(std::begin(adapter.palette), std::end(adapter.palette), Rgb{});
  if (keep_indexes) {
    std::copy_n(picture.palette.begin(), std::min<size_t>(picture.palette.size(), 256),
                adapter.palette);
  } else {
    for (int k = 0; k < colours; ++k) {
      const auto v = static_cast<uint8_t>((2 * k * 255 + (colours - 1)) / (2 * (colours - 1)));
      adapter.palette[k] = Rgb{v, v, v};
    }
  }

  if (keep_indexes) {
    for (int y = 0; y < height; ++y) {
      std::copy_n(picture.indexes.data() + static_cast<size_t>(y) * picture.kept_width_px, width,
                  adapter.pixels + static_cast<size_t>(y) * mode.width_px);
    }
    ++adapter.paint_serial;
    return;
  }
  // An index the picture's palette lacks shows as black, as it would on a card.
  auto colour_of = [&](uint8_t index) {
    return index < picture.palette.size() ? picture.palette[index] : Rgb{};
  };
  for (int y = 0; y < height; ++y) {
    uint8_t* out = adapter.pixels + static_cast<size_t>(y) * mode.width_px;
    for (int x = 0; x < width; ++x) {
      const size_t at = static_cast<size_t>(y) * picture.kept_width_px + x;
      out[x] = luminance_level(
          picture.indexed ? colour_of(picture.indexes[at]) : picture.colours[at], colours);
    }
  }
  ++adapter.paint_serial;
}

}  // namespace dotpx::viewer
