// SPDX-License-Identifier: GPL-2.0-or-later
// The emulated video adapter: one plain record that the programs and the viewer share.
//
// The record lives in a memfd mapping created by the program (see shared_adapter.h); the viewer
// maps the same descriptor and paints into `pixels` exactly as a DOS viewer painted into display
// memory. Everything here is trivially copyable so that both processes agree on the layout; the
// version field and the size assertion keep them in step.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace dotpx {

// The adapter's own modes. STARTUP_MODE of the programs is whichever of these was current when
// the program started (the terminal, here).
enum class AdapterMode : uint8_t { TEXT_80x25 = 0, VGA_320x200x256 = 1, EGA_640x350x16 = 2 };

// Which card is emulated: `ega` lacks 320 x 200 x 256, `cga` lacks both graphics modes.
enum class Machine : uint8_t { VGA = 0, EGA = 1, CGA = 2 };

struct ModeInfo {
  AdapterMode mode;
  const char* name;
  int16_t width_px;   // 0 for the text mode: no pixel is on the screen
  int16_t height_px;
  uint16_t colours;   // colour indexes of the pixel plane
  uint8_t text_cols;
  uint8_t text_rows;
  uint8_t cell_width_px;
  uint8_t cell_height_px;
  // The picture's shape on the monitor: both graphics modes filled a 4:3 screen.
  uint8_t aspect_w;
  uint8_t aspect_h;
};

// The descriptor of `mode`; a value that is no mode (only another process could have stored it
// in the record) gets the text mode's, which has no pixels.
const ModeInfo& mode_info(AdapterMode mode);
bool machine_has_mode(Machine machine, AdapterMode mode);

constexpr int kMaxWidthPx = 640;
constexpr int kMaxHeightPx = 350;
constexpr int kTextCols = 80;
constexpr int kTextRows = 25;
constexpr uint32_t kAdapterMagic = 0x58505444;  // "DTPX"
constexpr uint32_t kAdapterVersion = 1;

struct Rgb {
  uint8_t r = 0, g = 0, b = 0;
};

struct Adapter {
  uint32_t magic = kAdapterMagic;
  uint32_t version = kAdapterVersion;
  AdapterMode mode = AdapterMode::TEXT_80x25;
  Machine machine = Machine::VGA;
  uint8_t draw_colour = 15;
  uint8_t text_attribute = 0x07;
  int16_t cursor_row = 1;  // from 1
  int16_t cursor_col = 1;  // from 1
  // Bumped by whoever paints from outside the program (the viewer), so that a window can tell
  // that the plane changed while the program was suspended.
  uint32_t paint_serial = 0;
  Rgb palette[256] = {};
  uint8_t text_chars[kTextRows * kTextCols] = {};
  uint8_t text_attrs[kTextRows * kTextCols] = {};
  // Row-major, `width_px` bytes a row for the current mode, one colour index a pixel.
  uint8_t pixels[kMaxWidthPx * kMaxHeightPx] = {};
};

static_assert(std::is_trivially_copyable_v<Adapter>);
static_assert(sizeof(Adapter) == 4 + 4 + 4 + 4 + 4 + 768 + 2 * 2000 + 640 * 350,
              "the viewer and the programs must agree on the adapter's layout");

// Puts the adapter into `mode` as the BIOS did: the plane cleared, the mode's standard palette,
// drawing colour 15, cursor at row 1, column 1. Checks nothing; callers decide what is allowed.
// `plane_is_clear`: the plane holds zeros already (see release_plane) and is left alone.
void reset_to_mode(Adapter& adapter, AdapterMode mode, bool plane_is_clear = false);

// Gives the plane's memory back where the record is shared memory, after which it reads as
// zeros, a cleared plane. Returns false, the plane as it was, where it cannot.
bool release_plane(Adapter& adapter);

// The standard palettes: 16 EGA colours, and the 256 colours of the VGA's mode 13h.
void load_standard_palette(Adapter& adapter, AdapterMode mode);
// The same into `palette`, 256 entries.
void load_standard_palette(Rgb* palette, AdapterMode mode);

}  // namespace dotpx
