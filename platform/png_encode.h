// SPDX-License-Identifier: GPL-2.0-or-later
// The screen as PNG bytes: an indexed picture with the adapter's palette, compressed in one
// call by libdeflate. Sixteen colours take four bits a pixel, 256 colours eight.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <functional>
#include <vector>

#include "platform/adapter.h"

namespace dotpx {

// The graphics screen of `adapter` (not a text mode) as a complete PNG file: signature, IHDR,
// PLTE with the mode's colours, one IDAT, IEND. A 16-colour plane is written with four bits a
// pixel unless it holds a larger index (which only another process could have put there): then
// eight, so that every index reads back exactly. Empty when the compressor cannot be had.
// `info` is the mode the caller keeps on its own side, not the record's. `shape` repeats each
// column `column_repeat` times and gives `height_px` rows (0: the plane's own), row y showing
// plane row y * plane height / height_px, so that every plane row shows whole.
struct PngShape {
  int column_repeat = 1;
  int height_px = 0;
};
// `read_done`, when given, is called once the screen has been read (before it is compressed),
// and only if the PNG is then made.
std::vector<uint8_t> encode_screen_png(const Adapter& adapter, const ModeInfo& info,
                                       PngShape shape = {},
                                       const std::function<void()>& read_done = nullptr);

// Writes encode_screen_png(adapter, info, shape) to `file`. Returns false with `error` set (the
// reason, as strerror gives it) when the file cannot take it.
bool write_screen_png(std::FILE* file, const Adapter& adapter, const ModeInfo& info,
                      PngShape shape, std::string& error);

// Writes a PNG made before (encode_screen_png) to `file`, with the same failures.
bool write_png_bytes(std::FILE* file, const std::vector<uint8_t>& png, std::string& error);

}  // namespace dotpx
