// SPDX-License-Identifier: GPL-2.0-or-later
// What the benchmarks share: a platform on an in-memory adapter (no display, no runner, no
// terminal, no snapshots), the bundled pictures, and the plain plane the floors run on.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/platform.h"

namespace dotpx::bench {

// A platform on its own adapter, put into `mode` as a program puts it.
struct BenchScreen {
  explicit BenchScreen(Mode mode, Form form = Form::SHARED);
  std::unique_ptr<Adapter> adapter;
  std::unique_ptr<Platform> pc;
};

// The colour indexes of a bundled sample (samples/NAME), `width` x `height`. When the file
// cannot be read, a stand-in of flat and rounded shapes with `levels` heights is made instead,
// with one line on standard error.
std::vector<uint8_t> sample_indexes(const char* name, int width, int height, int levels);

// The plain plane of the floors: 640 x 350 bytes with the edge behaviour of the pixel
// operations (-1 outside, writes clipped, colours reduced to 16), and nothing else.
struct PlainPlane {
  static constexpr int kWidth = 640;
  static constexpr int kHeight = 350;
  uint8_t px[kWidth * kHeight] = {};

  int16_t read(int16_t x, int16_t y) const {
    if (static_cast<uint16_t>(x) >= kWidth || static_cast<uint16_t>(y) >= kHeight) return -1;
    return px[y * kWidth + x];
  }
  void write(int16_t x, int16_t y, int16_t colour) {
    if (static_cast<uint16_t>(x) >= kWidth || static_cast<uint16_t>(y) >= kHeight) return;
    const auto low = static_cast<uint8_t>(colour & 0xFF);
    px[y * kWidth + x] = low > 15 ? 15 : low;
  }
};

// The one plain plane, in static storage: its address is known where it is used, so the
// compiler need not fear that a byte written to it changes anything else.
PlainPlane& plain_plane();

// Reports the time of one pixel step ("ns/px", printed as e.g. "1.2ns") beside the time of an
// iteration, and the steps as items per second.
void count_pixel_steps(benchmark::State& state, double steps_per_iteration);

}  // namespace dotpx::bench
