// SPDX-License-Identifier: GPL-2.0-or-later
#include "platform/platform.h"

#include <sys/time.h>
#include <time.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/posix_terminal.h"

namespace dotpx {
namespace {

#include "platform/font_data.inc"

long long monotonic_ns() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

// Frames shown while the program draws: at most about 60 a second.
constexpr long long kFrameInterval_ns = 16'000'000;
constexpr int kIdleSleep_ms = 10;

}  // namespace

Platform::Platform(PlatformSetup setup)
    : setup_(std::move(setup)),
      adapter_(*setup_.adapter),
      mode_(known_mode(setup_.adapter->mode)),
      machine_(setup_.adapter->machine),
      startup_mode_(mode_),
      pixels_(setup_.adapter->pixels) {
  mode_cache();
}

AdapterMode Platform::known_mode(AdapterMode mode) {
  return mode_info(mode).mode;
}

void Platform::mode_cache() {
  const ModeInfo& info = mode_info(mode_);
  width_ = static_cast<uint16_t>(info.width_px);
  height_ = static_cast<uint16_t>(info.height_px);
  max_index_ = static_cast<uint8_t>(info.colours - 1);
}

void Platform::enter_mode(AdapterMode mode, bool keep_screen, bool plane_is_clear) {
  const bool leaving_graphics = mode_ != AdapterMode::TEXT_80x25;
  if (keep_screen && leaving_graphics && setup_.snapshots != nullptr) {
    own_record_fields();
    // The text mode shows no plane: once kept, the screen's memory is given back.
    const bool to_text = mode == AdapterMode::TEXT_80x25;
    std::function<void()> read_done;
    if (to_text) read_done = [&] { plane_is_clear = release_plane(adapter_); };
    setup_.snapshots->leaving_graphics(adapter_, to_text, read_done);
  }
  mode_ = mode;
  reset_to_mode(adapter_, mode, plane_is_clear);
  adapter_.machine = machine_;
  mode_cache();
  touched_ = true;
  if (setup_.backend != nullptr) setup_.backend->mode_changed(adapter_);
}

int Platform::set_mode(Mode mode) {
  const AdapterMode wanted = mode == Mode::STARTUP_MODE        ? startup_mode_
                             : mode == Mode::TEXT_80x25        ? AdapterMode::TEXT_80x25
                             : mode == Mode::VGA_320x200x256   ? AdapterMode::VGA_320x200x256
                                                               : AdapterMode::EGA_640x350x16;
  const int rows = mode_info(wanted).text_rows;
  if (setup_.form == Form::DOTPX16B) {
    if (!machine_has_mode(machine_, wanted)) return 0;
    enter_mode(wanted);
    return rows;
  }
  if (wanted == mode_) return rows;
  if (!machine_has_mode(machine_, wanted)) fail("Illegal function call");
  enter_mode(wanted);
  return rows;
}

void Platform::fill_dot(float cx_real, float cy_real, float radius_real, int16_t colour,
                        DotShape shape) {
  touched_ = true;
  const int cx = static_cast<int>(std::rint(cx_real));
  const int cy = static_cast<int>(std::rint(cy_real));
  const int radius = static_cast<int>(std::rint(radius_real));
  const uint8_t dot = reduce_colour(colour);
  adapter_.draw_colour = dot;

  auto plot = [&](int x, int y) {
    if (x < 0 || y < 0 || x >= width_ || y >= height_) return;
    pixels_[y * width_ + x] = dot;
  };
  // The circle's vertical distances are scaled to the 640 x 350 screen's pixel aspect.
  auto squash = [](int v) { return (187 * v + 128) / 256; };
  auto outline = [&](int a, int b) {
    if (shape == DotShape::CIRCLE_FILL) {
      plot(cx + b, cy + squash(a)), plot(cx - b, cy + squash(a));
      plot(cx + b, cy - squash(a)), plot(cx - b, cy - squash(a));
      plot(cx + a, cy + squash(b)), plot(cx - a, cy + squash(b));
      plot(cx + a, cy - squash(b)), plot(cx - a, cy - squash(b));
    } else {
      plot(cx + a, cy + b), plot(cx - a, cy + b), plot(cx + a, cy - b), plot(cx - a, cy - b);
      plot(cx + b, cy + a), plot(cx - b, cy + a), plot(cx + b, cy - a), plot(cx - b, cy - a);
    }
  };
  int a = 0, b = radius, d = 1 - radius;
  for (;;) {
    outline(a, b);
    if (a >= b) break;
    if (d >= 0) {
      d += 2 - 2 * b;
      --b;
    }
    d += 2 * a + 3;
    ++a;
  }

  if (cx < 0 || cy < 0 || cx >= width_ || cy >= height_) return;
  if (pixels_[cy * width_ + cx] == dot) return;
  // Scanline flood fill: each stacked seed fills its run and seeds the rows above and below.
  std::vector<std::pair<int, int>> seeds{{cx, cy}};
  while (!seeds.empty()) {
    auto [x, y] = seeds.back();
    seeds.pop_back();
    uint8_t* row = pixels_ + y * width_;
    if (row[x] == dot) continue;
    int left = x, right = x;
    while (left > 0 && row[left - 1] != dot) --left;
    while (right + 1 < width_ && row[right + 1] != dot) ++right;
    std::fill(row + left, row + right + 1, dot);
    for (int ny : {y - 1, y + 1}) {
      if (ny < 0 || ny >= height_) continue;
      const uint8_t* next = pixels_ + ny * width_;
      for (int nx = left; nx <= right; ++nx) {
        if (next[nx] != dot && (nx == left || next[nx - 1] == dot)) seeds.emplace_back(nx, ny);
      }
    }
  }
}

void Platform::locate_text(int16_t row, int16_t column) {
  const ModeInfo& info = mode_info(mode_);
  adapter_.cursor_row = std::clamp<int16_t>(row, 1, info.text_rows);
  adapter_.cursor_col = std::clamp<int16_t>(column, 1, info.text_cols);
  touched_ = true;
}

void Platform::set_text_colour(int16_t foreground, int16_t background) {
  uint8_t attribute = static_cast<uint8_t>(((background & 7) << 4) | (foreground & 15));
  if (foreground >= 16 && foreground <= 31) attribute |= 0x80;
  adapter_.text_attribute = attribute;
}

void Platform::draw_glyph(int col, int row, uint8_t character) {
  const ModeInfo& info = mode_info(mode_);
  const int cell_h = info.cell_height_px;
  const uint8_t* glyph = nullptr;
  if (character >= kFontFirstCode && character <= kFontLastCode) {
    glyph = cell_h == 8 ? kFont8x8[character - kFontFirstCode]
                        : kFont8x14[character - kFontFirstCode];
  }
  const uint8_t fg = reduce_colour(15);
  for (int gy = 0; gy < cell_h; ++gy) {
    const int y = row * cell_h + gy;
    if (y >= height_) break;
    const uint8_t bits = glyph != nullptr ? glyph[gy] : 0;
    for (int gx = 0; gx < 8; ++gx) {
      const int x = col * 8 + gx;
      if (x >= width_) break;
      pixels_[y * width_ + x] = (bits & (0x80 >> gx)) != 0 ? fg : 0;
    }
  }
}

void Platform::scroll_graphics_text() {
  const int cell_h = mode_info(mode_).cell_height_px;
  const int line = cell_h * width_;
  const int text_height = std::min<int>(height_, kTextRows * cell_h);
  std::memmove(pixels_, pixels_ + line, static_cast<size_t>(text_height * width_ - line));
  std::memset(pixels_ + text_height * width_ - line, 0, static_cast<size_t>(line));
}

void Platform::print_text(std::string_view text) {
  touched_ = true;
  const ModeInfo& info = mode_info(mode_);
  // The cursor is worked on here and stored once: the record is shared, and only a position
  // inside the text grid is ever used to index it.
  int row = std::clamp<int>(adapter_.cursor_row, 1, info.text_rows);
  int col = std::clamp<int>(adapter_.cursor_col, 1, info.text_cols);
  if (mode_ == AdapterMode::TEXT_80x25) {
    if (setup_.terminal != nullptr) setup_.terminal->write_line(text, adapter_.text_attribute);
    for (char c : text) {
      if (col <= info.text_cols) {
        const int cell = (row - 1) * kTextCols + col - 1;
        adapter_.text_chars[cell] = static_cast<uint8_t>(c);
        adapter_.text_attrs[cell] = adapter_.text_attribute;
        ++col;
      }
    }
  } else {
    for (char c : text) {
      if (col > info.text_cols) {
        col = 1;
        if (row == info.text_rows) {
          scroll_graphics_text();
        } else {
          ++row;
        }
      }
      draw_glyph(col - 1, row - 1, static_cast<uint8_t>(c));
      ++col;
    }
  }
  col = 1;
  if (row == info.text_rows) {
    if (mode_ == AdapterMode::TEXT_80x25) {
      std::memmove(adapter_.text_chars, adapter_.text_chars + kTextCols, (kTextRows - 1) * kTextCols);
      std::memmove(adapter_.text_attrs, adapter_.text_attrs + kTextCols, (kTextRows - 1) * kTextCols);
      std::memset(adapter_.text_chars + (kTextRows - 1) * kTextCols, ' ', kTextCols);
      std::memset(adapter_.text_attrs + (kTextRows - 1) * kTextCols, adapter_.text_attribute,
                  kTextCols);
    } else {
      scroll_graphics_text();
    }
  } else {
    ++row;
  }
  adapter_.cursor_row = static_cast<int16_t>(row);
  adapter_.cursor_col = static_cast<int16_t>(col);
}

void Platform::gather_keys() {
  own_record_fields();  // Print Screen in the window saves the record
  if (setup_.backend != nullptr && !setup_.backend->pump_input(keys_)) end_program(0);
  if (setup_.terminal != nullptr && setup_.form == Form::SHARED) setup_.terminal->take_keys(keys_);
}

void Platform::present_if_due(bool force) {
  if (setup_.backend == nullptr || !setup_.backend->shows_frames()) return;
  const long long now = monotonic_ns();
  if (force || now - last_present_ns_ >= kFrameInterval_ns) {
    own_record_fields();
    setup_.backend->present(adapter_);
    last_present_ns_ = now;
  }
}

std::string Platform::poll_key() {
  ++checks_;
  const bool idle = !touched_;
  touched_ = false;
  setup_.script.before_check(checks_, idle, keys_);
  if (idle && setup_.enter_when_idle && setup_.script.exhausted() && keys_.empty() &&
      setup_.enter_when_idle()) {
    keys_.add(*key_from_name("Enter"));
  }
  // Without a display or a terminal there is nothing to gather or to show.
  if (setup_.backend != nullptr || setup_.terminal != nullptr) {
    gather_keys();
  } else {
    own_record_fields();
  }
  if (setup_.backend != nullptr) present_if_due(idle);
  if (setup_.form == Form::DOTPX16B) {
    if (auto key = keys_.peek()) return key->text();
    if (setup_.terminal != nullptr && setup_.terminal->key_waiting()) return "\r";
  } else if (auto key = keys_.take()) {
    return key->text();
  }
  if (idle && someone_can_type()) {
    // The program is waiting: sleep instead of spinning, and let the display catch up. A run
    // that no one can type into (no window, no terminal) has nothing to wait for.
    if (setup_.backend != nullptr) {
      setup_.backend->wait_for_input(kIdleSleep_ms);
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(kIdleSleep_ms));
    }
  }
  return "";
}

TimeOfDay Platform::time_of_day() const {
  if (setup_.fixed_clock) return *setup_.fixed_clock;
  timeval tv{};
  gettimeofday(&tv, nullptr);
  tm local{};
  localtime_r(&tv.tv_sec, &local);
  return TimeOfDay{local.tm_hour, local.tm_min, local.tm_sec, static_cast<int>(tv.tv_usec / 10000)};
}

void Platform::seed_random_from_clock() { unit_.seed(time_of_day()); }

bool Platform::run_command(std::string_view text) {
  touched_ = true;
  // Until a viewer paints it, the screen does not hold the picture the run was asked for.
  picture_missing_ = true;
  if (setup_.form == Form::SHARED) {
    if (text.size() > command_capacity()) fail("Illegal function call");
  } else if (text.size() > command_capacity()) {
    report("the command \"" + std::string(text.substr(0, 20)) +
           "...\" is longer than 121 characters and was not run");
    return false;
  }
  RunOutcome outcome = RunOutcome::NOT_FOUND;
  const uint32_t serial_before = adapter_.paint_serial;
  const int16_t row_before = adapter_.cursor_row, col_before = adapter_.cursor_col;
  const uint8_t draw_before = adapter_.draw_colour, attribute_before = adapter_.text_attribute;
  if (setup_.runner != nullptr) outcome = setup_.runner->run(text);
  // The viewer may have written anything into the record: only pixels and palette entries are
  // taken from it, the pixels clamped to the mode, and the rest is the program's own again.
  adapter_.cursor_row = row_before;
  adapter_.cursor_col = col_before;
  adapter_.draw_colour = draw_before;
  adapter_.text_attribute = attribute_before;
  own_record_fields();
  const size_t plane_bytes = static_cast<size_t>(width_) * height_;
  // Locals, so that the compiler need not fear a pixel write changes them: one vector loop.
  uint8_t* const pixels = pixels_;
  const uint8_t top = max_index_;
  for (size_t i = 0; i < plane_bytes; ++i) pixels[i] = std::min(pixels[i], top);
  picture_missing_ = outcome != RunOutcome::RAN || adapter_.paint_serial == serial_before;
  // The viewer painted in another process: show what it left.
  present_if_due(true);
  switch (outcome) {
    case RunOutcome::RAN:
    case RunOutcome::ENDED_BY_SIGNAL:
      return true;
    case RunOutcome::NOT_FOUND:
      std::fputs("Bad command or file name\n", stderr);
      return false;
    case RunOutcome::TOO_MANY_FILES: {
      const std::string_view name = text.substr(0, text.find_first_of(" \t"));
      std::fprintf(stderr, "%s: cannot look for %.*s: %s (ulimit -n is too low)\n",
                   lower_name().c_str(), static_cast<int>(name.size()), name.data(),
                   std::strerror(EMFILE));
      return false;
    }
    case RunOutcome::OUT_OF_MEMORY:
      if (setup_.form == Form::SHARED) fail("Out of memory");
      return false;
    case RunOutcome::NOT_STARTED:
      if (setup_.form == Form::SHARED) fail("Illegal function call");
      return false;
  }
  return false;
}

void Platform::report(std::string_view line) {
  std::string name = setup_.program_name;
  for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  std::fprintf(stderr, "%s: %.*s\n", name.c_str(), static_cast<int>(line.size()), line.data());
}

void Platform::write_standard_output(std::string_view text) { write_to_standard_output(text); }

void Platform::fail(std::string_view failure_text) {
  // The address is where the failing service was called from, as an offset in the program.
  const auto address = reinterpret_cast<uintptr_t>(__builtin_return_address(0));
  std::fflush(stdout);
  std::fprintf(stderr, "\n%.*s in module %-8s at address %04X:%04X\n",
               static_cast<int>(failure_text.size()), failure_text.data(),
               setup_.program_name.c_str(), static_cast<unsigned>((address >> 16) & 0xFFFF),
               static_cast<unsigned>(address & 0xFFFF));
  if (setup_.terminal != nullptr && setup_.terminal->interactive()) {
    // Keys typed before the pause are discarded, and none is echoed while it lasts.
    KeyBuffer discard;
    setup_.terminal->take_keys(discard);
    std::fputs("Hit any key to return to system\n", stderr);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    setup_.terminal->take_keys(discard);
    for (;;) {
      KeyBuffer typed;
      setup_.terminal->take_keys(typed);
      if (!typed.empty()) break;
      if (setup_.backend != nullptr && !setup_.backend->pump_input(typed)) break;
      if (!typed.empty()) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(kIdleSleep_ms));
    }
  }
  throw ProgramEnd{1};
}

void Platform::end_program(int status) { throw ProgramEnd{status}; }

void Platform::own_record_fields() {
  adapter_.magic = kAdapterMagic;
  adapter_.version = kAdapterVersion;
  adapter_.mode = mode_;
  adapter_.machine = machine_;
}

bool Platform::someone_can_type() const {
  return (setup_.backend != nullptr && setup_.backend->shows_frames()) ||
         (setup_.terminal != nullptr && setup_.terminal->delivers_keys());
}

std::string Platform::lower_name() const {
  std::string name = setup_.program_name;
  for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return name;
}

void Platform::finish() {
  if (finished_) return;
  finished_ = true;
  // The last graphics screen is kept (saved from where it is) before the program goes back to
  // the mode it started in, if it does; otherwise the display is left as it is.
  // A plane that the change of mode clears anyway is given back as soon as the last save has
  // read it, before that save compresses it.
  const bool in_graphics = mode_ != AdapterMode::TEXT_80x25 && setup_.snapshots != nullptr;
  const bool back_to_start = setup_.form == Form::SHARED && mode_ != startup_mode_;
  bool plane_released = false;
  if (in_graphics) {
    own_record_fields();
    std::function<void()> read_done;
    if (back_to_start) read_done = [&] { plane_released = release_plane(adapter_); };
    setup_.snapshots->ended_in_graphics(adapter_, read_done);
  }
  if (back_to_start) enter_mode(startup_mode_, false, plane_released);
  if (!in_graphics && setup_.snapshots != nullptr) setup_.snapshots->program_ended();
  if (setup_.terminal != nullptr) setup_.terminal->restore();
}

}  // namespace dotpx
