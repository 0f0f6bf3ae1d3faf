// SPDX-License-Identifier: GPL-2.0-or-later
// Reading the depth out of a random-dot stereogram of any maker: its own repeat distances, which
// of its pixels are linked, and where along each linked pair the depth lies.
//
// A maker links pairs of pixels on a row: the right one repeats the left one, `s` columns
// further on, s shorter for nearer points. Two things tell a link from chance. In a picture
// without loss, linked pixels are equal; with two colours, equality holds by chance for half the
// candidates, so each candidate is scored by how far it holds around the pixel (the run of
// columns on its row times the run of rows in its column, both capped), as for the programs'
// stereograms. In a lossy picture (JPEG) nothing is exactly equal: a candidate costs the sum of
// absolute differences over a small window, and a pixel whose best window is not clearly better
// than every unrelated candidate is ambiguous: it takes the depth of its clear neighbours.
//
// The repeat distances are found first on a sample of the rows over every distance from 8 pixels
// to half the width (at most 1024), then every row is scored over the distances found (and a
// margin). A chain of copies repeats at 2s as well as at s: the shortest distance wins a tie.
//
// Makers differ in where along a pair the depth lies: at the right pixel (the programs here,
// building each row from the left), at the left one (building from the right), or at the middle
// (where the eyes see it). Building from the left leaves every right pixel linked, while the
// middle leaves as many gaps in both views; so the rule is read from the pixels that no pair
// reaches, and each pair's depth is put where its rule says. A stereogram built from the right
// is read the same way, mirrored, when reading it from the left leaves many pixels unpaired.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "reveal/depth.h"

namespace dotpx::reveal {

// A stereogram's pixels, ready for comparing.
struct Dots {
  int width_px = 0;
  int height_px = 0;
  bool lossy = false;
  // Without loss: one value a pixel, equal for equal colours.
  std::vector<uint32_t> keys;
  // Lossy: `channels` samples a pixel (1 grey, 3 RGB).
  int channels = 1;
  std::vector<uint8_t> samples;
};

// What the user told of the stereogram: the longest repeat (the strip) and how much shorter the
// nearest one is. 0: not told. The search reaches a strip beyond where it looks by itself.
struct Hints {
  int strip_px = 0;
  int max_height = 0;
};

// Where the depth of a pair lies, from the right pixel of the pair.
enum class Placement : uint8_t { RIGHT, MIDDLE, LEFT };

struct Found {
  int shortest_px = 0;  // the nearest repeat
  int longest_px = 0;   // the farthest repeat
  int levels = 0;       // how many repeat distances in between really occur
  Placement placement = Placement::RIGHT;
  // Both width x height, in the depth's own places. level: longest - repeat (0 far); where no
  // pair lies it is filled from the farther neighbour on its row, 0 at the left edge.
  Grid<uint8_t> level;
  Grid<uint8_t> linked;  // 1 where a clear pair puts its depth
  long linked_pixels = 0;
  double linked_share() const {
    const long all = static_cast<long>(level.width_px) * level.height_px;
    return all == 0 ? 0.0 : static_cast<double>(linked_pixels) / all;
  }
  int depth_range() const { return longest_px - shortest_px; }
};

// Called now and then with the share of the work done (0 to 1).
using Progress = std::function<void(double)>;

// Decodes `dots`; `threads` 0 uses the machine's cores. A picture with no repeat at all gives
// linked_pixels 0.
Found decode_any(const Dots& dots, const Hints& hints, int threads = 0,
                 const Progress& progress = {});

// "repeat 45 to 60 pixels, 16 levels"
std::string describe(const Found& found);

// The agreement of recovered levels with a depth map's levels over the linked pixels, after the
// best monotone mapping of the first onto the second (rising or falling, whichever agrees more).
struct LevelRow {
  long pixels = 0;
  int map_level = 0;  // the level it is mapped to
  long agree = 0;
};
struct Agreement {
  long pixels = 0;
  long agree = 0;
  bool rising = true;  // nearer recovered levels map to higher map levels
  std::vector<LevelRow> by_level;  // one for each recovered level
  double share() const { return pixels == 0 ? 0.0 : static_cast<double>(agree) / pixels; }
};
Agreement agree_with_map(const Found& found, const Grid<uint8_t>& map_levels);

}  // namespace dotpx::reveal
