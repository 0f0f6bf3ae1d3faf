// SPDX-License-Identifier: GPL-2.0-or-later
// Where reveal's pictures go: a file or standard output ("-"), as PNG or as netpbm (PGM for the
// depth, PPM for the anaglyph). Files as PNG are written by files.h.
//
// Each function returns false with `reason` set to words that follow "reveal: NAME: ".
#pragma once

#include <string>

#include "platform/adapter.h"
#include "reveal/depth.h"

namespace dotpx::reveal {

enum class PictureFormat { PNG, NETPBM };

// "standard output" for "-", else the name.
std::string output_name(const std::string& path);

bool write_grey(const std::string& path, const Grid<uint8_t>& grey, PictureFormat format,
                std::string& reason);
bool write_rgb(const std::string& path, const Grid<Rgb>& colours, PictureFormat format,
               std::string& reason);

}  // namespace dotpx::reveal
