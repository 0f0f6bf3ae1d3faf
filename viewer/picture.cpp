// SPDX-License-Identifier: GPL-2.0-or-later
#include "viewer/picture.h"

#include <algorithm>

namespace dotpx::viewer {

// Sizes only the buffer that matches the kind and leaves the other one, the palette and max_index
// as they were. Neither side may be negative, since the product becomes a size_t.
void Picture::start(int width, int height, bool is_indexed, Size screen) {
  width_px = width;
  height_px = height;
  // Each side is cut on its own: a 640 x 100 picture on a 320 x 200 screen keeps 320 x 100.
  kept_width_px = std::min(width, screen.width_px);
  kept_height_px = std::min(height, screen.height_px);
  indexed = is_indexed;
  const size_t kept = static_cast<size_t>(kept_width_px) * kept_height_px;
  if (indexed) {
    indexes.assign(kept, 0);
  } else {
    colours.assign(kept, Rgb{});
  }
}

std::string unreadable_picture(const std::string& detail) {
  return "not a picture vpic can read (" + detail + ")";
}

std::string too_large_picture(long width_px, long height_px) {
  return "the picture is " + std::to_string(width_px) + " x " + std::to_string(height_px) +
         " pixels, larger than vpic shows (at most " + std::to_string(kMaxSidePx) + " x " +
         std::to_string(kMaxSidePx) + ")";
}

bool sides_fit(long width_px, long height_px, std::string& reason) {
  // Tests the upper limit only, so zero and negative sides pass; 16384 itself still fits.
  if (width_px <= kMaxSidePx && height_px <= kMaxSidePx) return true;
  reason = too_large_picture(width_px, height_px);
  return false;
}

bool size_fits(long width_px, long height_px, std::string& reason) {
  // Must come before sides_fit, which would accept an empty picture.
  if (width_px <= 0 || height_px <= 0) {
    reason = unreadable_picture("the picture has no pixels");
    return false;
  }
  return sides_fit(width_px, height_px, reason);
}

}  // namespace dotpx::viewer
