// SPDX-License-Identifier: GPL-2.0-or-later
// The pixel operations on their own: read_pixel, write_pixel and fill_dot on the 640 x 350
// screen, each beside a floor that does the same reads and writes on a plain array; and the
// keyboard check, whose cost the renderers pay once a row or once a strip.
//
// The scans run one pixel past every edge, so the outside answers (-1, nothing written) are
// part of what is timed, as they are part of the operations.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "bench/bench_support.h"

namespace dotpx::bench {
namespace {

constexpr int kScanSteps = (640 + 2) * (350 + 2);

void BM_read_pixel(benchmark::State& state) {
  BenchScreen screen(Mode::EGA_640x350x16);
  const std::vector<uint8_t> picture = sample_indexes("shapes16.png", 640, 350, 16);
  std::memcpy(screen.adapter->pixels, picture.data(), picture.size());
  Platform& pc = *screen.pc;
  for (auto _ : state) {
    int sum = 0;
    for (int16_t y = -1; y <= 350; ++y) {
      for (int16_t x = -1; x <= 640; ++x) sum += pc.read_pixel(x, y);
    }
    benchmark::DoNotOptimize(sum);
  }
  count_pixel_steps(state, kScanSteps);
}
BENCHMARK(BM_read_pixel);

void BM_read_pixel_floor(benchmark::State& state) {
  PlainPlane* const plane = &plain_plane();
  const std::vector<uint8_t> picture = sample_indexes("shapes16.png", 640, 350, 16);
  std::memcpy(plane->px, picture.data(), picture.size());
  for (auto _ : state) {
    int sum = 0;
    for (int16_t y = -1; y <= 350; ++y) {
      for (int16_t x = -1; x <= 640; ++x) sum += plane->read(x, y);
    }
    benchmark::DoNotOptimize(sum);
  }
  count_pixel_steps(state, kScanSteps);
}
BENCHMARK(BM_read_pixel_floor);

void BM_write_pixel(benchmark::State& state) {
  BenchScreen screen(Mode::EGA_640x350x16);
  Platform& pc = *screen.pc;
  int16_t shift = 0;
  for (auto _ : state) {
    for (int16_t y = -1; y <= 350; ++y) {
      for (int16_t x = -1; x <= 640; ++x) {
        pc.write_pixel(x, y, static_cast<int16_t>((x ^ y ^ shift) & 31));
      }
    }
    benchmark::ClobberMemory();
    ++shift;
  }
  count_pixel_steps(state, kScanSteps);
}
BENCHMARK(BM_write_pixel);

// The same scans through a PixelPlane, as the renderers' inner loops make them.
void BM_plane_read_pixel(benchmark::State& state) {
  BenchScreen screen(Mode::EGA_640x350x16);
  const std::vector<uint8_t> picture = sample_indexes("shapes16.png", 640, 350, 16);
  std::memcpy(screen.adapter->pixels, picture.data(), picture.size());
  const PixelPlane plane = screen.pc->pixel_plane();
  for (auto _ : state) {
    int sum = 0;
    for (int16_t y = -1; y <= 350; ++y) {
      for (int16_t x = -1; x <= 640; ++x) sum += plane.read_pixel(x, y);
    }
    benchmark::DoNotOptimize(sum);
  }
  count_pixel_steps(state, kScanSteps);
}
BENCHMARK(BM_plane_read_pixel);

void BM_plane_write_pixel(benchmark::State& state) {
  BenchScreen screen(Mode::EGA_640x350x16);
  const PixelPlane plane = screen.pc->pixel_plane();
  int16_t shift = 0;
  for (auto _ : state) {
    for (int16_t y = -1; y <= 350; ++y) {
      for (int16_t x = -1; x <= 640; ++x) {
        plane.write_pixel(x, y, static_cast<int16_t>((x ^ y ^ shift) & 31));
      }
    }
    benchmark::ClobberMemory();
    ++shift;
  }
  count_pixel_steps(state, kScanSteps);
}
BENCHMARK(BM_plane_write_pixel);

void BM_write_pixel_floor(benchmark::State& state) {
  PlainPlane* const plane = &plain_plane();
  int16_t shift = 0;
  for (auto _ : state) {
    for (int16_t y = -1; y <= 350; ++y) {
      for (int16_t x = -1; x <= 640; ++x) {
        plane->write(x, y, static_cast<int16_t>((x ^ y ^ shift) & 31));
      }
    }
    benchmark::DoNotOptimize(plane->px);
    benchmark::ClobberMemory();
    ++shift;
  }
  count_pixel_steps(state, kScanSteps);
}
BENCHMARK(BM_write_pixel_floor);

// The dots are drawn where the programs draw them, at radius 4. Alternating the colour makes
// every call outline and fill the whole dot again, as the first call on a fresh screen does.
constexpr float kDotX = 290.0f;
constexpr float kDotY = 4.0f;
constexpr float kDotRadius = 4.0f;

// The offsets a dot covers, found by drawing it once on a blank screen.
std::vector<int> dot_offsets(DotShape shape) {
  BenchScreen screen(Mode::EGA_640x350x16);
  screen.pc->fill_dot(kDotX, kDotY, kDotRadius, 15, shape);
  std::vector<int> offsets;
  for (int i = 0; i < 640 * 350; ++i) {
    if (screen.adapter->pixels[i] != 0) offsets.push_back(i);
  }
  return offsets;
}

void BM_fill_dot(benchmark::State& state) {
  const auto shape = static_cast<DotShape>(state.range(0));
  BenchScreen screen(Mode::EGA_640x350x16);
  Platform& pc = *screen.pc;
  int16_t colour = 15;
  for (auto _ : state) {
    pc.fill_dot(kDotX, kDotY, kDotRadius, colour, shape);
    colour = static_cast<int16_t>(29 - colour);
    benchmark::ClobberMemory();
  }
  count_pixel_steps(state, static_cast<double>(dot_offsets(shape).size()));
  state.SetLabel(shape == DotShape::CIRCLE_FILL ? "CIRCLE_FILL" : "BOX_ELLIPSE");
}
BENCHMARK(BM_fill_dot)
    ->Arg(static_cast<int>(DotShape::CIRCLE_FILL))
    ->Arg(static_cast<int>(DotShape::BOX_ELLIPSE));

void BM_fill_dot_floor(benchmark::State& state) {
  const auto shape = static_cast<DotShape>(state.range(0));
  const std::vector<int> offsets = dot_offsets(shape);
  PlainPlane* const plane = &plain_plane();
  uint8_t colour = 15;
  for (auto _ : state) {
    benchmark::DoNotOptimize(offsets.data());
    for (int offset : offsets) plane->px[offset] = colour;
    colour = static_cast<uint8_t>(29 - colour);
    benchmark::DoNotOptimize(plane->px);
    benchmark::ClobberMemory();
  }
  count_pixel_steps(state, static_cast<double>(offsets.size()));
  state.SetLabel(shape == DotShape::CIRCLE_FILL ? "CIRCLE_FILL" : "BOX_ELLIPSE");
}
BENCHMARK(BM_fill_dot_floor)
    ->Arg(static_cast<int>(DotShape::CIRCLE_FILL))
    ->Arg(static_cast<int>(DotShape::BOX_ELLIPSE));

// The keyboard check the renderers make once a row or strip, after drawing (so never idle).
void BM_poll_key(benchmark::State& state) {
  const auto form = static_cast<Form>(state.range(0));
  BenchScreen screen(Mode::EGA_640x350x16, form);
  Platform& pc = *screen.pc;
  for (auto _ : state) {
    pc.write_pixel(0, 0, 1);
    benchmark::DoNotOptimize(pc.poll_key());
  }
  state.SetLabel(form == Form::SHARED ? "SHARED" : "DOTPX16B");
}
BENCHMARK(BM_poll_key)->Arg(static_cast<int>(Form::SHARED))->Arg(static_cast<int>(Form::DOTPX16B));

}  // namespace
}  // namespace dotpx::bench
