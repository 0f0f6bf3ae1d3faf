// SPDX-License-Identifier: GPL-2.0-or-later
// The decoders behind decode_picture, one per way of reading. Each returns false with `reason`
// set, and keeps only what picture.h says a decoder keeps.
#pragma once

#include <cstdio>
#include <string>

#include "viewer/picture.h"

namespace dotpx::viewer {

bool decode_png(std::FILE* file, Size screen, Picture& picture, std::string& reason);
bool decode_gif(std::FILE* file, Size screen, Picture& picture, std::string& reason);
// PCX, BMP, TGA and whatever else the installed SDL2_image reads.
bool decode_with_sdl_image(const std::string& path, Size screen, Picture& picture,
                           std::string& reason);

}  // namespace dotpx::viewer
