// SPDX-License-Identifier: GPL-2.0-or-later
// What a decoder hands on: the picture's size and kind once, then its rows.
//
// A decoder knows its file format and nothing else: not the screen's size, not how a picture is
// fitted to it, not which colours it keeps. It reads the header, checks the size against
// kMaxSidePx and against what the file can hold, calls `begin`, and then hands over every row
// exactly once, converted to one of three kinds. The sink decides everything else. So a new
// format is one decoder and nothing else changes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/adapter.h"

namespace dotpx::viewer {

enum class RowKind {
  // Colour numbers into `palette` (which may hold fewer entries than the indexes reach).
  INDEXED,
  // Grey values 0..255, black 0: a picture without colour (grey of any bit depth scaled to 8
  // bits, PGM, PBM with 1 black). A palette picture is handed over as INDEXED even when all its
  // entries are grey; the sink tells that from the palette.
  GREY,
  // True colour, 8 bits a channel.
  RGB,
};

struct RowFormat {
  int width_px = 0;
  int height_px = 0;
  RowKind kind = RowKind::RGB;
  std::vector<Rgb> palette;  // INDEXED only
};

class RowSink {
 public:
  virtual ~RowSink() = default;
  // Called once before any row, with a size already checked against kMaxSidePx. Returns false
  // with `reason` set when the sink refuses the picture; the decoder then stops and fails.
  virtual bool begin(const RowFormat& format, std::string& reason) = 0;
  // Row `y` (0 is the top) of `width_px` values of the kind `begin` named. Rows may come in any
  // order (a BMP is stored bottom-up) but each comes once. The pointer is valid for the call.
  virtual void indexed_row(int y, const uint8_t* indexes) = 0;
  virtual void grey_row(int y, const uint8_t* greys) = 0;
  virtual void rgb_row(int y, const Rgb* colours) = 0;
};

}  // namespace dotpx::viewer
