// SPDX-License-Identifier: GPL-2.0-or-later
// Reading a picture file completely into memory, so that nothing is painted from a bad file.
#pragma once

#include <string>

#include "viewer/picture.h"

namespace dotpx::viewer {

// Decodes the file at `path` for a screen of `screen`. The format is told by the content: PNG
// and GIF are read here, anything else by SDL2_image loaded at run time. Returns false with
// `reason` set to words that follow "vpic: NAME: ".
bool decode_picture(const std::string& path, Size screen, Picture& picture, std::string& reason);

}  // namespace dotpx::viewer
