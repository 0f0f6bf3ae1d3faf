// SPDX-License-Identifier: GPL-2.0-or-later
// reveal's files: stereograms and pictures are read the way the viewer reads them (its decoders,
// and its rules for putting a picture into a mode's colours), results are written with libpng.
//
// Each function returns false with `reason` set to words that follow "reveal: NAME: ".
#pragma once

#include <string>

#include "platform/adapter.h"
#include "reveal/depth.h"

namespace dotpx::reveal {

// Pictures of any other maker are read up to this size.
inline constexpr int kMaxAnySidePx = 4096;

// Reads a stereogram of `layout`'s size as dots: 0 for the darker of its two colours, 1 for the
// brighter. Refuses a file that is not a picture, has the wrong size, or has more than two
// colours in the random strip and the rebuilt region.
bool load_stereogram(const std::string& path, const Layout& layout, Grid<uint8_t>& dots,
                     std::string& reason);

// Reads the picture a stereogram of `width` x `height` was made from, as the colour levels the
// viewer puts on the screen (its rule and its fit, see viewer/screen_sink.h): for one of our
// programs the whole screen of its mode, a picture of any size fitted onto it; for any other
// maker a picture of the stereogram's size read into layout.picture_colours levels, any other
// size refused.
bool load_picture_levels(const std::string& path, const Layout& layout, int width_px, int height_px,
                         Grid<uint8_t>& levels, std::string& reason);

bool write_grey_png(const std::string& path, const Grid<uint8_t>& grey, std::string& reason);
bool write_rgb_png(const std::string& path, const Grid<Rgb>& colours, std::string& reason);

}  // namespace dotpx::reveal
