// SPDX-License-Identifier: GPL-2.0-or-later
// The formats the viewer reads itself, row by row into a RowSink: PCX, BMP and netpbm's PBM, PGM,
// PPM and PAM. Each reads from the file's current position (the start of the picture), checks
// the header's size against kMaxSidePx and against what the file can hold before it calls
// `begin`, and keeps no more than a row or two whatever the picture's size. Each returns false
// with `reason` set to words that follow "vpic: NAME: ".
#pragma once

#include <cstdio>
#include <string>

#include "viewer/row_sink.h"

namespace dotpx::viewer {

// ZSoft PCX: 1, 2, 4 or 8 bits a pixel in 1 to 4 planes, run-length coded; 24-bit as 3 planes.
bool decode_pcx(std::FILE* file, RowSink& sink, std::string& reason);
// BMP with a Windows or OS/2 header: 1 to 32 bits, RLE4, RLE8 and bit fields.
bool decode_bmp(std::FILE* file, RowSink& sink, std::string& reason);
// PBM, PGM, PPM (plain and raw) and PAM: the first image of the file.
bool decode_netpbm(std::FILE* file, RowSink& sink, std::string& reason);

}  // namespace dotpx::viewer
