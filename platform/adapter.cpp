// SPDX-License-Identifier: GPL-2.0-or-later
#include "platform/adapter.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>

namespace dotpx {
namespace {

constexpr std::array<ModeInfo, 3> kModes = {{
    {AdapterMode::TEXT_80x25, "80x25 text", 0, 0, 16, 80, 25, 8, 16, 4, 3},
    {AdapterMode::VGA_320x200x256, "320x200 256 colours", 320, 200, 256, 40, 25, 8, 8, 4, 3},
    {AdapterMode::EGA_640x350x16, "640x350 16 colours", 640, 350, 16, 80, 25, 8, 14, 4, 3},
}};

// Six-bit DAC levels to eight-bit colour, as a DAC output reaches the monitor.
uint8_t dac8(int level6) { return static_cast<uint8_t>((level6 << 2) | (level6 >> 4)); }

Rgb rgb6(int r, int g, int b) { return Rgb{dac8(r), dac8(g), dac8(b)}; }

// The 16 colours of the EGA and of the first 16 VGA registers, in six-bit levels.
constexpr int kEga[16][3] = {
    {0, 0, 0},    {0, 0, 42},   {0, 42, 0},   {0, 42, 42},  {42, 0, 0},   {42, 0, 42},
    {42, 21, 0},  {42, 42, 42}, {21, 21, 21}, {21, 21, 63}, {21, 63, 21}, {21, 63, 63},
    {63, 21, 21}, {63, 21, 63}, {63, 63, 21}, {63, 63, 63},
};

// Mode 13h's default registers 32 to 247: nine hue wheels of 24 steps, three brightnesses
// times three saturations. Each wheel runs blue, magenta, red, yellow, green, cyan and back,
// with the given five levels from the weakest to the strongest component.
void hue_wheel(Rgb* out, const int level[5]) {
  const int lo = level[0], hi = level[4];
  int i = 0;
  auto put = [&](int r, int g, int b) { out[i++] = rgb6(r, g, b); };
  for (int k = 0; k < 4; ++k) put(level[k], lo, hi);  // blue -> magenta
  for (int k = 4; k > 0; --k) put(hi, lo, level[k]);  // magenta -> red
  for (int k = 0; k < 4; ++k) put(hi, level[k], lo);  // red -> yellow
  for (int k = 4; k > 0; --k) put(level[k], hi, lo);  // yellow -> green
  for (int k = 0; k < 4; ++k) put(lo, hi, level[k]);  // green -> cyan
  for (int k = 4; k > 0; --k) put(lo, level[k], hi);  // cyan -> blue
}

void vga_palette(Rgb* out) {
  for (int i = 0; i < 16; ++i) out[i] = rgb6(kEga[i][0], kEga[i][1], kEga[i][2]);
  constexpr int kGreys[16] = {0, 5, 8, 11, 14, 17, 20, 24, 28, 32, 36, 40, 45, 50, 56, 63};
  for (int i = 0; i < 16; ++i) out[16 + i] = rgb6(kGreys[i], kGreys[i], kGreys[i]);
  constexpr int kWheels[9][5] = {
      {0, 16, 31, 47, 63},  {31, 39, 47, 55, 63}, {45, 49, 54, 58, 63},
      {0, 7, 14, 21, 28},   {14, 17, 20, 24, 28}, {20, 22, 24, 26, 28},
      {0, 4, 8, 12, 16},    {8, 10, 11, 13, 16},  {11, 12, 13, 15, 16},
  };
  for (int w = 0; w < 9; ++w) hue_wheel(out + 32 + 24 * w, kWheels[w]);
  for (int i = 248; i < 256; ++i) out[i] = Rgb{};
}

}  // namespace

const ModeInfo& mode_info(AdapterMode mode) {
  const auto index = static_cast<size_t>(mode);
  return index < kModes.size() ? kModes[index] : kModes[0];
}

bool machine_has_mode(Machine machine, AdapterMode mode) {
  switch (mode) {
    case AdapterMode::TEXT_80x25:
      return true;
    case AdapterMode::EGA_640x350x16:
      return machine != Machine::CGA;
    case AdapterMode::VGA_320x200x256:
      return machine == Machine::VGA;
  }
  return false;
}

void load_standard_palette(Rgb* palette, AdapterMode mode) {
  std::fill(palette, palette + 256, Rgb{});
  if (mode == AdapterMode::VGA_320x200x256) {
    vga_palette(palette);
  } else {
    for (int i = 0; i < 16; ++i) palette[i] = rgb6(kEga[i][0], kEga[i][1], kEga[i][2]);
  }
}

void load_standard_palette(Adapter& adapter, AdapterMode mode) {
  load_standard_palette(adapter.palette, mode);
}

bool release_plane(Adapter& adapter) {
  // The whole pages within the plane are given back; the ends of it on pages shared with the
  // rest of the record are cleared.
  const auto page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  const auto first = reinterpret_cast<uintptr_t>(adapter.pixels);
  const uintptr_t last = first + sizeof adapter.pixels;
  const uintptr_t begin = (first + page - 1) / page * page, end = last / page * page;
  if (end <= begin || madvise(reinterpret_cast<void*>(begin), end - begin, MADV_REMOVE) != 0) {
    return false;
  }
  std::memset(adapter.pixels, 0, begin - first);
  std::memset(reinterpret_cast<void*>(end), 0, last - end);
  return true;
}

void reset_to_mode(Adapter& adapter, AdapterMode mode, bool plane_is_clear) {
  adapter.mode = mode;
  if (!plane_is_clear) std::memset(adapter.pixels, 0, sizeof adapter.pixels);
  std::memset(adapter.text_chars, ' ', sizeof adapter.text_chars);
  std::memset(adapter.text_attrs, adapter.text_attribute, sizeof adapter.text_attrs);
  load_standard_palette(adapter, mode);
  adapter.draw_colour = 15;
  adapter.cursor_row = 1;
  adapter.cursor_col = 1;
}

}  // namespace dotpx
