// SPDX-License-Identifier: GPL-2.0-or-later
#include "bench/bench_support.h"

#include <cmath>
#include <cstdio>
#include <string>

#include "platform/snapshot.h"

namespace dotpx::bench {

// Builds the shared fixtures of the benchmarks: a platform drawing into memory, a picture that is
// there even without its sample file, one static plane, and the per-pixel counters.
BenchScreen::BenchScreen(Mode mode, Form form) : adapter(std::make_unique<Adapter>()) {
  reset_to_mode(*adapter, AdapterMode::TEXT_80x25);
  PlatformSetup setup;
  // A plain pointer: `adapter` is declared before `pc`, so it is destroyed after it.
  setup.adapter = adapter.get();
  setup.form = form;
  pc = std::make_unique<Platform>(std::move(setup));
  pc->set_mode(mode);
}

std::vector<uint8_t> sample_indexes(const char* name, int width, int height, int levels) {
  const std::string path = std::string(DOTPX_SOURCE_DIR) + "/samples/" + name;
  std::string error;
  if (auto image = read_snapshot(path, error);
      image && image->width == width && image->height == height) {
    return image->indexes;
  }
  std::fprintf(stderr, "dotpx_bench: %s unusable (%s); using a made-up picture\n", path.c_str(),
               error.c_str());
  std::vector<uint8_t> indexes(static_cast<size_t>(width) * height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // A dome, flattened by 1.3: at 640 x 350 its centre is (256, 175) and it reaches 140 pixels
      // sideways. With 16 levels, 84 pixels right of centre gives r = 0.6 and height 12.
      const double r = std::hypot(x - width * 0.4, (y - height * 0.5) * 1.3) / (height * 0.4);
      const int level = r < 1 ? static_cast<int>(std::lround((levels - 1) * std::sqrt(1 - r * r))) : 0;
      const bool block = x > width * 3 / 4 && x < width * 7 / 8 && y > height / 4;
      indexes[static_cast<size_t>(y) * width + x] = static_cast<uint8_t>(block ? levels / 2 : level);
    }
  }
  return indexes;
}

namespace {
// Keeps its bytes from one benchmark to the next.
PlainPlane the_plain_plane;
}  // namespace

PlainPlane& plain_plane() { return the_plain_plane; }

void count_pixel_steps(benchmark::State& state, double steps_per_iteration) {
  // The inverted rate is seconds per step: 1000 steps in a 2 us iteration show as 2 ns.
  state.counters["ns/px"] = benchmark::Counter(
      steps_per_iteration, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * steps_per_iteration));
}

}  // namespace dotpx::bench
