// SPDX-License-Identifier: GPL-2.0-or-later
// The platform operations the programs are written against: display modes, pixels, the round
// dot, text, the keyboard, the random sources, running a command, failure and program end.
//
// Two forms exist side by side. The shared form serves DOTPX16 and DOTPX256; the DOTPX16B form
// differs in set_mode (always sets, reports 25 or 0), poll_key (looks without taking),
// run_command (its own length limit, failures reported) and the program end (display left
// alone). The form is fixed when the platform is made.
//
// Pixel operations are inline and touch the adapter's plane directly: the renderer calls them
// three times a pixel, and they are its whole cost. Its inner loops call them on a PixelPlane,
// the same operations with the mode's size in registers.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/adapter.h"
#include "platform/keyboard.h"
#include "platform/random.h"
#include "platform/services.h"

namespace dotpx {

enum class Mode : uint8_t { TEXT_80x25, VGA_320x200x256, EGA_640x350x16, STARTUP_MODE };
enum class Form : uint8_t { SHARED, DOTPX16B };
enum class DotShape : uint8_t { CIRCLE_FILL, BOX_ELLIPSE };

// Thrown to end the program from wherever it is; the runtime catches it and carries out the
// program end of the platform's form.
struct ProgramEnd {
  int status;
};

struct PlatformSetup {
  Adapter* adapter = nullptr;  // required
  Form form = Form::SHARED;
  std::string program_name = "DOTPX";  // as the failure report names the module
  // Each of these may be null: no display, no command, no terminal, no snapshots.
  Backend* backend = nullptr;
  CommandRunner* runner = nullptr;
  Terminal* terminal = nullptr;
  Snapshots* snapshots = nullptr;
  // DOTPX_CLOCK; without it the local time of day is read.
  std::optional<TimeOfDay> fixed_clock;
  ScriptedKeys script;
  // A run nobody can watch presses Enter whenever the program waits and no scripted key is
  // left, so a batch run ends by itself.
  std::function<bool()> enter_when_idle;
};

// The colour a pixel write stores for `colour`: its low 8 bits, then at most `max_index`.
inline uint8_t reduce_to_mode(int16_t colour, uint8_t max_index) {
  const uint8_t low = static_cast<uint8_t>(colour & 0xFF);
  return low > max_index ? max_index : low;
}

// read_pixel and write_pixel of the current mode, for a renderer's inner loop; each call is a
// display operation, as the platform's own are. A byte stored into the plane may, for all the
// compiler knows, be any member of the platform, so a loop of the platform's operations reloads
// the mode's size and the plane's address after every pixel it writes; a PixelPlane is a local
// copy that stays in registers. It is valid until the mode changes.
class PixelPlane {
 public:
  int16_t read_pixel(int16_t x, int16_t y) const {
    *touched_ = true;
    if (static_cast<uint16_t>(x) >= width_ || static_cast<uint16_t>(y) >= height_) return -1;
    return pixels_[y * width_ + x];
  }
  void write_pixel(int16_t x, int16_t y, int16_t colour) const {
    *touched_ = true;
    if (static_cast<uint16_t>(x) >= width_ || static_cast<uint16_t>(y) >= height_) return;
    pixels_[y * width_ + x] = reduce_to_mode(colour, max_index_);
  }
  // Row y for a loop over its width() pixels, each the byte read_pixel gives and write_pixel
  // stores (reduced by reduce()); null outside the screen and in a text mode. A display
  // operation like the two above.
  uint8_t* row(int16_t y) const {
    *touched_ = true;
    if (static_cast<uint16_t>(y) >= height_) return nullptr;
    return pixels_ + y * width_;
  }
  int16_t width() const { return static_cast<int16_t>(width_); }
  uint8_t reduce(int16_t colour) const { return reduce_to_mode(colour, max_index_); }

 private:
  friend class Platform;
  PixelPlane(uint8_t* pixels, uint16_t width, uint16_t height, uint8_t max_index, bool* touched)
      : pixels_(pixels), width_(width), height_(height), max_index_(max_index), touched_(touched) {}

  uint8_t* pixels_;
  uint16_t width_;
  uint16_t height_;
  uint8_t max_index_;
  bool* touched_;
};

class Platform {
 public:
  explicit Platform(PlatformSetup setup);
  Platform(const Platform&) = delete;
  Platform& operator=(const Platform&) = delete;

  // Shared form: nothing when `mode` is current; otherwise sets it (clears the screen, standard
  // palette, drawing colour 15, cursor 1,1), or stops with "Illegal function call" when the card
  // lacks it. Returns the mode's text rows.
  // DOTPX16B form: EGA_640x350x16 is always set; returns 25, or 0 when the card lacks it and the
  // display stays as it was. STARTUP_MODE sets the recorded start-up mode.
  int set_mode(Mode mode);

  // The colour index at (x, y); -1 outside the screen or in a text mode.
  int16_t read_pixel(int16_t x, int16_t y) { return pixel_plane().read_pixel(x, y); }

  // Sets (x, y) to `colour` reduced to the mode; nothing outside the screen or in a text mode.
  void write_pixel(int16_t x, int16_t y, int16_t colour) {
    pixel_plane().write_pixel(x, y, colour);
  }

  // The two operations above for the current mode, held apart from the platform.
  PixelPlane pixel_plane() { return PixelPlane(pixels_, width_, height_, max_index_, &touched_); }

  // The colour `write_pixel` draws for `colour`: its low 8 bits, then at most the highest index
  // of the mode.
  uint8_t reduce_colour(int16_t colour) const { return reduce_to_mode(colour, max_index_); }

  // A filled round dot: the midpoint outline of the shape, then a 4-connected fill from the
  // centre that stops at the dot colour.
  void fill_dot(float cx, float cy, float radius, int16_t colour, DotShape shape);

  void locate_text(int16_t row, int16_t column);
  void print_text(std::string_view text);
  void set_text_colour(int16_t foreground, int16_t background);

  // Shared form: takes one key out of the buffer, or gives "" when none is waiting.
  // DOTPX16B form: gives the waiting key without taking it ("\r" for a key still on the
  // terminal), or "" when none is waiting.
  std::string poll_key();

  float random_unit() { return unit_.next(); }
  void seed_random_from_clock();
  int16_t random_int() { return integer_.next(); }

  // Runs the command line and waits for it. Shared form: a text over 124 characters stops the
  // program with "Illegal function call". DOTPX16B form: an argument text (" /c " and the
  // command) over 125 characters is not run. Returns true when the command was started.
  bool run_command(std::string_view text);
  // The longest command text run_command runs: 124 characters in the shared form; 121 in the
  // DOTPX16B form, whose argument text adds " /c " to the command.
  size_t command_capacity() const { return setup_.form == Form::SHARED ? 124 : 121; }

  // One line on standard error: the program's name in lower case, ": " and `line`.
  void report(std::string_view line);

  // Standard output: the text as it stands (a line ends as the caller writes it), wherever
  // standard output goes.
  void write_standard_output(std::string_view text);

  // The failure report of the shared form, then the program end, with exit status 1.
  [[noreturn]] void fail(std::string_view failure_text);
  // Ends the program at once with `status`.
  [[noreturn]] void end_program(int status);
  // Carries out the program end of the platform's form; the runtime calls it once.
  void finish();

  // The mode as the program set it; the record's copy is not trusted (the viewer shares it).
  AdapterMode current_mode() const { return mode_; }
  // True when the latest command (the viewer) did not paint the screen: it failed, crashed, was
  // killed, was not found or was not run. The run goes on, but must not end as a success.
  bool picture_missing() const { return picture_missing_; }
  Form form() const { return setup_.form; }
  const Adapter& adapter() const { return adapter_; }
  long keyboard_checks() const { return checks_; }
  TimeOfDay time_of_day() const;

 private:
  // `keep_screen`: the snapshots are told of the graphics screen the change leaves;
  // `plane_is_clear`: the plane was given back (release_plane) and reads as zeros.
  void enter_mode(AdapterMode mode, bool keep_screen = true, bool plane_is_clear = false);
  void mode_cache();
  void draw_glyph(int col, int row, uint8_t character);
  void scroll_graphics_text();
  void gather_keys();
  void present_if_due(bool force);
  // Writes the program's own mode and machine (and the record's identity) back into the record.
  void own_record_fields();
  bool someone_can_type() const;
  std::string lower_name() const;
  static AdapterMode known_mode(AdapterMode mode);

  PlatformSetup setup_;
  Adapter& adapter_;
  AdapterMode mode_;
  Machine machine_;
  AdapterMode startup_mode_;
  uint8_t* pixels_;
  uint16_t width_ = 0;
  uint16_t height_ = 0;
  uint8_t max_index_ = 0;
  bool touched_ = true;
  long checks_ = 0;
  long long last_present_ns_ = 0;
  KeyBuffer keys_;
  UnitSource unit_;
  IntegerSource integer_;
  bool finished_ = false;
  bool picture_missing_ = false;
};

}  // namespace dotpx
