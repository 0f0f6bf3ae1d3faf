// SPDX-License-Identifier: GPL-2.0-or-later
// The renderers on an in-memory adapter: the random strip and the depth pass of both in-place
// columns, the scaled depth pass, and the height-map capture. Each stands beside a floor: the
// same work as a plain loop over plain arrays, with no bounds check, no clamp and no keyboard
// check, written for the one picture it runs on (every index read is a height 0 to 15, every
// source column lies on the screen). A depth pass and its floor must leave the same screen;
// the benchmark stops with an error when they do not.
//
// A depth pass rebuilds the screen it reads, so every run starts from the same prepared screen:
// the bundled picture, the alignment dots and the random strip, as the program leaves it before
// three_dee. The refill is outside the timing.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "bench/bench_support.h"
#include "stereo/height_map.h"
#include "stereo/in_place.h"
#include "stereo/scaled.h"

namespace dotpx::bench {
namespace {

constexpr size_t kPlane = 640 * 350;

const in_place::render_settings& column(const benchmark::State& state) {
  return state.range(0) == 0 ? in_place::DOTPX16 : in_place::DOTPX16B;
}
Form form_of(const in_place::render_settings& s) {
  return &s == &in_place::DOTPX16 ? Form::SHARED : Form::DOTPX16B;
}
const char* name_of(const in_place::render_settings& s) {
  return &s == &in_place::DOTPX16 ? "DOTPX16" : "DOTPX16B";
}
int rows_of(const in_place::render_settings& s) { return s.last_row - s.first_row + 1; }

// The screen as the 16-colour program has it just before three_dee.
std::vector<uint8_t> prepared_in_place_screen(const in_place::render_settings& s) {
  BenchScreen screen(Mode::EGA_640x350x16, form_of(s));
  const std::vector<uint8_t> picture = sample_indexes("shapes16.png", 640, 350, 16);
  std::memcpy(screen.adapter->pixels, picture.data(), kPlane);
  in_place::draw_dots(*screen.pc, s, s.strip_width);
  in_place::rand_strip(*screen.pc, s, s.strip_width);
  return {screen.adapter->pixels, screen.adapter->pixels + kPlane};
}

void BM_rand_strip(benchmark::State& state) {
  const in_place::render_settings& s = column(state);
  BenchScreen screen(Mode::EGA_640x350x16, form_of(s));
  for (auto _ : state) {
    in_place::rand_strip(*screen.pc, s, s.strip_width);
    benchmark::ClobberMemory();
  }
  count_pixel_steps(state, s.strip_width * rows_of(s));
  state.SetLabel(name_of(s));
}
BENCHMARK(BM_rand_strip)->Arg(0)->Arg(1);

void BM_rand_strip_floor(benchmark::State& state) {
  const in_place::render_settings& s = column(state);
  PlainPlane* const plane = &plain_plane();
  UnitSource unit;
  IntegerSource integer;
  const int16_t black = 0, white = 15;
  for (auto _ : state) {
    for (int16_t y = s.first_row; y <= s.last_row; ++y) {
      for (int16_t x = 0; x < s.strip_width; ++x) {
        int16_t colour;
        if (s.colour_rule == in_place::ColourRule::THRESHOLD) {
          colour = unit.next() > 0.55f ? black : white;
        } else {
          colour = (integer.next() & 1) != 0 ? white : black;
        }
        plane->px[y * PlainPlane::kWidth + x] = static_cast<uint8_t>(colour);
      }
    }
    benchmark::DoNotOptimize(plane->px);
    benchmark::ClobberMemory();
  }
  count_pixel_steps(state, s.strip_width * rows_of(s));
  state.SetLabel(name_of(s));
}
BENCHMARK(BM_rand_strip_floor)->Arg(0)->Arg(1);

// The floor of the in-place depth pass: each strip's rows rebuilt on the plane itself, the
// columns beyond the screen left out.
void three_dee_floor(uint8_t* px, const in_place::render_settings& s, int16_t last_strip) {
  const int width = s.strip_width;
  for (int strip = 1; strip <= last_strip; ++strip) {
    const int xrow = width * strip;
    const int end = std::min(xrow + width, PlainPlane::kWidth);
    for (int y = s.first_row; y <= s.last_row; ++y) {
      uint8_t* const row = px + y * PlainPlane::kWidth;
      for (int thisx = xrow; thisx < end; ++thisx) row[thisx] = row[thisx - width + row[thisx]];
    }
  }
}

void BM_three_dee(benchmark::State& state) {
  const in_place::render_settings& s = column(state);
  const std::vector<uint8_t> prepared = prepared_in_place_screen(s);
  BenchScreen screen(Mode::EGA_640x350x16, form_of(s));
  Platform& pc = *screen.pc;
  for (auto _ : state) {
    state.PauseTiming();
    std::memcpy(screen.adapter->pixels, prepared.data(), kPlane);
    // A pixel operation since the last keyboard check: the pass is drawing, not waiting.
    benchmark::DoNotOptimize(pc.read_pixel(0, 0));
    state.ResumeTiming();
    in_place::three_dee(pc, s, s.strip_width);
    benchmark::ClobberMemory();
  }
  std::vector<uint8_t> floor = prepared;
  three_dee_floor(floor.data(), s, in_place::strips_to_rebuild(s, s.strip_width));
  if (std::memcmp(floor.data(), screen.adapter->pixels, kPlane) != 0) {
    state.SkipWithError("three_dee and its floor drew different screens");
  }
  count_pixel_steps(state, in_place::strips_to_rebuild(s, s.strip_width) * s.strip_width * rows_of(s));
  state.SetLabel(name_of(s));
}
BENCHMARK(BM_three_dee)->Arg(0)->Arg(1);

void BM_three_dee_floor(benchmark::State& state) {
  const in_place::render_settings& s = column(state);
  const std::vector<uint8_t> prepared = prepared_in_place_screen(s);
  PlainPlane* const plane = &plain_plane();
  const int16_t last_strip = in_place::strips_to_rebuild(s, s.strip_width);
  for (auto _ : state) {
    state.PauseTiming();
    std::memcpy(plane->px, prepared.data(), kPlane);
    state.ResumeTiming();
    three_dee_floor(plane->px, s, last_strip);
    benchmark::DoNotOptimize(plane->px);
    benchmark::ClobberMemory();
  }
  count_pixel_steps(state, last_strip * s.strip_width * rows_of(s));
  state.SetLabel(name_of(s));
}
BENCHMARK(BM_three_dee_floor)->Arg(0)->Arg(1);

// The 256-colour program: the bundled picture (its indexes are nine times its heights) on the
// 320 x 200 screen, as the viewer leaves it.
struct VgaScreen {
  VgaScreen() : screen(Mode::VGA_320x200x256) {
    const std::vector<uint8_t> picture = sample_indexes("dome256.png", 320, 200, 256);
    std::memcpy(screen.adapter->pixels, picture.data(), picture.size());
  }
  BenchScreen screen;
};

constexpr int kCaptureSteps = (kCaptureLastColumn - kCaptureFirstColumn + 1) *
                              (kCaptureLastRow - kCaptureFirstRow + 1);

void BM_capture_heights(benchmark::State& state) {
  VgaScreen vga;
  auto map = HeightMap::create();
  for (auto _ : state) {
    capture_heights(*vga.screen.pc, *map, 30);
    benchmark::ClobberMemory();
  }
  count_pixel_steps(state, kCaptureSteps);
}
BENCHMARK(BM_capture_heights);

void BM_capture_heights_floor(benchmark::State& state) {
  VgaScreen vga;
  std::vector<uint8_t> plane(vga.screen.adapter->pixels, vga.screen.adapter->pixels + 320 * 200);
  std::vector<int16_t> map(HeightMap::kColumns * HeightMap::kRows);
  for (auto _ : state) {
    int16_t min_height = 999;
    for (int16_t y = kCaptureFirstRow; y <= kCaptureLastRow; ++y) {
      for (int16_t x = kCaptureFirstColumn; x <= kCaptureLastColumn; ++x) {
        // c / 9 rounded: no index lies on a half.
        const auto h = static_cast<int16_t>((plane[y * 320 + x] + 4) / 9);
        if (h != 0 && h < min_height) min_height = h;
        map[y * HeightMap::kColumns + x] = h;
      }
    }
    for (int16_t y = kCaptureFirstRow; y <= kCaptureLastRow; ++y) {
      for (int16_t x = kCaptureFirstColumn; x <= kCaptureLastColumn; ++x) {
        int16_t& cell = map[y * HeightMap::kColumns + x];
        const auto v = static_cast<int16_t>(cell - min_height);
        cell = v < 0 ? 0 : v;
      }
    }
    benchmark::DoNotOptimize(map.data());
    benchmark::ClobberMemory();
  }
  count_pixel_steps(state, kCaptureSteps);
}
BENCHMARK(BM_capture_heights_floor);

constexpr int16_t kScaledStrip = 60;
constexpr int kScaledRows = 350 - 10;

// The 256-colour program's height map and its 640 x 350 screen just before three_dee.
struct ScaledStart {
  ScaledStart() {
    VgaScreen vga;
    map = HeightMap::create();
    capture_heights(*vga.screen.pc, *map, 30);
    Platform& pc = *vga.screen.pc;
    pc.set_mode(Mode::EGA_640x350x16);
    scaled::draw_dots(pc, screen, kScaledStrip);
    scaled::rand_strip(pc, screen, kScaledStrip, 0, 15);
    prepared.assign(vga.screen.adapter->pixels, vga.screen.adapter->pixels + kPlane);
  }
  scaled::ScreenSettings screen;
  std::unique_ptr<HeightMap> map;
  std::vector<uint8_t> prepared;
  // As three_dee counts them: 640 / 60 - 1 rounded, 10.
  int16_t strips() const { return static_cast<int16_t>(std::nearbyint(640.0 / kScaledStrip - 1.0)); }
};

// The floor of the scaled depth pass on plain arrays: the heights row by row, the halved
// columns of the screen's columns (column 639 reads the map's column 320, which is 0, as the
// pass's own check gives), the columns beyond the screen left out.
void scaled_floor(uint8_t* px, const int16_t* heights, const int16_t* map_column,
                  const int16_t* map_row, int n) {
  for (int i = 1; i <= n; ++i) {
    const int base = kScaledStrip * i;
    const int end = std::min(base + kScaledStrip, PlainPlane::kWidth);
    for (int y = 10; y <= 349; ++y) {
      uint8_t* const row = px + y * PlainPlane::kWidth;
      const int16_t* const height_row = heights + map_row[y] * HeightMap::kColumns;
      for (int x = base; x < end; ++x) row[x] = row[x - kScaledStrip + height_row[map_column[x]]];
    }
  }
}

struct ScaledFloorTables {
  explicit ScaledFloorTables(const ScaledStart& start)
      : heights(HeightMap::kColumns * HeightMap::kRows), map_column(PlainPlane::kWidth), map_row(350) {
    for (int r = 0; r < HeightMap::kRows; ++r) {
      for (int c = 0; c < HeightMap::kColumns; ++c) heights[r * HeightMap::kColumns + c] = (*start.map)(c, r);
    }
    for (size_t x = 0; x < map_column.size(); ++x) map_column[x] = scaled::map_coordinate(static_cast<int16_t>(x));
    for (size_t y = 0; y < map_row.size(); ++y) map_row[y] = scaled::map_coordinate(static_cast<int16_t>(y));
  }
  void run(uint8_t* px, int n) const { scaled_floor(px, heights.data(), map_column.data(), map_row.data(), n); }
  std::vector<int16_t> heights, map_column, map_row;
};

void BM_scaled_three_dee(benchmark::State& state) {
  ScaledStart start;
  BenchScreen screen(Mode::EGA_640x350x16);
  Platform& pc = *screen.pc;
  for (auto _ : state) {
    state.PauseTiming();
    std::memcpy(screen.adapter->pixels, start.prepared.data(), kPlane);
    benchmark::DoNotOptimize(pc.read_pixel(0, 0));
    state.ResumeTiming();
    scaled::three_dee(pc, start.screen, *start.map, kScaledStrip);
    benchmark::ClobberMemory();
  }
  std::vector<uint8_t> floor = start.prepared;
  ScaledFloorTables(start).run(floor.data(), start.strips());
  if (std::memcmp(floor.data(), screen.adapter->pixels, kPlane) != 0) {
    state.SkipWithError("the scaled three_dee and its floor drew different screens");
  }
  count_pixel_steps(state, start.strips() * kScaledStrip * kScaledRows);
}
BENCHMARK(BM_scaled_three_dee);

void BM_scaled_three_dee_floor(benchmark::State& state) {
  ScaledStart start;
  PlainPlane* const plane = &plain_plane();
  const ScaledFloorTables tables(start);
  const int16_t n = start.strips();
  for (auto _ : state) {
    state.PauseTiming();
    std::memcpy(plane->px, start.prepared.data(), kPlane);
    state.ResumeTiming();
    tables.run(plane->px, n);
    benchmark::DoNotOptimize(plane->px);
    benchmark::ClobberMemory();
  }
  count_pixel_steps(state, n * kScaledStrip * kScaledRows);
}
BENCHMARK(BM_scaled_three_dee_floor);

}  // namespace
}  // namespace dotpx::bench
